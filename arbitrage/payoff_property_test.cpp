// Property of every scanner over random boards with adjusted contracts beside standard ones: an
// opportunity reported with a low yield >= 0 (before interest and fee) pays at least that low yield at
// expiry, whatever the underlying's price. The payoff is recomputed from the legs alone (units,
// directions, prices, and each contract's type, strike and multiplier), never from the scanner's
// formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

struct Listed {
  bool call = true;
  double strike = 0.0;
  int multiplier = 10000;
};

struct RandomBoard {
  Board board;
  FakeQuotes quotes;
  std::map<std::string, Listed> contracts;  // by stock code
  std::set<std::string> underlyings;
  double max_strike = 0.0;
};

double Tick(double price) { return std::max(0.0001, std::round(price * 10000.0) / 10000.0); }

// One board: two underlyings, two expiry months; standard strikes (multiplier 10000) and adjusted
// ones (strike / 1.0265 on the thousandth, multiplier 10265), where now and then a contract of the
// adjusted series was listed at the standard multiplier or the far month lists an adjusted strike
// at the standard multiplier, so that mixed pairs of every kind occur. Quotes scatter around a
// rough value so that many bounds break.
void MakeRandomBoard(unsigned seed, RandomBoard& out) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.25);
  const int dates[2] = {20990326, 20990625};
  int serial = 0;
  for (const char* underlying : {"510050", "159915"}) {
    const double spot = 2.0 + unit(rng) * 0.8;
    out.underlyings.insert(underlying);
    // Shares, from less than one unit of 10,000 to 60 units: sometimes the stock leg binds.
    const int shares = 5000 + static_cast<int>(unit(rng) * 595000);
    out.quotes.Set(underlying, Quote(Tick(spot - 0.001), Tick(spot + 0.001), shares, shares));
    std::vector<std::pair<double, int>> listings[2];
    for (int d = 0; d < 2; ++d) {
      for (int i = 0; i < 9; ++i) listings[d].push_back({2.0 + 0.1 * i, 10000});
      for (int i = 0; i < 9; ++i) {
        const double adjusted = std::round((2.0 + 0.1 * i) / 1.0265 * 1000.0) / 1000.0;
        if (d == 0 || unit(rng) < 0.5) listings[d].push_back({adjusted, d == 0 ? 10265 : 10000});
      }
    }
    for (int d = 0; d < 2; ++d) {
      for (const auto& [strike, listed_multiplier] : listings[d]) {
        for (const char* type : {"1", "2"}) {
          int multiplier = listed_multiplier;
          if (multiplier != 10000 && unit(rng) < 0.2) multiplier = 10000;
          const std::string code = std::string(underlying) + "_" + std::to_string(serial++);
          out.board.Add(code, type, strike, dates[d], multiplier, underlying);
          const bool call = type[0] == '1';
          out.contracts[code] = Listed{call, strike, multiplier};
          out.max_strike = std::max(out.max_strike, strike);
          const double intrinsic = std::max(0.0, call ? spot - strike : strike - spot);
          const double value = intrinsic + 0.02 + 0.03 * d;
          const double mid = std::max(0.0002, value * (1.0 + noise(rng)));
          const double half = 0.0001 * (1 + static_cast<int>(unit(rng) * 3));
          out.quotes.Set(code, Quote(Tick(mid - half), Tick(mid + half), 1 + static_cast<int>(unit(rng) * 50),
                                     1 + static_cast<int>(unit(rng) * 50)));
        }
      }
    }
  }
  out.board.Build();
}

// Money at expiry of one combination unit when the underlying ends at `s`: each option leg's
// intrinsic value less its price (bought) or its price less its intrinsic value (sold), times units
// and the contract's multiplier; each stock leg's price change times its shares.
double PayoffAt(const ArbitrageOpportunity& o, const RandomBoard& b, double s) {
  double total = 0.0;
  for (const OpportunityLegRef& leg : o.legs) {
    const double sign = leg.direction == "1" ? 1.0 : -1.0;
    const std::string code(leg.stock_code);
    if (b.underlyings.count(code) != 0) {
      total += sign * leg.unit * (s - leg.price);
      continue;
    }
    const Listed& c = b.contracts.at(code);
    const double intrinsic = std::max(0.0, c.call ? s - c.strike : c.strike - s);
    total += sign * leg.unit * c.multiplier * (intrinsic - leg.price);
  }
  return total;
}

// Underlying prices from 0 to twice the highest strike, every strike among them.
std::vector<double> PriceGrid(const RandomBoard& b) {
  std::vector<double> grid;
  const double top = 2.0 * b.max_strike;
  for (int i = 0; i <= 400; ++i) grid.push_back(top * i / 400.0);
  for (const auto& [code, c] : b.contracts) grid.push_back(c.strike);
  return grid;
}

struct Family {
  const char* name;
  ScanFn scan;
  const CombinationList& (*list)(const CombinationLists&);
};

const Family kFamilies[] = {
    {"vertical", ScanVertical, [](const CombinationLists& l) -> const CombinationList& { return l.vertical; }},
    {"butterfly", ScanButterfly, [](const CombinationLists& l) -> const CombinationList& { return l.butterfly; }},
    {"condor", ScanCondor, [](const CombinationLists& l) -> const CombinationList& { return l.condor; }},
    {"deviation", ScanDeviation, [](const CombinationLists& l) -> const CombinationList& { return l.deviation; }},
    {"parity", ScanParity, [](const CombinationLists& l) -> const CombinationList& { return l.parity; }},
    {"box", ScanBox, [](const CombinationLists& l) -> const CombinationList& { return l.box; }},
    {"rolling", ScanRolling, [](const CombinationLists& l) -> const CombinationList& { return l.rolling; }},
};

TEST(PayoffProperty, EveryReportedLowYieldIsLockedInAtExpiry) {
  std::map<std::string, int> checked;
  std::map<std::string, int> broken;
  std::vector<std::string> examples;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomBoard b;
    MakeRandomBoard(seed, b);
    const std::vector<double> grid = PriceGrid(b);
    for (const Family& family : kFamilies) {
      for (const Found& f : Scan(b.board, b.quotes, Params(), family.scan, family.list(b.board.lists()))) {
        if (f.key.low_yield < 0.0) continue;
        ++checked[family.name];
        const double tolerance = 1e-6 * std::max(1.0, std::abs(f.key.low_yield));
        for (double s : grid) {
          const double payoff = PayoffAt(f.opportunity, b, s);
          if (payoff < f.key.low_yield - tolerance) {
            ++broken[family.name];
            if (examples.size() < 5) {
              char line[512];
              std::snprintf(line, sizeof line, "seed %u %s: low yield %.2f but %.2f at S=%.4f", seed,
                            f.key.plan_name.c_str(), f.key.low_yield, payoff, s);
              examples.push_back(line);
            }
            break;
          }
        }
      }
    }
  }
  // The boards must give every family work, or the property says nothing.
  for (const Family& family : kFamilies) EXPECT_GT(checked[family.name], 0) << family.name;
  for (const Family& family : kFamilies) {
    EXPECT_EQ(broken[family.name], 0) << family.name << ": " << broken[family.name] << " of "
                                      << checked[family.name] << " opportunities lose below their low yield";
  }
  for (const std::string& e : examples) ADD_FAILURE() << e;
}

// On the same boards: every opportunity's open amount is the number of whole units that every leg's
// book fills at depth 1 (the request's amount type), each leg's volume divided by what one unit takes
// of it (contracts for an option leg, shares for a stock leg).
TEST(PayoffProperty, OpenAmountIsWhatEveryLegCanFill) {
  int checked = 0;
  int with_stock = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    RandomBoard b;
    MakeRandomBoard(seed, b);
    for (const Family& family : kFamilies) {
      for (const Found& f : Scan(b.board, b.quotes, Params(), family.scan, family.list(b.board.lists()))) {
        int64_t fills = INT64_MAX;
        for (const OpportunityLegRef& leg : f.opportunity.legs) {
          QuoteSnapshot q;
          ASSERT_TRUE(b.quotes.ReadQuote("1", std::string(leg.stock_code).c_str(), &q));
          const int64_t volume = leg.direction == "2" ? q.bid_volume[0] : q.ask_volume[0];
          fills = std::min<int64_t>(fills, volume / leg.unit);
          if (b.underlyings.count(std::string(leg.stock_code)) != 0) ++with_stock;
        }
        EXPECT_EQ(f.key.open_amount, fills) << family.name << " " << f.key.plan_name;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_GT(with_stock, 0);
}

}  // namespace
