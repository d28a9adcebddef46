// BoardSnapshot: every contract's quote (and its underlying stock's) read once per ArbitrageMonitor
// cycle into filled price ladders that all scanners share, with each contract's deposit interest at
// the request's rate. Built on the request thread before the scanners start, read-only while they
// run. A snapshot may be kept across cycles over the same registry records and refreshed in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbitrage/code_filter.h"
#include "arbitrage/cost_model.h"
#include "arbitrage/price_ladder.h"
#include "combination/option_contract.h"
#include "runtime/quote_source.h"

class BoardSnapshot {
 public:
  // What the scanners know of one contract. The first cache line holds what every scan reads, at the
  // request's price type and amount type; the rest is read only when an opportunity is built.
  struct alignas(64) Entry {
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
    // What building a leg reads (the texts refer to the copies below).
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
    // Copies of the contract's texts; they live as long as the snapshot.
    std::string stock_code_text;
    std::string market_no_text;
    std::string fee_class_text;
    std::string target_report_code_text;
  };

  BoardSnapshot() = default;
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  // Registers a contract before Load (never after); repeats are harmless.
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
  // Reads every quote again into the ladders in place (after Prepare; never while scanners run).
  void Refresh(QuoteSource& source);

  // Where each combination of a strategy's list found its contracts last time (4 slots each), kept
  // with the snapshot; only the walk of that strategy touches its vector.
  std::vector<uint32_t>& SlotsOf(int strategy_index) const { return slots_[strategy_index & 7]; }

  // The entry of a registered contract, or null when it was never registered.
  const Entry* Find(const OptionContract* contract) const {
    if (mask_ == 0) return nullptr;
    for (size_t slot = HashOf(contract) & mask_;; slot = (slot + 1) & mask_) {
      const Slot& s = table_[slot];
      if (s.contract == contract) return &entries_[s.index];
      if (s.contract == nullptr) return nullptr;
    }
  }

  // The entry at `slot` (a position as given by SlotOf) when it belongs to `contract`, else null.
  const Entry* AtSlot(uint32_t slot, const OptionContract* contract) const {
    return slot < count_ && data_[slot].contract == contract ? &data_[slot] : nullptr;
  }
  uint32_t SlotOf(const Entry* e) const { return static_cast<uint32_t>(e - entries_.data()); }

  size_t contract_count() const { return entries_.size(); }

 private:
  static size_t HashOf(const OptionContract* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 16);
  }
  void Grow();

  struct Slot {
    const OptionContract* contract = nullptr;
    size_t index = 0;
  };
  // Open addressing over a power-of-two table; kept small (16 bytes a slot) so lookups stay in cache.
  std::vector<Slot> table_;
  size_t mask_ = 0;
  std::vector<Entry> entries_;  // in registration order
  const Entry* data_ = nullptr;  // entries_.data() and entries_.size(), for AtSlot
  size_t count_ = 0;
  std::vector<PriceLadder> ladders_;  // owned; entries point into it after Refresh
  // Ladder places: an entry's own quote at own_slot_[i]; its underlying's at stock_slot_[i] (one
  // ladder per market and underlying code, read from stock_keys_).
  std::vector<uint32_t> stock_slot_;
  std::vector<std::pair<std::string, std::string>> stock_keys_;  // market text, underlying code
  std::vector<bool> stock_quoted_;
  bool prepared_ = false;
  double prepared_rate_ = 0.0;
  bool prepared_with_fees_ = false;
  OptionFeeRates prepared_fees_{};
  int price_level_ = 0;
  int amount_level_ = 0;
  CodeFilter prepared_filter_;
  std::vector<uint8_t> watched_;  // per entry: its underlying is selected by the filter
  mutable std::vector<uint32_t> slots_[8];
};
