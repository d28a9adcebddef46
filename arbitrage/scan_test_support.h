// Test support for the scanners: a small board built from hand-made contracts, a quote source
// double, and a harness that runs one scanner over the board into a fresh store.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity_store.h"
#include "arbitrage/scanner_frame.h"
#include "combination/combination_builder.h"
#include "runtime/quote_source.h"

namespace scan_test {

// Quotes by (first market character, code); a code without a quote answers false.
class FakeQuotes : public QuoteSource {
 public:
  bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) override {
    auto it = quotes_.find({market[0], code});
    if (it == quotes_.end()) return false;
    *out = it->second;
    ++reads_;
    return true;
  }
  void Set(const std::string& code, const QuoteSnapshot& quote, char market = '1') {
    quotes_[{market, code}] = quote;
    ++changes_;
  }
  void Erase(const std::string& code, char market = '1') {
    quotes_.erase({market, code});
    ++changes_;
  }
  int reads() const { return reads_.load(); }
  uint64_t ChangeCounter() override { return changes_.load(); }

 private:
  std::atomic<uint64_t> changes_{1};
  std::map<std::pair<char, std::string>, QuoteSnapshot> quotes_;
  std::atomic<int> reads_{0};
};

// A quote with depth 1 only: bid1/ask1 with volumes, level-0 price `last`.
inline QuoteSnapshot Quote(double bid1, double ask1, int bid_volume1 = 10, int ask_volume1 = 10, double last = 0.0) {
  QuoteSnapshot q;
  q.last = last != 0.0 ? last : (bid1 + ask1) / 2;
  q.bid[0] = bid1;
  q.ask[0] = ask1;
  q.bid_volume[0] = bid_volume1;
  q.ask_volume[0] = ask_volume1;
  return q;
}

// Contracts of one or more underlyings, combined by the registry's own builder.
class Board {
 public:
  OptionContract& Add(const std::string& code, const std::string& type, double strike, int exercise_date = 20240327,
                      int multiplier = 10000, const std::string& underlying = "510050", double deposit = 2000.0) {
    ContractIndex& index = type == "1" ? calls_ : puts_;
    OptionContract& c = index[underlying][exercise_date / 100][strike];
    c.stock_code = code;
    c.target_report_code = underlying;
    c.market_no = "1";
    c.exercise_price = strike;
    c.exercise_date = exercise_date;
    c.multiplier_unit = multiplier;
    c.warrant_type = type;
    c.vc_target_type = "01";
    c.deposit = deposit;
    c.expiration_days = 30;
    return c;
  }
  void Build() {
    lists_.clear();
    BuildCombinations(calls_, puts_, lists_);
  }
  const CombinationLists& lists() const { return lists_; }
  void AddTo(BoardSnapshot& snapshot) const {
    for (const ContractIndex* index : {&calls_, &puts_}) {
      for (const auto& [key, months] : *index)
        for (const auto& [month, strikes] : months)
          for (const auto& [strike, contract] : strikes) snapshot.AddContract(&contract);
    }
  }

 private:
  ContractIndex calls_;
  ContractIndex puts_;
  CombinationLists lists_;
};

// One opportunity as the walk sees it; `snapshot` keeps the texts its legs refer to.
struct Found {
  OpportunityStore::Key key;
  ArbitrageOpportunity opportunity;
  std::shared_ptr<const BoardSnapshot> snapshot;
};

using ScanFn = int (*)(const CombinationList&, const ScanContext&);

// Runs `scan` over `list` with `params` and answers the store's heads in walk order.
inline std::vector<Found> Scan(const Board& board, FakeQuotes& quotes, const MonitorParameters& params, ScanFn scan,
                               const CombinationList& list) {
  auto snapshot = std::make_shared<BoardSnapshot>();
  board.AddTo(*snapshot);
  snapshot->Load(quotes, params.riskfree_rate, &params.option_fees, params.price_type, params.amount_type);
  OpportunityStore store;
  std::atomic<bool> stop{false};
  ScanContext ctx{params, *snapshot, store, stop, CQZLog::Instance(), false};
  scan(list, ctx);
  std::vector<Found> found;
  for (const OpportunityStore::Head& head : store.WalkOrder()) {
    found.push_back(Found{*head.key, *head.opportunity, snapshot});
  }
  return found;
}

inline MonitorParameters Params(int price_type = 1, int amount_type = 1) {
  MonitorParameters p;
  p.price_type = price_type;
  p.amount_type = amount_type;
  return p;
}

}  // namespace scan_test
