// deposit_rule 1: the legs of an opportunity margined as the exchange combination strategy they form,
// with the deposit interest, total cost and capital following the deposit; and the new per-row
// figures (days to expiry, capital, annual yield ratio).
#include <gtest/gtest.h>

#include <cmath>

#include "arbitrage/reply_packer.h"
#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

constexpr double kRate = 0.03;
constexpr int kDays = 30;  // Board::Add's expiration days
constexpr double kLegDeposit = 2000.0;  // Board::Add's per-contract deposit

double Interest(double deposit) { return deposit * (std::exp(kRate * kDays / 365.0) - 1.0); }

MonitorParameters RuleParams(int rule) {
  MonitorParameters p = Params();
  p.riskfree_rate = kRate;
  p.deposit_rule = rule;
  return p;
}

// The one opportunity of `arbi_type` that `scan` finds.
const Found* Only(const std::vector<Found>& found, int arbi_type) {
  const Found* hit = nullptr;
  for (const Found& f : found) {
    if (f.opportunity.arbi_type != arbi_type) continue;
    EXPECT_EQ(hit, nullptr) << "two opportunities of arbi_type " << arbi_type;
    hit = &f;
  }
  return hit;
}

struct MarginCase {
  const char* what;
  int arbi_type;
  double margin;       // deposit under rule 1 (worked by hand)
  double paid;         // premiums and stock paid for one unit
  int sold_contracts;  // sold option contracts (rule 0: each with its own 2000)
};

// Calls K1 = 2.5, K2 = 2.6 (M 10000): the spread quotes break both bounds at once (crossed books).
std::vector<Found> Vertical(int rule) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("C2", "1", 2.6);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(0.20, 0.05));  // crossed: B1 = 0.20, A1 = 0.05
  quotes.Set("C2", Quote(0.08, 0.09));
  return Scan(board, quotes, RuleParams(rule), ScanVertical, board.lists().vertical);
}

TEST(DepositRuleTest, VerticalCallSpreads) {
  const MarginCase cases[] = {
      // Upper: sell 2.5, buy 2.6 = bear call spread (credit): (2.6 - 2.5) x 10000.
      {"bear call spread", 1, 1000.0, 0.09 * 10000, 1},
      // Lower: buy 2.5, sell 2.6 = bull call spread (debit): no margin.
      {"bull call spread", 2, 0.0, 0.05 * 10000, 1},
  };
  for (const MarginCase& c : cases) {
    for (int rule : {0, 1}) {
      const auto found = Vertical(rule);
      const Found* f = Only(found, c.arbi_type);
      ASSERT_NE(f, nullptr) << c.what;
      const ArbitrageOpportunity& o = f->opportunity;
      const double deposit = rule == 1 ? c.margin : kLegDeposit * c.sold_contracts;
      EXPECT_NEAR(o.deposit_value, deposit, 1e-6) << c.what << " rule " << rule;
      EXPECT_NEAR(o.deposit_interest, Interest(deposit), 1e-6) << c.what << " rule " << rule;
      EXPECT_NEAR(o.total_cost, c.paid + o.total_fee + deposit, 1e-6) << c.what << " rule " << rule;
      EXPECT_NEAR(o.capital, c.paid + deposit, 1e-6) << c.what << " rule " << rule;
    }
  }
}

// Bull put spread (buy 2.5, sell 2.6: credit) and bear put spread (sell 2.5, buy 2.6: debit).
TEST(DepositRuleTest, VerticalPutSpreads) {
  Board board;
  board.Add("P1", "2", 2.5);
  board.Add("P2", "2", 2.6);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("P1", Quote(0.10, 0.02));  // crossed: B1 = 0.10, A1 = 0.02
  quotes.Set("P2", Quote(0.15, 0.09));  // crossed: B2 = 0.15, A2 = 0.09
  const auto found = Scan(board, quotes, RuleParams(1), ScanVertical, board.lists().vertical);
  const Found* credit = Only(found, 1);  // buy 2.5 at 0.02, sell 2.6 at 0.15
  const Found* debit = Only(found, 2);   // sell 2.5 at 0.10, buy 2.6 at 0.09
  ASSERT_NE(credit, nullptr);
  ASSERT_NE(debit, nullptr);
  EXPECT_NEAR(credit->opportunity.deposit_value, 1000.0, 1e-6);
  EXPECT_NEAR(debit->opportunity.deposit_value, 0.0, 1e-9);
  EXPECT_NEAR(debit->opportunity.deposit_interest, 0.0, 1e-9);
}

// Boxes on 2.5 / 2.6: the forward box sells call 2.5 and put 2.6 (two credit spreads, a short box),
// the reverse box buys them (two debit spreads, a long box).
TEST(DepositRuleTest, ShortBoxTwoCreditSpreadsLongBoxNone) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("P1", "2", 2.5);
  board.Add("C2", "1", 2.6);
  board.Add("P2", "2", 2.6);
  board.Build();
  FakeQuotes quotes;
  // Forward: 0.08 - 0.04 + 2.6 = 2.64 < 0.20 - 0.05 + 2.5 = 2.65 (worked in the box scanner's test).
  quotes.Set("C1", Quote(0.20, 0.21));
  quotes.Set("P1", Quote(0.04, 0.05));
  quotes.Set("C2", Quote(0.07, 0.08));
  quotes.Set("P2", Quote(0.04, 0.05));
  const auto forward = Scan(board, quotes, RuleParams(1), ScanBox, board.lists().box);
  const Found* short_box = Only(forward, 3);
  ASSERT_NE(short_box, nullptr);
  EXPECT_NEAR(short_box->opportunity.deposit_value, 2 * 0.1 * 10000, 1e-6);
  EXPECT_NEAR(short_box->opportunity.deposit_interest, Interest(2000.0), 1e-6);
  EXPECT_NEAR(short_box->opportunity.capital, 0.05 * 10000 + 0.08 * 10000 + 2000.0, 1e-6);

  // Reverse: 0.09 - 0.02 + 2.6 = 2.67 > 0.10 - 0.06 + 2.5 = 2.54.
  quotes.Set("C1", Quote(0.09, 0.10));
  quotes.Set("P1", Quote(0.06, 0.07));
  quotes.Set("C2", Quote(0.09, 0.10));
  quotes.Set("P2", Quote(0.01, 0.02));
  const auto reverse = Scan(board, quotes, RuleParams(1), ScanBox, board.lists().box);
  const Found* long_box = Only(reverse, 4);
  ASSERT_NE(long_box, nullptr);
  EXPECT_NEAR(long_box->opportunity.deposit_value, 0.0, 1e-9);
  EXPECT_NEAR(long_box->opportunity.total_cost, 0.10 * 10000 + 0.02 * 10000 + long_box->opportunity.total_fee, 1e-6);
}

// A short call covered by the opportunity's own shares: no cash margin (deviation and parity); a
// naked short put keeps its own deposit.
TEST(DepositRuleTest, CoveredCallNeedsNoMarginNakedPutKeepsItsOwn) {
  Board board;
  board.Add("C1", "1", 2.9);
  board.Add("P3", "2", 2.5, 20240327, 10000, "510300");
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(3.1, 3.2));
  quotes.Set("510050", Quote(2.99, 3.0, 1000000, 1000000));
  quotes.Set("P3", Quote(2.6, 2.7));  // dearer than its strike
  quotes.Set("510300", Quote(3.99, 4.0, 1000000, 1000000));
  const auto found = Scan(board, quotes, RuleParams(1), ScanDeviation, board.lists().deviation);
  ASSERT_EQ(found.size(), 2u);
  for (const Found& f : found) {
    const ArbitrageOpportunity& o = f.opportunity;
    if (o.legs.size() == 2) {  // the covered call
      EXPECT_NEAR(o.deposit_value, 0.0, 1e-9);
      EXPECT_NEAR(o.deposit_interest, 0.0, 1e-9);
      EXPECT_NEAR(o.capital, 3.0 * 10000, 1e-6);  // the shares
      EXPECT_NEAR(o.total_cost, 3.0 * 10000 + o.total_fee, 1e-6);
    } else {  // the naked put
      EXPECT_NEAR(o.deposit_value, kLegDeposit, 1e-9);
      EXPECT_NEAR(o.deposit_interest, Interest(kLegDeposit), 1e-9);
    }
  }

  Board parity;
  parity.Add("C1", "1", 2.5);
  parity.Add("P1", "2", 2.5);
  parity.Build();
  FakeQuotes parity_quotes;
  parity_quotes.Set("C1", Quote(0.30, 0.31));
  parity_quotes.Set("P1", Quote(0.04, 0.05));
  parity_quotes.Set("510050", Quote(2.69, 2.70, 1000000, 1000000));
  const auto conversion = Scan(parity, parity_quotes, RuleParams(1), ScanParity, parity.lists().parity);
  ASSERT_EQ(conversion.size(), 1u);
  EXPECT_NEAR(conversion[0].opportunity.deposit_value, 0.0, 1e-9);
  EXPECT_NEAR(conversion[0].opportunity.capital, 2.70 * 10000 + 0.05 * 10000, 1e-6);
}

// Butterflies and condors: a debit and a credit spread; the credit one's width is the margin.
TEST(DepositRuleTest, CombinationMarginTable) {
  const double k3[] = {2.4, 2.5, 2.6};
  const double k4[] = {2.4, 2.5, 2.7, 2.8};
  const double box[] = {2.5, 2.5, 2.6, 2.6};
  struct {
    char strategy;
    int arbi_type;
    bool calls;
    const double* strikes;
    double margin;
  } cases[] = {
      {'1', 1, true, k3, 1000},  {'1', 2, true, k3, 0},   {'1', 1, false, k3, 1000}, {'1', 2, false, k3, 0},
      {'2', 1, true, k3, 1000},  {'2', 2, true, k3, 1000}, {'2', 1, false, k3, 1000}, {'2', 2, false, k3, 1000},
      {'3', 1, true, k4, 1000},  {'3', 2, false, k4, 1000}, {'7', 3, false, box, 2000}, {'7', 4, false, box, 0},
      {'5', 1, true, k3, 0},     {'5', 1, false, k3, -1},  {'6', 4, false, k3, 0},    {'8', 4, false, box, -1},
  };
  for (const auto& c : cases) {
    const double got = CombinationMargin(c.strategy, c.arbi_type, c.calls, c.strikes, 10000);
    if (c.margin < 0) {
      EXPECT_LT(got, 0.0) << c.strategy << c.arbi_type;
    } else {
      EXPECT_NEAR(got, c.margin, 1e-6) << c.strategy << c.arbi_type << (c.calls ? " calls" : " puts");
    }
  }
}

// Days to expiry of the nearest option leg (a stock leg has none); capital holds every premium paid,
// also the put that the deviation's total cost leaves out.
TEST(RowFiguresTest, DaysCapitalAndAnnualRatio) {
  Board board;
  board.Add("P1", "2", 2.5);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("P1", Quote(0.40, 0.41));
  quotes.Set("510050", Quote(1.99, 2.0, 1000000, 1000000));  // K - S = 0.5 > 0.41
  const auto found = Scan(board, quotes, Params(), ScanDeviation, board.lists().deviation);
  ASSERT_EQ(found.size(), 1u);
  const ArbitrageOpportunity& o = found[0].opportunity;
  EXPECT_EQ(o.days_to_expiry, kDays);
  EXPECT_NEAR(o.capital, 0.41 * 10000 + 2.0 * 10000, 1e-6);
  EXPECT_NEAR(o.total_cost, 2.0 * 10000, 1e-6);

  // low / capital x 365 / days, days at least 1; nothing tied up gives 0.
  EXPECT_NEAR(AnnualYieldRatio(100, 10000, 73), 0.05, 1e-12);
  EXPECT_NEAR(AnnualYieldRatio(100, 10000, 0), 3.65, 1e-12);
  EXPECT_NEAR(AnnualYieldRatio(-50, 10000, 365), -0.005, 1e-12);
  EXPECT_EQ(AnnualYieldRatio(100, 0, 30), 0.0);
}

}  // namespace
