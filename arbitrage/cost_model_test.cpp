/*
 * Pins the cost functions to hand-worked figures, mostly through tables of cases. The fee tests
 * chain two steps, because a leg fee can only be worked out from a rate table that a parser has
 * filled first. Tests of log output create a TestHost ahead of the calls and read its lines by
 * level, 0 for Debug and 3 for Error. Margin and interest meet in the contract's deposit field,
 * which the margin function writes and the interest overload reads.
 */
#include "arbitrage/cost_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "combination/test_host.h"

namespace {

TEST(CostModelTest, OptionFeeTextsAndLegFees) {
  struct Case {
    const char* text;
    OptionFeeRates expected;
  };
  const Case cases[] = {
      {"2|2.5|0.3|0.3", {2, 2.5, 0.3, 0.3}},
      {"5", {5, 0, 0, 0}},  // missing fields are 0
      {"", {0, 0, 0, 0}},
      {"0.0003abc|x|nan|", {0.0003, 0, 0, 0}},  // leading-number conversion; no number is 0
  };
  for (const Case& c : cases) {
    // Starting each rate at 9 proves that the parser overwrites all four: "5" must turn the other
    // three into 0, not leave them at 9.
    OptionFeeRates rates{9, 9, 9, 9};
    SetOpktFee(c.text, rates);
    EXPECT_DOUBLE_EQ(rates.fee0, c.expected.fee0) << c.text;
    EXPECT_DOUBLE_EQ(rates.fee1, c.expected.fee1) << c.text;
    EXPECT_DOUBLE_EQ(rates.fee2, c.expected.fee2) << c.text;
    EXPECT_DOUBLE_EQ(rates.fee3, c.expected.fee3) << c.text;
  }

  OptionFeeRates rates;
  // All four rates differ, so a swapped pair would show: class "01" gives (2 + 0.3) x 2 = 4.6, but
  // with fee3 in place of fee2 it would give 4.8.
  SetOpktFee("2|2.5|0.3|0.4", rates);
  EXPECT_DOUBLE_EQ(CalcOpktFee(rates, "01", 2), 4.6);  // (fee0 + fee2) x 2
  EXPECT_DOUBLE_EQ(CalcOpktFee(rates, "02", 3), 8.7);  // (fee1 + fee3) x 3
  EXPECT_DOUBLE_EQ(CalcOpktFee(rates, "03", 1), 0.0);
  EXPECT_DOUBLE_EQ(CalcOpktFee(rates, "1", 1), 0.0);  // exact text comparison
  // Parsing into the filled table again resets fee1 and fee3 to 0, so class "02" costs nothing
  // although fee0 is 5.
  SetOpktFee("5", rates);
  EXPECT_DOUBLE_EQ(CalcOpktFee(rates, "02", 1), 0.0);
}

TEST(CostModelTest, DebugLinesOfTheFeeParsers) {
  TestHost host;
  OptionFeeRates rates;
  SetOpktFee("", rates);
  FeeRateTable table;
  ParseFeeRateGroups("", table);
  EXPECT_TRUE(host.LinesAt(0).empty());  // empty texts log nothing

  // The rate text has no comma, so group 2 stays empty and logs nothing; the three calls therefore
  // leave exactly three lines.
  SetOpktFee("2|2.5", rates);
  ParseFeeRateGroups("0.0003|0.001", table);
  CalcOpktFee(rates, "02", 1);
  const auto lines = host.LinesAt(0);
  // Must stop the test on a wrong count, as the checks below index the lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[SetOpktFee]2.000000,2.500000,0.000000,0.000000");
  EXPECT_EQ(lines[1], "[AnalysisRate]0.000300,0.001000,0.000000,0.000000,0.000000,0.000000");
  EXPECT_EQ(lines[2], "[CalcOpktFee]02,2.500000");
}

TEST(CostModelTest, StockFeeRateGroups) {
  FeeRateTable table;
  ParseFeeRateGroups("0.0003|0.001|0.00002|0|0|0,0.0003|0.001|0|0|0|0", table);
  EXPECT_EQ(table.group1.text, "0.0003|0.001|0.00002|0|0|0");
  EXPECT_EQ(table.group2.text, "0.0003|0.001|0|0|0|0");
  const std::array<double, 6> a = {0.0003, 0.001, 0.00002, 0, 0, 0};
  const std::array<double, 6> b = {0.0003, 0.001, 0, 0, 0, 0};
  for (int k = 0; k < 6; ++k) {
    EXPECT_DOUBLE_EQ(table.group1.rate[k], a[k]) << k;
    EXPECT_DOUBLE_EQ(table.group2.rate[k], b[k]) << k;
  }

  // value 10000 x 2.5 = 25000
  struct Case {
    const char* market;
    const char* direction;
    double expected;
  };
  // In money, market "1" pays 8 on a buy and 33 on a sell, market "2" pays 7.5 and 32.5. An
  // unknown or empty market pays 0.
  const Case cases[] = {
      {"1", "1", 25000 * (0.0003 + 0.00002)},          // a0 + a3 + a5 + a4 + a2
      {"1", "2", 25000 * (0.0003 + 0.00002 + 0.001)},  // sells add a1
      {"2", "1", 25000 * 0.0003},                      // b0 + b3 + b5 + b4; b2 never charged
      {"2", "2", 25000 * (0.0003 + 0.001)},
      {"3", "1", 0},
      {"", "2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(CalcStockFee(table, c.market, c.direction, 10000, 2.5), c.expected, 1e-9)
        << c.market << "/" << c.direction;
  }

  // One group of one field: only a0 is set, and market "2" pays nothing.
  ParseFeeRateGroups("0.001", table);
  // The table still held the rates parsed above, so the zeros below show that a shorter text
  // clears what it doesn't name, in both groups.
  EXPECT_DOUBLE_EQ(table.group1.rate[0], 0.001);
  for (int k = 1; k < 6; ++k) EXPECT_DOUBLE_EQ(table.group1.rate[k], 0.0);
  for (double r : table.group2.rate) EXPECT_DOUBLE_EQ(r, 0.0);
  EXPECT_DOUBLE_EQ(CalcStockFee(table, "2", "1", 100, 3.0), 0.0);
  EXPECT_DOUBLE_EQ(CalcStockFee(table, "1", "1", 100, 3.0), 0.3);
}

TEST(CostModelTest, MarginDeposits) {
  struct Case {
    const char* type;
    // Strike, underlying close, settlement price and the two margin ratios. O in the cases is the
    // amount by which the option is out of the money, K - S for a call and S - K for a put, and
    // never below 0.
    double k, s, p, m1, m2;
    int multiplier;
    double expected;
    const char* why;
  };
  const Case cases[] = {
      // O = 0.5, m1 S - O = -0.2, m2 S = 0.175: 0.05 + 0.175 = 0.225 per unit
      {"1", 3.0, 2.5, 0.05, 0.12, 0.07, 10000, 2250, "out-of-the-money call"},
      // O = 0, m1 S = 0.3 > m2 S: 0.1 + 0.3 = 0.4 per unit
      {"1", 2.4, 2.5, 0.1, 0.12, 0.07, 10000, 4000, "in-the-money call"},
      // O = 0.1, m1 S - O = 0.212 > m2 K = 0.175: 0.03 + 0.212 = 0.242 per unit
      {"2", 2.5, 2.6, 0.03, 0.12, 0.07, 10000, 2420, "out-of-the-money put"},
      // 2.5 + max(0.18, 0.14) = 2.68 > K: capped at K
      {"2", 2.0, 1.5, 2.5, 0.12, 0.07, 10000, 20000, "put capped at K x M"},
      {"3", 2.0, 1.5, 0.1, 0.12, 0.07, 10000, 0, "unknown type"},
  };
  for (const Case& c : cases) {
    OptionContract contract;
    contract.warrant_type = c.type;
    contract.exercise_price = c.k;
    contract.en_yesterday_close_price = c.s;
    contract.last_square_price = c.p;
    contract.margin_ratio_param1 = c.m1;
    contract.margin_ratio_param2 = c.m2;
    contract.multiplier_unit = c.multiplier;
    // A stale value that each case must replace; for the unknown type this shows that 0 is stored
    // as well as returned.
    contract.deposit = 123;
    EXPECT_NEAR(GetSktoptDeposit(&contract), c.expected, 1e-6) << c.why;
    EXPECT_NEAR(contract.deposit, c.expected, 1e-6) << c.why;
  }
  EXPECT_EQ(GetSktoptDeposit(nullptr), 0.0);
}

TEST(CostModelTest, UnknownOptionTypeLogsTheMarginError) {
  TestHost host;
  OptionContract contract;
  contract.warrant_type = "";
  GetSktoptDeposit(&contract);
  EXPECT_TRUE(host.Logged(3, "[GetSktoptDeposit]期权的类型未知,无法计算保证金"));
}

TEST(CostModelTest, DepositInterest) {
  // 2250 x (e^(0.03 x 30 / 365) - 1) = 2250 x 0.0024688 = 5.5548
  EXPECT_NEAR(CalcDepositInterest(2250, 30, 0.03), 5.5548, 1e-3);
  // With no days or no rate the growth factor is e^0 = 1, so the interest is exactly 0.
  EXPECT_DOUBLE_EQ(CalcDepositInterest(2250, 0, 0.03), 0.0);
  EXPECT_DOUBLE_EQ(CalcDepositInterest(2250, 30, 0.0), 0.0);

  OptionContract contract;
  contract.deposit = 2250;
  contract.expiration_days = 30;
  EXPECT_NEAR(CalcDepositInterest(&contract, 0.03), 5.5548, 1e-3);
  EXPECT_EQ(contract.deposit_interest, 0.0);  // callers keep the interest themselves
  EXPECT_EQ(CalcDepositInterest(nullptr, 0.03), 0.0);
}

TEST(CostModelTest, ExpirationDaysCountFromLocalMidnight) {
  std::tm at{};
  at.tm_year = 2024 - 1900;
  // Months count from 0, so 2 is March; mktime reads the fields as local time.
  at.tm_mon = 2;
  at.tm_mday = 26;
  at.tm_hour = 10;
  at.tm_isdst = 0;
  const std::time_t now = std::mktime(&at);  // 2024-03-26 10:00 local
  struct Case {
    int date;
    int days;
  };
  const Case cases[] = {
      {20240327, 1},   // tomorrow: 1 all today
      {20240326, 0},   // today: 0
      {20240101, 0},   // past
      {20240426, 31},  // 30 days and 14 hours ahead, rounded up
      {0, 0},          // not a date
  };
  // Passing a fixed now keeps the results independent of the day the test runs.
  for (const Case& c : cases) EXPECT_EQ(CalcExpirationDays(c.date, now), c.days) << c.date;
}

TEST(CostModelTest, TextFields) {
  // Three separators make fields 0 to 3. Field 2 is empty between two adjoining separators and
  // field 4 lies past the end; the result is the same, so a caller can't tell them apart.
  EXPECT_EQ(TextField("a|b||d", '|', 0), "a");
  EXPECT_EQ(TextField("a|b||d", '|', 2), "");
  EXPECT_EQ(TextField("a|b||d", '|', 3), "d");
  EXPECT_EQ(TextField("a|b||d", '|', 4), "");
  EXPECT_EQ(TextField("", '|', 0), "");
  EXPECT_DOUBLE_EQ(LeadingNumber("  1.5x"), 1.5);
  // A number parser may accept "inf", but a non-finite rate would spoil every sum it enters, so it
  // counts as 0.
  EXPECT_DOUBLE_EQ(LeadingNumber("inf"), 0.0);
}

}  // namespace
