// The names computed from a combination's contracts against the display formats written out whole
// (each formatted into a zeroed 256-byte buffer), on hand-made edge cases and on every combination
// of the full-market model board.
#include "combination/combination_names.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "combination/combination_builder.h"
#include "platform/quotelink/board_model.h"

namespace {

std::string Format(const char* format, ...) {
  char buffer[256] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer);
}

// The two names of `c` formatted whole from the family's format and its contracts.
std::pair<std::string, std::string> ReferenceNames(const ArbitrageCombination& c) {
  const OptionContract& a = *c.contracts[0];
  const char* code = a.target_report_code.c_str();
  const int month = a.exercise_date / 100 % 100;
  const bool call = c.option_type == OptionType::kCall;
  auto k = [&](int i) { return c.contracts[i]->exercise_price; };
  switch (c.family) {
    case CombinationFamily::kDeviation:
      return {Format(call ? "%s购%d月<%.2f(S)>" : "%s沽%d月<%.2f(S)>", code, month, k(0)),
              Format(call ? "%s购%d月<%.2f(B)>" : "%s沽%d月<%.2f(B)>", code, month, k(0))};
    case CombinationFamily::kVertical:
      return {Format(call ? "%s购%d月<%.2f(S)%.2f(B)>" : "%s沽%d月<%.2f(S)%.2f(B)>", code, month, k(0), k(1)),
              Format(call ? "%s购%d月<%.2f(B)%.2f(S)>" : "%s沽%d月<%.2f(B)%.2f(S)>", code, month, k(0), k(1))};
    case CombinationFamily::kButterfly:
      return {Format(call ? "%s购%d月<%.2f(S)%.2f(B)%.2f(S)>" : "%s沽%d月<%.2f(S)%.2f(B)%.2f(S)>", code, month, k(0),
                     k(1), k(2)),
              Format(call ? "%s购%d月<%.2f(B)%.2f(S)%.2f(B)>" : "%s沽%d月<%.2f(B)%.2f(S)%.2f(B)>", code, month, k(0),
                     k(1), k(2))};
    case CombinationFamily::kCondor:
      return {Format(call ? "%s购%d月<%.2f(S)%.2f(B)%.2f(B)%.2f(S)>" : "%s沽%d月<%.2f(S)%.2f(B)%.2f(B)%.2f(S)>", code,
                     month, k(0), k(1), k(2), k(3)),
              Format(call ? "%s购%d月<%.2f(B)%.2f(S)%.2f(S)%.2f(B)>" : "%s沽%d月<%.2f(B)%.2f(S)%.2f(S)%.2f(B)>", code,
                     month, k(0), k(1), k(2), k(3))};
    case CombinationFamily::kParity:
      return {Format("%s_%d月(%.2f)<购(S),沽(B)>", code, month, k(0)), ""};
    case CombinationFamily::kBox:
      return {Format("%s_%d月<购%.2f(S),沽%.2f(B),购%.2f(B),沽%.2f(S)>", code, month, k(0), k(0), k(2), k(2)),
              Format("%s_%d月<购%.2f(B),沽%.2f(S),购%.2f(S),沽%.2f(B)>", code, month, k(0), k(0), k(2), k(2))};
    case CombinationFamily::kRolling: {
      const int far = c.contracts[2]->exercise_date / 100 % 100;
      return {Format("%s(%.2f)<购%d月(B),沽%d月(S),购%d月(S),沽%d月(B)>", code, k(0), month, month, far, far), ""};
    }
  }
  return {};
}

struct ContractRow {
  std::string key;   // target_inter_code
  std::string code;  // target_report_code
  bool call;
  double strike;
  int date;
  int multiplier = 10000;
};

struct Board {
  ContractIndex calls;
  ContractIndex puts;
  CombinationLists lists;

  void Add(const ContractRow& s) {
    OptionContract& c = (s.call ? calls : puts)[s.key][s.date / 100][s.strike];
    c.stock_code = s.code + (s.call ? "C" : "P") + std::to_string(s.date);
    c.target_report_code = s.code;
    c.market_no = "1";
    c.exercise_price = s.strike;
    c.exercise_date = s.date;
    c.multiplier_unit = s.multiplier;
    c.warrant_type = s.call ? "1" : "2";
  }
  void Build() { BuildCombinations(calls, puts, lists); }

  std::vector<const std::vector<ArbitrageCombination>*> All() const {
    return {&lists.vertical, &lists.butterfly, &lists.condor, &lists.deviation,
            &lists.parity,   &lists.box,       &lists.rolling};
  }
};

// Every combination of `board` has the names of the written-out formats; the number compared.
size_t ExpectReferenceNames(const Board& board) {
  size_t compared = 0;
  for (const auto* list : board.All()) {
    for (const ArbitrageCombination& c : *list) {
      const auto [first, second] = ReferenceNames(c);
      EXPECT_EQ(FirstNameOf(c), first);
      EXPECT_EQ(SecondNameOf(c), second);
      if (FirstNameOf(c) != first || SecondNameOf(c) != second) return compared;  // one report is enough
      ++compared;
    }
  }
  return compared;
}

// Each family in both option types, months 1 and 12, adjusted strikes (three decimals shown with
// two), strikes whose last digit is a rounding tie, negative and very long strike texts, and codes
// that fill or pass the 255 bytes.
TEST(CombinationNamesTest, EveryFamilyMatchesItsFormat) {
  const std::string long_code(300, 'X');
  const std::string near_full(240, 'Y');  // the strikes cross the 255th byte
  const std::string with_nul("5100\0" "50", 7);
  struct Case {
    std::string code;
    std::vector<double> strikes;
    int near_date;
    int far_date;
    int multiplier;
  };
  const Case cases[] = {
      {"510050", {2.5, 2.6, 2.7, 2.8}, 20240124, 20241225, 10000},
      {"510300", {2.013, 2.063, 2.113, 2.163}, 20241225, 20250122, 10265},
      {"159915", {-1.005, -0.5, 0.005, 0.51}, 20240327, 20240626, 10000},
      {"588000", {1e300, 2e300, 3e300, 4e300}, 20240327, 20240626, 10000},
      {"510500", {0.125, 0.375, 0.625, 0.875}, 20240327, 20240626, 10000},  // exact halves round to even
      {"159901", {2.675, 2.685, 2.695, 2.705}, 20240327, 20240626, 10000},
      {"159915", {1e11 + 0.125, 1e11 + 0.375, 1e11 + 0.625, 1e11 + 0.875}, 20240327, 20240626, 10000},
      {long_code, {2.5, 2.6, 2.7, 2.8}, 20240327, 20240626, 10000},
      {near_full, {2.5, 2.6, 2.7, 2.8}, 20240327, 20240626, 10000},
      {with_nul, {2.5, 2.6, 2.7, 2.8}, 20240327, 20240626, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.substr(0, 12) + " " + std::to_string(c.strikes[0]));
    Board board;
    for (int date : {c.near_date, c.far_date}) {
      for (double k : c.strikes) {
        board.Add({c.code, c.code, true, k, date, c.multiplier});
        board.Add({c.code, c.code, false, k, date, c.multiplier});
      }
    }
    board.Build();
    for (const auto* list : board.All()) ASSERT_FALSE(list->empty());
    ExpectReferenceNames(board);
    for (const auto* list : board.All()) {
      for (const ArbitrageCombination& comb : *list) EXPECT_LE(FirstNameOf(comb).size(), 255u);
    }
  }
}

// The full-market model board (nine underlyings, adjusted contracts in the first two months).
TEST(CombinationNamesTest, FullMarketBoard) {
  boardmodel::BoardSpec layout;
  layout.date = 20240102;
  boardmodel::Random rng(1);
  const boardmodel::Board model = boardmodel::MakeBoard(layout, rng);
  Board board;
  for (const boardmodel::Contract& c : model.contracts) {
    const std::string& code = model.underlyings[c.underlying].layout.code;
    board.Add({code, code, c.call, c.strike, c.exercise_date, c.multiplier});
  }
  board.Build();
  ASSERT_GT(board.lists.condor.size(), 10000u);
  size_t total = 0;
  for (const auto* list : board.All()) total += list->size();
  EXPECT_EQ(ExpectReferenceNames(board), total);
}

}  // namespace
