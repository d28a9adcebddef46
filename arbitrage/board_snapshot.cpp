#include "arbitrage/board_snapshot.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "arbitrage/cost_model.h"

void BoardSnapshot::Grow() {
  std::vector<Slot> old = std::move(table_);
  size_t size = old.empty() ? 64 : old.size() * 2;
  table_.assign(size, Slot{});
  mask_ = size - 1;
  for (const Slot& s : old) {
    if (s.contract == nullptr) continue;
    size_t slot = HashOf(s.contract) & mask_;
    while (table_[slot].contract != nullptr) slot = (slot + 1) & mask_;
    table_[slot] = s;
  }
}

void BoardSnapshot::AddContract(const OptionContract* contract) {
  if (contract == nullptr) return;
  if ((entries_.size() + 1) * 2 > table_.size()) Grow();
  size_t slot = HashOf(contract) & mask_;
  while (table_[slot].contract != nullptr) {
    if (table_[slot].contract == contract) return;
    slot = (slot + 1) & mask_;
  }
  table_[slot] = Slot{contract, entries_.size()};
  Entry& e = entries_.emplace_back();
  e.contract = contract;
  data_ = entries_.data();
  count_ = entries_.size();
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
  prepared_filter_ = filter;
  watched_.assign(entries_.size(), 0);
  price_level_ = std::clamp(price_type, 0, kLadderLevels - 1);
  amount_level_ = std::clamp(amount_type, 0, kLadderLevels - 1);
  prepared_rate_ = riskfree_rate;
  prepared_with_fees_ = fees != nullptr;
  prepared_fees_ = fees != nullptr ? *fees : OptionFeeRates{};
  stock_slot_.assign(entries_.size(), UINT32_MAX);
  stock_keys_.clear();
  // One ladder per contract, then one per underlying (market character and code).
  std::map<std::pair<char, std::string>, uint32_t> stock_slots;
  const std::pair<const std::pair<char, std::string>, uint32_t>* last_stock = nullptr;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const OptionContract& c = *e.contract;
    e.exercise_price = c.exercise_price;
    e.multiplier_unit = c.multiplier_unit;
    e.exercise_date = c.exercise_date;
    e.expiration_days = c.expiration_days;
    e.deposit = c.deposit;
    e.stock_code_text = c.stock_code;
    e.market_no_text = c.market_no;
    e.fee_class_text = c.vc_target_type;
    e.target_report_code_text = c.target_report_code;
    e.stock_code = e.stock_code_text;
    e.market_no = e.market_no_text;
    e.fee_class = e.fee_class_text;
    e.target_report_code = e.target_report_code_text;
    e.deposit_interest = CalcDepositInterest(c.deposit, c.expiration_days, riskfree_rate);
    e.fee_per_unit = fees != nullptr ? OptionFee(*fees, c.vc_target_type, 1) : 0.0;
    // Not watched by this request: never read, left unquoted (no ladder of its own or its stock's).
    if (!filter.Selects(c.target_report_code)) continue;
    watched_[i] = 1;
    // Contracts come grouped by underlying: the previous one's is most often the same.
    char market = c.market_no.empty() ? '\0' : c.market_no[0];
    if (last_stock == nullptr || last_stock->first.first != market ||
        last_stock->first.second != c.target_report_code) {
      auto [it, inserted] = stock_slots.try_emplace({market, c.target_report_code},
                                                    static_cast<uint32_t>(entries_.size() + stock_keys_.size()));
      if (inserted) stock_keys_.emplace_back(c.market_no, c.target_report_code);
      last_stock = &*it;
    }
    stock_slot_[i] = last_stock->second;
  }
  ladders_.assign(entries_.size() + stock_keys_.size(), PriceLadder{});
  stock_quoted_.assign(stock_keys_.size(), false);
  prepared_ = true;
}

void BoardSnapshot::Refresh(QuoteSource& source) {
  const int p = price_level_;
  const int n = amount_level_;
  QuoteSnapshot quote;
  const size_t contracts = entries_.size();
  for (size_t s = 0; s < stock_keys_.size(); ++s) {
    quote = QuoteSnapshot{};
    stock_quoted_[s] = source.ReadQuote(stock_keys_[s].first.c_str(), stock_keys_[s].second.c_str(), &quote);
    if (stock_quoted_[s]) ladders_[contracts + s] = BuildPriceLadder(quote);
  }
  for (size_t i = 0; i < contracts; ++i) {
    Entry& e = entries_[i];
    quote = QuoteSnapshot{};
    if (watched_[i] != 0 && source.ReadQuote(e.market_no_text.c_str(), e.stock_code_text.c_str(), &quote)) {
      const PriceLadder& l = ladders_[i] = BuildPriceLadder(quote);
      e.ladder = &l;
      e.quoted = true;
      e.bid = l.bid[p];
      e.ask = l.ask[p];
      e.bid_sum = l.bid_volume_sum[n];
      e.ask_sum = l.ask_volume_sum[n];
    } else {
      e.ladder = nullptr;
      e.quoted = false;
      e.bid = e.ask = 0.0;
      e.bid_sum = e.ask_sum = 0;
    }
    const uint32_t s = stock_slot_[i];
    if (s != UINT32_MAX && stock_quoted_[s - contracts]) {
      const PriceLadder& l = ladders_[s];
      e.stock_ladder = &l;
      e.stock_quoted = true;
      e.stock_bid = l.bid[p];
      e.stock_ask = l.ask[p];
      e.stock_ask_sum = l.ask_volume_sum[n];
    } else {
      e.stock_ladder = nullptr;
      e.stock_quoted = false;
      e.stock_bid = e.stock_ask = 0.0;
      e.stock_ask_sum = 0;
    }
  }
}
