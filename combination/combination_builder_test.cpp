#include "combination/combination_builder.h"
#include "combination/combination_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct ContractSpec {
  const char* key;    // target_inter_code
  const char* code;   // target_report_code
  const char* type;   // "1" call, "2" put
  double strike;
  int date;
  int multiplier = 10000;
  const char* market = "1";
};

void Add(ContractIndex& calls, ContractIndex& puts, const ContractSpec& s) {
  ContractIndex& index = std::string(s.type) == "1" ? calls : puts;
  OptionContract& c = index[s.key][s.date / 100][s.strike];
  c.stock_code = std::string(s.code) + "-" + s.type + "-" + std::to_string(s.date) + "-" + std::to_string(s.strike);
  c.target_report_code = s.code;
  c.market_no = s.market;
  c.exercise_price = s.strike;
  c.exercise_date = s.date;
  c.multiplier_unit = s.multiplier;
  c.warrant_type = s.type;
}

struct Board {
  ContractIndex calls;
  ContractIndex puts;
  CombinationLists lists;

  explicit Board(const std::vector<ContractSpec>& specs) {
    for (const ContractSpec& s : specs) Add(calls, puts, s);
    BuildCombinations(calls, puts, lists);
  }
};

std::vector<ContractSpec> Calls(const std::vector<double>& strikes, int date = 20240327) {
  std::vector<ContractSpec> out;
  for (double k : strikes) out.push_back({"510050", "510050", "1", k, date});
  return out;
}

std::vector<double> Strikes(const ArbitrageCombination& c) {
  std::vector<double> out;
  for (int i = 0; i < c.contract_count(); ++i) out.push_back(c.contracts[i]->exercise_price);
  return out;
}

// Strike gaps are compared in whole ticks: equally spaced strikes always make a butterfly, whatever
// their binary rounding (2.30 - 2.25 and 2.35 - 2.30 differ as doubles).
TEST(CombinationBuilderTest, ButterflyNeedsEqualGapsInTicks) {
  ASSERT_NE(2.30 - 2.25, 2.35 - 2.30);  // the doubles really differ
  struct Case {
    std::vector<double> strikes;
    size_t butterflies;
  };
  const Case cases[] = {
      {{2.25, 2.30, 2.35}, 1},
      {{2.45, 2.50, 2.55}, 1},
      {{2.80, 2.90, 3.00}, 1},
      {{2.80, 2.90, 3.05}, 0},
      {{2.50, 2.501, 2.502}, 1},  // one-tenth of a cent is still a whole number of ticks
      {{2.50, 2.55}, 0},
      {{1.0, 1e20, 5e20}, 0},  // strikes beyond the tick range: defined, no overflow
  };
  for (const Case& c : cases) {
    Board board(Calls(c.strikes));
    EXPECT_EQ(board.lists.butterfly.size(), c.butterflies) << c.strikes.front();
  }
}

TEST(CombinationBuilderTest, CondorComparesOuterGapsOnly) {
  struct Case {
    std::vector<double> strikes;
    size_t condors;
  };
  const Case cases[] = {
      {{2.8, 2.9, 3.1, 3.2}, 1},  // gaps 0.1, 0.2, 0.1
      {{2.8, 2.9, 3.0, 3.2}, 0},  // gaps 0.1, 0.1, 0.2
      {{2.25, 2.30, 2.35, 2.40}, 1},
  };
  for (const Case& c : cases) {
    Board board(Calls(c.strikes));
    ASSERT_EQ(board.lists.condor.size(), c.condors) << c.strikes[2];
    if (c.condors == 1) {
      EXPECT_EQ(Strikes(board.lists.condor[0]), c.strikes);
    }
  }
}

// n contracts of one month map: n deviation, n (n - 1) / 2 vertical combinations.
// Strikes 2.5, 2.6, 2.7, 2.8, 2.9 (five, equally spaced):
//   butterflies: gap 0.1 -> (2.5,2.6,2.7) (2.6,2.7,2.8) (2.7,2.8,2.9); gap 0.2 -> (2.5,2.7,2.9): 4
//   condors K2-K1 = K4-K3 over the 5 quadruples: (2.5,2.6,2.7,2.8) (2.5,2.6,2.8,2.9) (2.6,2.7,2.8,2.9),
//   (2.5,2.7,2.8,2.9) has 0.2 vs 0.1 and (2.5,2.6,2.7,2.9) 0.1 vs 0.2: 3
TEST(CombinationBuilderTest, CountsOfOneMonthMapAndListOrder) {
  Board board(Calls({2.9, 2.5, 2.7, 2.6, 2.8}));
  EXPECT_EQ(board.lists.deviation.size(), 5u);
  EXPECT_EQ(board.lists.vertical.size(), 10u);
  EXPECT_EQ(board.lists.butterfly.size(), 4u);
  EXPECT_EQ(board.lists.condor.size(), 3u);
  EXPECT_TRUE(board.lists.parity.empty());
  // List order follows the ascending strikes of the contracts in combination order.
  EXPECT_EQ(Strikes(board.lists.vertical[0]), (std::vector<double>{2.5, 2.6}));
  EXPECT_EQ(Strikes(board.lists.vertical[3]), (std::vector<double>{2.5, 2.9}));
  EXPECT_EQ(Strikes(board.lists.vertical[4]), (std::vector<double>{2.6, 2.7}));
  EXPECT_EQ(Strikes(board.lists.butterfly[1]), (std::vector<double>{2.5, 2.7, 2.9}));
  EXPECT_EQ(Strikes(board.lists.condor[1]), (std::vector<double>{2.5, 2.6, 2.8, 2.9}));
  for (const auto& c : board.lists.vertical) {
    EXPECT_EQ(c.family, CombinationFamily::kVertical);
    EXPECT_EQ(c.option_type, OptionType::kCall);
  }

  Board single(Calls({2.5}));
  EXPECT_EQ(single.lists.deviation.size(), 1u);
  EXPECT_TRUE(single.lists.vertical.empty());
  EXPECT_TRUE(single.lists.butterfly.empty());
}

// An adjusted contract (multiplier 10265) among 2.5, 2.6, 2.7 pairs with no other contract: it keeps
// its deviation, but a put of the same date at the standard multiplier makes no parity pair (the
// legs would not hedge). Every candidate left out is counted in its family.
TEST(CombinationBuilderTest, AdjustedContractsPairOnlyWithTheirOwnMultiplier) {
  std::vector<ContractSpec> specs = Calls({2.5, 2.7, 2.9});
  specs.push_back({"510050", "510050", "1", 2.6, 20240327, 10265});
  specs.push_back({"510050", "510050", "2", 2.6, 20240327, 10000});
  Board board(specs);
  EXPECT_EQ(board.lists.deviation.size(), 5u);  // 4 calls, 1 put
  EXPECT_EQ(board.lists.vertical.size(), 3u);   // pairs of 2.5, 2.7, 2.9
  ASSERT_EQ(board.lists.butterfly.size(), 1u);  // 2.5, 2.7, 2.9 across the adjusted 2.6
  EXPECT_EQ(Strikes(board.lists.butterfly[0]), (std::vector<double>{2.5, 2.7, 2.9}));
  EXPECT_TRUE(board.lists.parity.empty());
  const auto& mixed = board.lists.mixed_multipliers;
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kVertical)], 3);   // 2.6 with 2.5, 2.7, 2.9
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kButterfly)], 1);  // 2.5, 2.6, 2.7
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kParity)], 1);
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kDeviation)], 0);
}

// Adjusted pairs beside standard ones: boxes and rolling pairs are built only from pairs of one
// multiplier; the mixed ones are counted. A board whose multipliers all agree counts nothing.
TEST(CombinationBuilderTest, BoxesAndRollingNeverMixMultipliers) {
  Board board({
      {"510050", "510050", "1", 2.5, 20240327},
      {"510050", "510050", "2", 2.5, 20240327},
      {"510050", "510050", "1", 2.6, 20240327},
      {"510050", "510050", "2", 2.6, 20240327},
      {"510050", "510050", "1", 2.435, 20240327, 10265},
      {"510050", "510050", "2", 2.435, 20240327, 10265},
      {"510050", "510050", "1", 2.435, 20240626},
      {"510050", "510050", "2", 2.435, 20240626},
      {"510050", "510050", "1", 2.5, 20240626},
      {"510050", "510050", "2", 2.5, 20240626},
  });
  ASSERT_EQ(board.lists.box.size(), 2u);  // March 2.5/2.6 and June 2.435/2.5
  for (const auto& box : board.lists.box) {
    for (int i = 1; i < 4; ++i) EXPECT_EQ(box.contracts[i]->multiplier_unit, box.contracts[0]->multiplier_unit);
  }
  ASSERT_EQ(board.lists.rolling.size(), 1u);  // 2.5 March/June; 2.435 March (10265) / June (10000) left out
  EXPECT_EQ(board.lists.rolling[0].contracts[0]->exercise_price, 2.5);
  const auto& mixed = board.lists.mixed_multipliers;
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kBox)], 2);  // the adjusted March pair with 2.5 and 2.6
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kRolling)], 1);
  EXPECT_EQ(mixed[static_cast<int>(CombinationFamily::kParity)], 0);

  Board standard({
      {"510050", "510050", "1", 2.5, 20240327},
      {"510050", "510050", "2", 2.5, 20240327},
      {"510050", "510050", "1", 2.6, 20240327},
      {"510050", "510050", "2", 2.6, 20240327},
  });
  for (int64_t n : standard.lists.mixed_multipliers) EXPECT_EQ(n, 0);
}

TEST(CombinationBuilderTest, ParityNeedsAPutOfTheSameStrikeAndDate) {
  Board board({
      {"510050", "510050", "1", 2.5, 20240327},
      {"510050", "510050", "2", 2.5, 20240327},
      {"510050", "510050", "1", 2.6, 20240327},
      {"510050", "510050", "2", 2.6, 20240328},  // same month, other date
      {"510050", "510050", "1", 2.7, 20240327},  // no put at all
  });
  ASSERT_EQ(board.lists.parity.size(), 1u);
  EXPECT_EQ(board.lists.parity[0].contracts[0]->exercise_price, 2.5);
  EXPECT_EQ(board.lists.parity[0].contracts[1]->warrant_type, "2");
  EXPECT_TRUE(board.lists.box.empty());
  EXPECT_TRUE(board.lists.rolling.empty());
}

TEST(CombinationBuilderTest, BoxesPairParityOfOneDateAndRollingPairsOneStrike) {
  std::vector<ContractSpec> specs;
  for (double k : {2.5, 2.6}) {
    for (const char* type : {"1", "2"}) {
      specs.push_back({"510050", "510050", type, k, 20240327});
      specs.push_back({"510050", "510050", type, k, 20240626});
    }
  }
  specs.push_back({"510300", "510300", "1", 2.5, 20240327});
  specs.push_back({"510300", "510300", "2", 2.5, 20240327});
  Board board(specs);
  // Parity list: 510050 Mar 2.5, Mar 2.6, Jun 2.5, Jun 2.6, then 510300 Mar 2.5.
  ASSERT_EQ(board.lists.parity.size(), 5u);
  // Boxes: (Mar 2.5, Mar 2.6), (Jun 2.5, Jun 2.6); other underlying never pairs.
  ASSERT_EQ(board.lists.box.size(), 2u);
  EXPECT_EQ(Strikes(board.lists.box[0]), (std::vector<double>{2.5, 2.5, 2.6, 2.6}));
  EXPECT_EQ(board.lists.box[0].contracts[0]->exercise_date, 20240327);
  EXPECT_EQ(board.lists.box[1].contracts[0]->exercise_date, 20240626);
  EXPECT_EQ(board.lists.box[0].contracts[1]->warrant_type, "2");
  // Rolling: (Mar 2.5, Jun 2.5) and (Mar 2.6, Jun 2.6).
  ASSERT_EQ(board.lists.rolling.size(), 2u);
  const auto& r = board.lists.rolling[0];
  EXPECT_EQ(r.contracts[0]->exercise_date, 20240327);
  EXPECT_EQ(r.contracts[1]->warrant_type, "2");
  EXPECT_EQ(r.contracts[2]->exercise_date, 20240626);
  EXPECT_EQ(r.contracts[3]->warrant_type, "2");
  EXPECT_EQ(FirstNameOf(r), "510050(2.50)<购3月(B),沽3月(S),购6月(S),沽6月(B)>");
  EXPECT_EQ(board.lists.rolling[1].contracts[0]->exercise_price, 2.6);
}

// The far pair stands first in the parity list when its underlying key sorts first; the near
// pair still comes first in the combination and the name.
TEST(CombinationBuilderTest, RollingPutsTheNearPairFirstWhateverTheListOrder) {
  Board board({
      {"510050", "510050", "1", 2.5, 20240626},
      {"510050", "510050", "2", 2.5, 20240626},
      {"510050M", "510050", "1", 2.5, 20240327},
      {"510050M", "510050", "2", 2.5, 20240327},
  });
  ASSERT_EQ(board.lists.parity.size(), 2u);
  EXPECT_EQ(board.lists.parity[0].contracts[0]->exercise_date, 20240626);
  ASSERT_EQ(board.lists.rolling.size(), 1u);
  EXPECT_EQ(board.lists.rolling[0].contracts[0]->exercise_date, 20240327);
  EXPECT_EQ(board.lists.rolling[0].contracts[2]->exercise_date, 20240626);
  EXPECT_EQ(FirstNameOf(board.lists.rolling[0]), "510050(2.50)<购3月(B),沽3月(S),购6月(S),沽6月(B)>");
}

// Boxes and rolls over several underlying keys, codes and markets: the same combinations, in the same
// order, as pairing every parity combination with every later one and keeping those that qualify.
TEST(CombinationBuilderTest, BoxesAndRollsFollowTheParityListPairwise) {
  std::vector<ContractSpec> specs;
  struct Key {
    const char* key;
    const char* code;
    const char* market;
  };
  // Keys sort 159919, 510050, 510050A, 510050B: the two 510050 codes of market 1 pair across keys,
  // the one of market 2 pairs with neither.
  const Key keys[] = {{"510050", "510050", "1"}, {"159919", "159919", "2"}, {"510050A", "510050", "1"},
                      {"510050B", "510050", "2"}};
  for (const Key& k : keys) {
    for (int date : {20240327, 20240626}) {
      for (double strike : {2.5, 2.6, 2.7}) {
        for (const char* type : {"1", "2"}) specs.push_back({k.key, k.code, type, strike, date, 10000, k.market});
      }
    }
  }
  Board board(specs);
  std::vector<std::vector<const OptionContract*>> boxes, rolls;
  const auto& parity = board.lists.parity;
  for (size_t i = 0; i < parity.size(); ++i) {
    for (size_t j = i + 1; j < parity.size(); ++j) {
      const OptionContract *xc = parity[i].contracts[0], *xp = parity[i].contracts[1];
      const OptionContract *yc = parity[j].contracts[0], *yp = parity[j].contracts[1];
      if (xc->target_report_code != yc->target_report_code || xc->market_no != yc->market_no) continue;
      if (xc->exercise_date == yc->exercise_date && xc->exercise_price != yc->exercise_price)
        boxes.push_back({xc, xp, yc, yp});
      if (xc->exercise_price == yc->exercise_price && xc->exercise_date != yc->exercise_date) {
        if (xc->exercise_date < yc->exercise_date) {
          rolls.push_back({xc, xp, yc, yp});
        } else {
          rolls.push_back({yc, yp, xc, xp});
        }
      }
    }
  }
  auto contracts = [](const std::vector<ArbitrageCombination>& list) {
    std::vector<std::vector<const OptionContract*>> out;
    for (const auto& c : list) out.push_back({c.contracts.begin(), c.contracts.end()});
    return out;
  };
  ASSERT_EQ(boxes.size(), 4u * 2 * 3 + 2 * 6);  // 3 per key and date, and 6 per date across 510050/510050A
  EXPECT_EQ(contracts(board.lists.box), boxes);
  EXPECT_EQ(contracts(board.lists.rolling), rolls);
}

// Random months (strikes on a 0.05 grid, some adjusted to three decimals, some a fraction of a tick
// apart, two multipliers): the vertical, butterfly and condor lists and their mixed counts equal an
// exhaustive walk of every pair, triple and quadruple.
TEST(CombinationBuilderTest, MonthFamiliesMatchAnExhaustiveWalk) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<ContractSpec> specs;
    const int n = 4 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
      double k = 2.0 + 0.05 * static_cast<int>(rng() % 30);
      const int kind = static_cast<int>(rng() % 6);
      if (kind == 0) k += 0.013;       // adjusted
      if (kind == 1) k += 0.000004;    // the same tick as its neighbour on the grid
      specs.push_back({"510050", "510050", "1", k, 20240327, kind == 0 ? 10265 : 10000});
    }
    Board board(specs);
    std::vector<const OptionContract*> m;
    for (const auto& [strike, contract] : board.calls.at("510050").at(202403)) m.push_back(&contract);
    std::vector<std::vector<const OptionContract*>> vertical, butterfly, condor;
    int64_t mixed[3] = {};
    auto ticks = [&](size_t i) { return PriceTicks(m[i]->exercise_price); };
    auto same = [&](std::initializer_list<size_t> legs) {
      for (size_t i : legs) {
        if (m[i]->multiplier_unit != m[*legs.begin()]->multiplier_unit) return false;
      }
      return true;
    };
    for (size_t a = 0; a < m.size(); ++a) {
      for (size_t b = a + 1; b < m.size(); ++b) {
        if (same({a, b})) vertical.push_back({m[a], m[b]}); else ++mixed[0];
        for (size_t c = b + 1; c < m.size(); ++c) {
          if (ticks(c) - ticks(b) == ticks(b) - ticks(a)) {
            if (same({a, b, c})) butterfly.push_back({m[a], m[b], m[c]}); else ++mixed[1];
          }
          for (size_t d = c + 1; d < m.size(); ++d) {
            if (ticks(d) - ticks(c) != ticks(b) - ticks(a)) continue;
            if (same({a, b, c, d})) condor.push_back({m[a], m[b], m[c], m[d]}); else ++mixed[2];
          }
        }
      }
    }
    auto legs = [](const std::vector<ArbitrageCombination>& list) {
      std::vector<std::vector<const OptionContract*>> out;
      for (const auto& c : list) out.emplace_back(c.contracts.begin(), c.contracts.begin() + c.contract_count());
      return out;
    };
    SCOPED_TRACE(round);
    EXPECT_EQ(legs(board.lists.vertical), vertical);
    EXPECT_EQ(legs(board.lists.butterfly), butterfly);
    EXPECT_EQ(legs(board.lists.condor), condor);
    const auto& counted = board.lists.mixed_multipliers;
    EXPECT_EQ(counted[static_cast<int>(CombinationFamily::kVertical)], mixed[0]);
    EXPECT_EQ(counted[static_cast<int>(CombinationFamily::kButterfly)], mixed[1]);
    EXPECT_EQ(counted[static_cast<int>(CombinationFamily::kCondor)], mixed[2]);
  }
}

TEST(CombinationBuilderTest, MonthsAreKeyedByYearAndMonth) {
  Board board({
      {"510050", "510050", "1", 2.5, 20250122},
      {"510050", "510050", "1", 2.6, 20241225},
      {"510050", "510050", "1", 2.7, 20241201},  // same month map as 2024-12-25
  });
  ASSERT_EQ(board.calls.at("510050").size(), 2u);
  EXPECT_EQ(board.calls.at("510050").begin()->first, 202412);
  ASSERT_EQ(board.lists.vertical.size(), 1u);  // only December pairs
  EXPECT_EQ(FirstNameOf(board.lists.deviation[0]), "510050购12月<2.60(S)>");
  EXPECT_EQ(FirstNameOf(board.lists.deviation[2]), "510050购1月<2.50(S)>");
}

TEST(CombinationBuilderTest, NamesAreGbk) {
  Board board({
      {"510050", "510050", "1", 2.5, 20240327},
      {"510050", "510050", "1", 2.6, 20240327},
      {"510050", "510050", "1", 2.7, 20240327},
      {"510050", "510050", "1", 2.8, 20240327},
      {"510050", "510050", "2", 2.5, 20240327},
      {"510050", "510050", "2", 2.6, 20240327},
      {"510050", "510050", "2", 2.7, 20240327},
  });
  // 510050购3月<2.50(S)2.60(B)> with 购 = B9 BA and 月 = D4 C2 in GBK.
  const std::string bytes = "510050\xB9\xBA" "3\xD4\xC2<2.50(S)2.60(B)>";
  ASSERT_FALSE(board.lists.vertical.empty());
  EXPECT_EQ(FirstNameOf(board.lists.vertical[0]), bytes);
  EXPECT_EQ(std::string("510050购3月<2.50(S)2.60(B)>"), bytes);  // the literals are GBK too

  struct Case {
    std::string actual;
    const char* expected;
  };
  const auto& l = board.lists;
  // Call verticals: 6 (of 4 calls), put verticals follow.
  const Case cases[] = {
      {FirstNameOf(l.deviation[0]), "510050购3月<2.50(S)>"},
      {SecondNameOf(l.deviation[0]), "510050购3月<2.50(B)>"},
      {FirstNameOf(l.deviation[4]), "510050沽3月<2.50(S)>"},
      {SecondNameOf(l.deviation[4]), "510050沽3月<2.50(B)>"},
      {SecondNameOf(l.vertical[0]), "510050购3月<2.50(B)2.60(S)>"},
      {FirstNameOf(l.vertical[6]), "510050沽3月<2.50(S)2.60(B)>"},
      {SecondNameOf(l.vertical[6]), "510050沽3月<2.50(B)2.60(S)>"},
      {FirstNameOf(l.butterfly[0]), "510050购3月<2.50(S)2.60(B)2.70(S)>"},
      {SecondNameOf(l.butterfly[0]), "510050购3月<2.50(B)2.60(S)2.70(B)>"},
      {FirstNameOf(l.butterfly[2]), "510050沽3月<2.50(S)2.60(B)2.70(S)>"},
      {SecondNameOf(l.butterfly[2]), "510050沽3月<2.50(B)2.60(S)2.70(B)>"},
      {FirstNameOf(l.condor[0]), "510050购3月<2.50(S)2.60(B)2.70(B)2.80(S)>"},
      {SecondNameOf(l.condor[0]), "510050购3月<2.50(B)2.60(S)2.70(S)2.80(B)>"},
      {FirstNameOf(l.parity[0]), "510050_3月(2.50)<购(S),沽(B)>"},
      {FirstNameOf(l.box[0]), "510050_3月<购2.50(S),沽2.50(B),购2.60(B),沽2.60(S)>"},
      {SecondNameOf(l.box[0]), "510050_3月<购2.50(B),沽2.50(S),购2.60(S),沽2.60(B)>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  EXPECT_TRUE(SecondNameOf(l.parity[0]).empty());
  EXPECT_EQ(l.vertical[6].option_type, OptionType::kPut);
}

TEST(CombinationBuilderTest, NamesTakeTheCodeOfTheFirstContract) {
  Board board({
      {"510050", "510050", "1", 2.5, 20240327},
      {"510050", "510050A", "1", 2.6, 20240327},
  });
  ASSERT_EQ(board.lists.vertical.size(), 1u);
  EXPECT_EQ(FirstNameOf(board.lists.vertical[0]), "510050购3月<2.50(S)2.60(B)>");
  EXPECT_EQ(FirstNameOf(board.lists.deviation[1]), "510050A购3月<2.60(S)>");
}

TEST(CombinationBuilderTest, LongNamesAreCutAt255Bytes) {
  const std::string code(300, 'X');
  Board board({{"K", code.c_str(), "1", 2.5, 20240327}});
  ASSERT_EQ(board.lists.deviation.size(), 1u);
  EXPECT_EQ(FirstNameOf(board.lists.deviation[0]), std::string(255, 'X'));
}

}  // namespace
