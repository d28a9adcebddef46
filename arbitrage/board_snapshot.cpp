#include "arbitrage/board_snapshot.h"

#include <cmath>
#include <map>
#include <utility>

#include "arbitrage/cost_model.h"

void BoardSnapshot::Grow() {
  std::vector<Entry> old = std::move(table_);
  size_t size = old.empty() ? 64 : old.size() * 2;
  table_.assign(size, Entry{});
  mask_ = size - 1;
  for (const Entry& e : old) {
    if (e.contract == nullptr) continue;
    size_t slot = HashOf(e.contract) & mask_;
    while (table_[slot].contract != nullptr) slot = (slot + 1) & mask_;
    table_[slot] = e;
  }
}

void BoardSnapshot::AddContract(const OptionContract* contract) {
  if (contract == nullptr) return;
  if ((count_ + 1) * 2 > table_.size()) Grow();
  size_t slot = HashOf(contract) & mask_;
  while (table_[slot].contract != nullptr) {
    if (table_[slot].contract == contract) return;
    slot = (slot + 1) & mask_;
  }
  table_[slot].contract = contract;
  ++count_;
}

void BoardSnapshot::Load(QuoteSource& source, double riskfree_rate) {
  // Ladder indexes first (the vector must not move once entries point into it).
  std::vector<std::pair<Entry*, int>> own;
  std::vector<std::pair<Entry*, int>> stock;
  std::map<std::pair<char, std::string>, int> stock_slots;
  std::vector<PriceLadder> ladders;
  ladders.reserve(count_ + 16);
  QuoteSnapshot quote;
  for (Entry& e : table_) {
    if (e.contract == nullptr) continue;
    const OptionContract& c = *e.contract;
    e.deposit_interest = CalcDepositInterest(c.deposit, c.expiration_days, riskfree_rate);
    quote = QuoteSnapshot{};
    if (source.ReadQuote(c.market_no.c_str(), c.stock_code.c_str(), &quote)) {
      own.emplace_back(&e, static_cast<int>(ladders.size()));
      ladders.push_back(BuildPriceLadder(quote));
    }
    char market = c.market_no.empty() ? '\0' : c.market_no[0];
    auto [it, inserted] = stock_slots.try_emplace({market, c.target_report_code}, -1);
    if (inserted) {
      quote = QuoteSnapshot{};
      if (source.ReadQuote(c.market_no.c_str(), c.target_report_code.c_str(), &quote)) {
        it->second = static_cast<int>(ladders.size());
        ladders.push_back(BuildPriceLadder(quote));
      }
    }
    if (it->second >= 0) stock.emplace_back(&e, it->second);
  }
  ladders_ = std::move(ladders);
  for (auto& [e, index] : own) e->ladder = &ladders_[index];
  for (auto& [e, index] : stock) e->stock_ladder = &ladders_[index];
}
