#include "arbitrage/board_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "arbitrage/leg_runs.h"
#include "arbitrage/cost_model.h"
#include "port/worker_pool.h"

BoardSnapshot::BoardSnapshot(std::shared_ptr<const BoardLayout> layout) : layout_(std::move(layout)) {
  entries_.resize(layout_->size());
  for (uint32_t i = 0; i < entries_.size(); ++i) entries_[i].contract = layout_->contract(i);
}

namespace {

struct Spares {
  static constexpr size_t kMax = 4;
  std::mutex mutex;
  std::vector<std::unique_ptr<BoardSnapshot>> snapshots;  // oldest first
};

Spares& TheSpares() {
  static Spares* spares = new Spares;  // never destroyed: monitors may give back during exit
  return *spares;
}

}  // namespace

std::unique_ptr<BoardSnapshot> BoardSnapshot::Take(std::shared_ptr<const BoardLayout> layout) {
  Spares& spares = TheSpares();
  {
    std::lock_guard<std::mutex> lock(spares.mutex);
    for (size_t i = spares.snapshots.size(); i-- > 0;) {
      if (spares.snapshots[i]->layout_ == layout) {
        std::unique_ptr<BoardSnapshot> taken = std::move(spares.snapshots[i]);
        spares.snapshots.erase(spares.snapshots.begin() + static_cast<std::ptrdiff_t>(i));
        return taken;
      }
    }
  }
  return std::make_unique<BoardSnapshot>(std::move(layout));
}

void BoardSnapshot::Give(std::unique_ptr<BoardSnapshot> snapshot) {
  if (snapshot == nullptr || snapshot->layout_ == nullptr) return;
  for (NumberedList& n : snapshot->numbered_) n = NumberedList{};  // lists of their own: not the next taker's
  std::unique_ptr<BoardSnapshot> dropped;  // freed after the lock is left
  Spares& spares = TheSpares();
  std::lock_guard<std::mutex> lock(spares.mutex);
  if (spares.snapshots.size() >= Spares::kMax) {
    dropped = std::move(spares.snapshots.front());
    spares.snapshots.erase(spares.snapshots.begin());
  }
  spares.snapshots.push_back(std::move(snapshot));
}

void BoardSnapshot::AddContract(const OptionContract* contract) {
  if (contract == nullptr || layout_ != nullptr) return;
  if (!added_set_.insert(contract).second) return;
  added_.push_back(contract);
  entries_.emplace_back().contract = contract;
}

void BoardSnapshot::MakeLayout() {
  layout_ = std::make_shared<BoardLayout>(added_);
  added_.clear();
  added_set_.clear();
}

const BoardSnapshot::Entry* BoardSnapshot::Find(const OptionContract* contract) const {
  if (layout_ == nullptr) {
    for (const Entry& e : entries_) {
      if (e.contract == contract) return &e;
    }
    return nullptr;
  }
  const uint32_t i = layout_->Find(contract);
  return i == BoardLayout::kNone ? nullptr : &entries_[i];
}

const uint32_t* BoardSnapshot::LegsOf(int strategy_index, const CombinationList& list) const {
  if (const uint32_t* legs = layout_->LegsOf(list)) return legs;
  NumberedList& n = numbered_[strategy_index & 7];
  if (n.list != &list || n.data != list.data() || n.size != list.size()) {
    n.list = &list;
    n.data = list.data();
    n.size = list.size();
    n.legs = layout_->NumberLegs(list);
    n.leg_runs.reset();
  }
  return n.legs.data();
}

const LegRuns* BoardSnapshot::RunsOf(int strategy_index, const CombinationList& list) const {
  if (layout_->LegsOf(list) != nullptr) return layout_->RunsOf(list);
  NumberedList& n = numbered_[strategy_index & 7];
  if (n.list != &list || n.data != list.data() || n.size != list.size()) return nullptr;  // LegsOf first
  if (n.leg_runs == nullptr) n.leg_runs = LegRuns::Of(list, n.legs.data());
  return n.leg_runs.get();
}

void BoardSnapshot::Load(QuoteSource& source, double riskfree_rate, const OptionFeeRates* fees, int price_type,
                         int amount_type, const CodeFilter& filter) {
  Prepare(riskfree_rate, fees, price_type, amount_type, filter);
  Refresh(source);
}

namespace {
bool SameFees(const OptionFeeRates& a, const OptionFeeRates& b) {
  return a.fee0 == b.fee0 && a.fee1 == b.fee1 && a.fee2 == b.fee2 && a.fee3 == b.fee3;
}
}  // namespace

bool BoardSnapshot::Prepared(double riskfree_rate, const OptionFeeRates* fees, int price_type, int amount_type,
                             const CodeFilter& filter) const {
  return prepared_ && prepared_filter_ == filter && prepared_rate_ == riskfree_rate && prepared_with_fees_ == (fees != nullptr) &&
         (fees == nullptr || SameFees(*fees, prepared_fees_)) &&
         price_level_ == std::clamp(price_type, 0, kLadderLevels - 1) &&
         amount_level_ == std::clamp(amount_type, 0, kLadderLevels - 1);
}

void BoardSnapshot::Prepare(double riskfree_rate, const OptionFeeRates* fees, int price_type, int amount_type,
                            const CodeFilter& filter) {
  if (layout_ == nullptr) MakeLayout();
  const BoardLayout& layout = *layout_;
  prepared_filter_ = filter;
  watched_.assign(entries_.size(), 0);
  price_level_ = std::clamp(price_type, 0, kLadderLevels - 1);
  amount_level_ = std::clamp(amount_type, 0, kLadderLevels - 1);
  prepared_rate_ = riskfree_rate;
  prepared_with_fees_ = fees != nullptr;
  prepared_fees_ = fees != nullptr ? *fees : OptionFeeRates{};
  stock_used_.assign(layout.underlying_count(), 0);
  strikes_.resize(entries_.size());
  multipliers_.resize(entries_.size());
  hot_.assign(entries_.size(), Hot{});
  stock_hot_.assign(entries_.size(), Hot{});
  // Contracts share a few expiry dates: the interest factor once per distinct day count.
  std::vector<std::pair<int, double>> growth;
  auto growth_of = [&](int days) {
    for (const auto& [d, g] : growth) {
      if (d == days) return g;
    }
    growth.emplace_back(days, DepositGrowth(days, riskfree_rate));
    return growth.back().second;
  };
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const OptionContract& c = *e.contract;
    const BoardLayout::Texts& texts = layout.texts(i);
    e.exercise_price = c.exercise_price;
    strikes_[i] = c.exercise_price;
    e.multiplier_unit = c.multiplier_unit;
    multipliers_[i] = c.multiplier_unit;
    e.exercise_date = c.exercise_date;
    e.expiration_days = c.expiration_days;
    e.deposit = c.deposit;
    e.stock_code = texts.stock_code;
    e.market_no = texts.market_no;
    e.fee_class = texts.fee_class;
    e.target_report_code = texts.target_report_code;
    // The same value as CalcDepositInterest(deposit, days, rate).
    e.deposit_interest = growth_of(c.expiration_days) * c.deposit - c.deposit;
    e.fee_per_unit = fees != nullptr ? OptionFee(*fees, c.vc_target_type, 1) : 0.0;
    // Not watched by this request: never read, left unquoted (no ladder of its own or its stock's).
    if (!filter.Selects(c.target_report_code)) continue;
    watched_[i] = 1;
    stock_used_[layout.underlying_of(i)] = 1;
  }
  ladders_.assign(entries_.size() + layout.underlying_count(), PriceLadder{});
  stock_quoted_.assign(layout.underlying_count(), 0);
  changed_.assign(entries_.size(), 1);
  // Underlyings first, then contracts, each in layout order: the order of the reads one by one.
  read_keys_.clear();
  read_places_.clear();
  notes_source_ = nullptr;
  auto key_of = [](const std::string& market, const std::string& code) {
    QuoteKey key;
    key.code = code.c_str();
    key.market = static_cast<unsigned char>(market.c_str()[0]);
    return key;
  };
  for (uint32_t s = 0; s < layout.underlying_count(); ++s) {
    if (stock_used_[s] == 0) continue;  // no watched contract reads it
    const auto& [market, code] = layout.underlying(s);
    read_keys_.push_back(key_of(market, code));
    read_places_.push_back(static_cast<uint32_t>(entries_.size()) + s);
  }
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (watched_[i] == 0) continue;
    const BoardLayout::Texts& texts = layout.texts(i);
    read_keys_.push_back(key_of(texts.market_no, texts.stock_code));
    read_places_.push_back(i);
  }
  refreshed_ = false;
  prepared_ = true;
}

namespace {
// Reads above this many are shared with a pool thread (a board's worth; a few underlyings' are read
// alone: the hand-over would cost more than it saves).
size_t g_refresh_split_from = 512;
}  // namespace

size_t BoardSnapshot::SetRefreshSplitFromForTest(size_t reads) { return std::exchange(g_refresh_split_from, reads); }

void BoardSnapshot::ReadKeys(QuoteSource& source, size_t first, size_t end, ReadBuffers& buffers, bool all) {
  const size_t contracts = entries_.size();
  // What changed since the last Refresh: a ladder's bytes or whether there is a quote at all.
  auto same = [](const PriceLadder& a, const PriceLadder& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // Read in batches small enough to stay in cache; each answer goes to its ladder at once. Every key
  // has a place of its own, so that two threads reading two ranges write to different places.
  constexpr size_t kBatch = 256;
  buffers.quotes.resize(std::min(kBatch, end - first));
  buffers.found.resize(buffers.quotes.size());
  for (size_t at = first; at < end; at += kBatch) {
    const size_t count = std::min(kBatch, end - at);
    source.ReadQuotes(&read_keys_[at], count, buffers.quotes.data(), buffers.found.data());
    for (size_t k = 0; k < count; ++k) {
      const uint32_t place = read_places_[at + k];
      if (buffers.found[k] == arbi::quote_record::kQuoteUnchanged) {
        // The quote this ladder was built from: nothing of it changed.
        if (place < contracts) changed_[place] = all ? 1 : 0;
        else stock_changed_[place - contracts] = 0;
        continue;
      }
      const bool quoted = buffers.found[k] == arbi::quote_record::kQuoteRead;
      PriceLadder ladder = quoted ? BuildPriceLadder(buffers.quotes[k]) : PriceLadder{};
      if (place >= contracts) {
        const size_t s = place - contracts;
        stock_changed_[s] = (quoted ? 1 : 0) != stock_quoted_[s] || !same(ladder, ladders_[place]);
        stock_quoted_[s] = quoted ? 1 : 0;
      } else {
        Entry& e = entries_[place];
        changed_[place] = all || quoted != e.quoted || !same(ladder, ladders_[place]);
        e.quoted = quoted;
      }
      ladders_[place] = ladder;
    }
  }
}

void BoardSnapshot::Refresh(QuoteSource& source) {
  const BoardLayout& layout = *layout_;
  const int p = price_level_;
  const int n = amount_level_;
  const size_t contracts = entries_.size();
  const size_t stocks = layout.underlying_count();
  const bool all = !refreshed_;
  refreshed_ = true;
  auto same = [](const PriceLadder& a, const PriceLadder& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  stock_changed_.assign(stocks, 0);
  // Unwatched contracts are never read: no quote, an empty ladder.
  for (uint32_t i = 0; i < contracts; ++i) {
    if (watched_[i] != 0) continue;
    Entry& e = entries_[i];
    changed_[i] = all || e.quoted || !same(PriceLadder{}, ladders_[i]);
    ladders_[i] = PriceLadder{};
    e.quoted = false;
  }
  // The keys' notes are the source's own: another source starts without them.
  if (notes_source_ != &source) {
    for (QuoteKey& key : read_keys_) key.hint = 0, key.sequence = 0, key.update_time = 0;
    notes_source_ = &source;
  }
  const size_t reads = read_keys_.size();
  if (reads >= g_refresh_split_from && reads >= 2) {
    // The second half goes to a scan-pool thread (one kept awake for the cycle takes it at once;
    // none taking it, this thread reads it too). The source serves concurrent reads.
    const size_t half = reads / 2;
    port::WorkerPool::JobPtr helper =
        port::ScanPool().Submit([&] { ReadKeys(source, half, reads, second_read_, all); }, false);
    const port::WorkerPool::FinishOnExit join(helper);
    // The halves take about as long: the helper's ends within moments of this thread's.
    constexpr int kJoinSpinUs = 100;
    ReadKeys(source, 0, helper != nullptr ? half : reads, first_read_, all);
    if (helper != nullptr) {
      helper->RunIfQueued();
      helper->WaitSpinning(kJoinSpinUs);
      if (std::exception_ptr error = helper->error()) std::rethrow_exception(error);
    }
  } else {
    ReadKeys(source, 0, reads, first_read_, all);
  }
  for (uint32_t i = 0; i < contracts; ++i) {
    Entry& e = entries_[i];
    const uint32_t s = layout.underlying_of(i);
    const bool watched = watched_[i] != 0;
    if (watched && stock_changed_[s] != 0) changed_[i] = 1;
    // Neither its own quote nor its underlying's changed: the entry holds what it held.
    if (changed_[i] == 0) continue;
    if (e.quoted) {
      const PriceLadder& l = ladders_[i];
      e.ladder = &l;
      e.bid = l.bid[p];
      e.ask = l.ask[p];
      e.bid_sum = l.bid_volume_sum[n];
      e.ask_sum = l.ask_volume_sum[n];
      hot_[i] = Hot{e.bid, e.ask};
    } else {
      hot_[i] = Hot{};
      e.ladder = nullptr;
      e.bid = e.ask = 0.0;
      e.bid_sum = e.ask_sum = 0;
    }
    if (watched && stock_quoted_[s] != 0) {
      const PriceLadder& l = ladders_[contracts + s];
      e.stock_ladder = &l;
      e.stock_quoted = true;
      e.stock_bid = l.bid[p];
      e.stock_ask = l.ask[p];
      e.stock_ask_sum = l.ask_volume_sum[n];
      stock_hot_[i] = Hot{e.stock_bid, e.stock_ask};
    } else {
      e.stock_ladder = nullptr;
      e.stock_quoted = false;
      e.stock_bid = e.stock_ask = 0.0;
      e.stock_ask_sum = 0;
      stock_hot_[i] = Hot{};
    }
  }
}
