// BoardSnapshot: every contract's quote (and its underlying stock's) read once per ArbitrageMonitor
// cycle into filled price ladders that all scanners share, with each contract's deposit interest at
// the request's rate. Built on the request thread before the scanners start, read-only while they
// run. A snapshot may be kept across cycles over the same registry records and refreshed in place.
// Its entries are those of a BoardLayout (the registry generation's, shared; or one of its own made
// from the contracts added to it), in the layout's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "arbitrage/board_layout.h"
#include "arbitrage/code_filter.h"
#include "arbitrage/cost_model.h"
#include "arbitrage/price_ladder.h"
#include "combination/option_contract.h"
#include "runtime/quote_source.h"

class BoardSnapshot {
 public:
  // What the scanners know of one contract. The first fields are what every scan reads, at the
  // request's price type and amount type; the rest is read only when an opportunity is built.
  struct Entry {
    double bid = 0.0;       // sell price at the price type (ladder filled)
    double ask = 0.0;       // buy price at the price type
    int64_t bid_sum = 0;    // bid volumes of levels 0..amount type
    int64_t ask_sum = 0;    // ask volumes of levels 0..amount type
    double exercise_price = 0.0;
    int multiplier_unit = 0;
    bool quoted = false;        // the option has a quote
    bool stock_quoted = false;  // its underlying (target_report_code on its market) has one
    const OptionContract* contract = nullptr;
    // The underlying's prices at the price type and its ask volume sum.
    double stock_bid = 0.0;
    double stock_ask = 0.0;
    int64_t stock_ask_sum = 0;
    // What building a leg reads (the texts are the layout's copies).
    std::string_view stock_code;
    std::string_view market_no;
    std::string_view fee_class;  // vc_target_type
    double deposit = 0.0;
    double deposit_interest = 0.0;  // of one sold contract
    double fee_per_unit = 0.0;      // OptionFee of one contract of its fee class
    int exercise_date = 0;
    int expiration_days = 0;
    std::string_view target_report_code;
    const PriceLadder* ladder = nullptr;        // the option's own quote, null when missing
    const PriceLadder* stock_ladder = nullptr;  // the underlying's, null when missing
  };

  // The two prices of an entry that every bound test reads, packed for the walks' pre-tests: the
  // entry's bid and ask at the price type, both 0 when it has no quote.
  struct Hot {
    double bid = 0.0;
    double ask = 0.0;
  };

  // A snapshot of the contracts given by AddContract (its layout is made at the first Prepare).
  BoardSnapshot() = default;
  // A snapshot of the layout's contracts, in its order (AddContract is not called then).
  explicit BoardSnapshot(std::shared_ptr<const BoardLayout> layout);
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  // A snapshot over `layout`: a spare one given back over that very layout when there is one (its
  // entries, ladders and last Prepare kept, so that a new monitor's cycle only refreshes), else a
  // new one. Any thread.
  static std::unique_ptr<BoardSnapshot> Take(std::shared_ptr<const BoardLayout> layout);
  // Keeps `snapshot` as a spare for a later Take (a few at most; the oldest goes). Only a snapshot
  // that nothing reads any more. Any thread.
  static void Give(std::unique_ptr<BoardSnapshot> snapshot);

  // Registers a contract before the first Prepare (never after); repeats are harmless.
  void AddContract(const OptionContract* contract);

  // Reads every registered contract's and underlying's quote once through `source` into ladders and
  // takes the prices at `price_type` and volume sums up to `amount_type` (both 0..5); computes each
  // contract's deposit interest at `riskfree_rate` and, when `fees` is given, its option fee per unit
  // (the scanners then need not call CalcOpktFee per leg). Contracts on an underlying that `filter`
  // does not select are not read and count as unquoted, so every scanner skips their combinations.
  // Prepare then Refresh.
  void Load(QuoteSource& source, double riskfree_rate, const OptionFeeRates* fees, int price_type,
            int amount_type, const CodeFilter& filter = CodeFilter());

  // What does not change with the quotes: the contracts' fields and texts, deposit interest and fee
  // per unit, the ladder places. After the AddContract calls; again whenever the request's rate,
  // fees, price type or amount type differ from the last Prepare (Prepared tells).
  void Prepare(double riskfree_rate, const OptionFeeRates* fees, int price_type, int amount_type,
               const CodeFilter& filter = CodeFilter());
  bool Prepared(double riskfree_rate, const OptionFeeRates* fees, int price_type, int amount_type,
                const CodeFilter& filter = CodeFilter()) const;
  // Reads every quote again into the ladders in place (after Prepare; never while scanners run). A
  // board's worth of reads is shared with a thread of the scan pool.
  void Refresh(QuoteSource& source);
  // Tests: the number of reads from which Refresh shares them (default 512); answers the last one.
  static size_t SetRefreshSplitFromForTest(size_t reads);
  // Per entry (in registration order): whether the last Refresh changed anything a scanner reads of
  // it (its own quote or its underlying's). All set by the first Refresh after a Prepare.
  const std::vector<uint8_t>& changed() const { return changed_; }

  // Four entry numbers per combination of `list` (BoardLayout::kNone past its legs and for a
  // contract the snapshot does not hold): the layout's own when it was made over that list, else
  // numbered once and kept with the snapshot; only the walk of strategy `strategy_index` asks for
  // its list, so no two threads number the same one.
  const uint32_t* LegsOf(int strategy_index, const CombinationList& list) const;

  // The runs of `list` (LegRuns::Of) over the legs LegsOf gives for it (after that LegsOf): the
  // layout's own when it was made over that list, else found once and kept with the snapshot's
  // legs; the same thread rule as LegsOf.
  const LegRuns* RunsOf(int strategy_index, const CombinationList& list) const;

  // The layout the entries follow (null before the first Prepare).
  const std::shared_ptr<const BoardLayout>& layout() const { return layout_; }

  // The entry of a registered contract, or null when it was never registered.
  const Entry* Find(const OptionContract* contract) const;
  uint32_t SlotOf(const Entry* e) const { return static_cast<uint32_t>(e - entries_.data()); }
  // All entries, in entry order (after the first Prepare).
  const Entry* entries() const { return entries_.data(); }
  // Per entry: its Hot prices (after Refresh) and its exercise price (after Prepare).
  const Hot* hot() const { return hot_.data(); }
  const double* strikes() const { return strikes_.data(); }
  // Per entry: its multiplier (after Prepare), and its underlying's prices at the price type (after
  // Refresh; both 0 when the entry's stock_quoted is false).
  const int* multipliers() const { return multipliers_.data(); }
  const Hot* stock_hot() const { return stock_hot_.data(); }

  size_t contract_count() const { return entries_.size(); }

 private:
  // One batch's answers, per reading thread.
  struct ReadBuffers {
    std::vector<QuoteSnapshot> quotes;
    std::vector<uint8_t> found;
  };
  void MakeLayout();
  // Reads keys [first, end) into their places (ladders, quoted flags, changes); `all`: the first
  // Refresh after a Prepare.
  void ReadKeys(QuoteSource& source, size_t first, size_t end, ReadBuffers& buffers, bool all);

  std::shared_ptr<const BoardLayout> layout_;
  std::vector<const OptionContract*> added_;  // AddContract's, until the layout is made
  std::unordered_set<const OptionContract*> added_set_;
  std::vector<Entry> entries_;  // in layout order
  std::vector<Hot> hot_;
  std::vector<double> strikes_;
  std::vector<int> multipliers_;
  std::vector<Hot> stock_hot_;
  std::vector<PriceLadder> ladders_;  // owned; entries point into it after Refresh
  // Ladder places: an entry's own quote at its entry number; underlying u's at contracts + u.
  std::vector<uint8_t> stock_used_;  // per underlying: a watched entry reads it
  std::vector<uint8_t> stock_quoted_;
  std::vector<uint8_t> stock_changed_;  // per underlying, by the last Refresh
  bool prepared_ = false;
  double prepared_rate_ = 0.0;
  bool prepared_with_fees_ = false;
  OptionFeeRates prepared_fees_{};
  int price_level_ = 0;
  int amount_level_ = 0;
  CodeFilter prepared_filter_;
  std::vector<uint8_t> watched_;  // per entry: its underlying is selected by the filter
  struct NumberedList {
    const CombinationList* list = nullptr;
    const ArbitrageCombination* data = nullptr;
    size_t size = 0;
    std::vector<uint32_t> legs;
    std::shared_ptr<const LegRuns> leg_runs;  // of `legs`, found on first ask
  };
  mutable NumberedList numbered_[8];  // lists the layout was not made over, per strategy
  std::vector<uint8_t> changed_;
  bool refreshed_ = false;  // since the last Prepare
  // What Refresh reads, made by Prepare: the used underlyings then the watched contracts, each key
  // with its ladder place. The keys keep the source's hints from one Refresh to the next.
  std::vector<QuoteKey> read_keys_;
  std::vector<uint32_t> read_places_;
  ReadBuffers first_read_;
  ReadBuffers second_read_;
  const QuoteSource* notes_source_ = nullptr;  // whose notes the keys hold
};
