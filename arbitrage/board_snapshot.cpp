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
  const int p = std::clamp(price_type, 0, kLadderLevels - 1);
  const int n = std::clamp(amount_type, 0, kLadderLevels - 1);
  // Ladder indexes first (the vector must not move once entries point into it).
  std::vector<std::pair<Entry*, int>> own;
  std::vector<std::pair<Entry*, int>> stock;
  own.reserve(entries_.size());
  stock.reserve(entries_.size());
  std::map<std::pair<char, std::string>, int> stock_slots;
  const std::pair<const std::pair<char, std::string>, int>* last_stock = nullptr;
  std::vector<PriceLadder> ladders;
  ladders.reserve(entries_.size() + 16);
  QuoteSnapshot quote;
  for (Entry& e : entries_) {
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
    if (fees != nullptr) e.fee_per_unit = OptionFee(*fees, c.vc_target_type, 1);
    if (!filter.Selects(c.target_report_code)) continue;  // not watched by this request: left unquoted
    quote = QuoteSnapshot{};
    if (source.ReadQuote(c.market_no.c_str(), c.stock_code.c_str(), &quote)) {
      own.emplace_back(&e, static_cast<int>(ladders.size()));
      ladders.push_back(BuildPriceLadder(quote));
    }
    // Contracts come grouped by underlying: the previous one's is most often the same.
    char market = c.market_no.empty() ? '\0' : c.market_no[0];
    if (last_stock == nullptr || last_stock->first.first != market ||
        last_stock->first.second != c.target_report_code) {
      auto [it, inserted] = stock_slots.try_emplace({market, c.target_report_code}, -1);
      if (inserted) {
        quote = QuoteSnapshot{};
        if (source.ReadQuote(c.market_no.c_str(), c.target_report_code.c_str(), &quote)) {
          it->second = static_cast<int>(ladders.size());
          ladders.push_back(BuildPriceLadder(quote));
        }
      }
      last_stock = &*it;
    }
    if (last_stock->second >= 0) stock.emplace_back(&e, last_stock->second);
  }
  ladders_ = std::move(ladders);
  for (auto& [e, index] : own) {
    const PriceLadder& l = ladders_[index];
    e->ladder = &l;
    e->quoted = true;
    e->bid = l.bid[p];
    e->ask = l.ask[p];
    e->bid_sum = l.bid_volume_sum[n];
    e->ask_sum = l.ask_volume_sum[n];
  }
  for (auto& [e, index] : stock) {
    const PriceLadder& l = ladders_[index];
    e->stock_ladder = &l;
    e->stock_quoted = true;
    e->stock_bid = l.bid[p];
    e->stock_ask = l.ask[p];
    e->stock_ask_sum = l.ask_volume_sum[n];
  }
}
