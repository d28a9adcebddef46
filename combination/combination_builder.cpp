#include "combination/combination_builder.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

using MonthMap = ContractMonthMap;

// Formats into a zeroed 256-byte buffer, so a name never exceeds 255 bytes.
template <class... Args>
std::string FormatName(const char* format, Args... args) {
  char buffer[256] = {};
  std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer);
}

int MonthNumber(int yyyymm) { return yyyymm % 100; }

struct NameFormats {
  const char* deviation[2];
  const char* vertical[2];
  const char* butterfly[2];
  const char* condor[2];
};

constexpr NameFormats kCallFormats = {
    {"%s购%d月<%.2f(S)>", "%s购%d月<%.2f(B)>"},
    {"%s购%d月<%.2f(S)%.2f(B)>", "%s购%d月<%.2f(B)%.2f(S)>"},
    {"%s购%d月<%.2f(S)%.2f(B)%.2f(S)>", "%s购%d月<%.2f(B)%.2f(S)%.2f(B)>"},
    {"%s购%d月<%.2f(S)%.2f(B)%.2f(B)%.2f(S)>", "%s购%d月<%.2f(B)%.2f(S)%.2f(S)%.2f(B)>"},
};
constexpr NameFormats kPutFormats = {
    {"%s沽%d月<%.2f(S)>", "%s沽%d月<%.2f(B)>"},
    {"%s沽%d月<%.2f(S)%.2f(B)>", "%s沽%d月<%.2f(B)%.2f(S)>"},
    {"%s沽%d月<%.2f(S)%.2f(B)%.2f(S)>", "%s沽%d月<%.2f(B)%.2f(S)%.2f(B)>"},
    {"%s沽%d月<%.2f(S)%.2f(B)%.2f(B)%.2f(S)>", "%s沽%d月<%.2f(B)%.2f(S)%.2f(S)%.2f(B)>"},
};

ArbitrageCombination Make(CombinationFamily family, std::initializer_list<const OptionContract*> contracts,
                          const char* option_type, std::string first, std::string second) {
  ArbitrageCombination c;
  c.family = family;
  size_t i = 0;
  for (const OptionContract* contract : contracts) c.contracts[i++] = contract;
  c.option_type = option_type;
  c.first_name = std::move(first);
  c.second_name = std::move(second);
  return c;
}

// Vertical, butterfly and condor combinations of one month map, exhaustively. Strike gaps are
// compared in whole ticks so that equally spaced strikes match whatever their binary rounding.
void BuildMonth(const MonthMap& month, int yyyymm, const char* option_type, const NameFormats& f,
                CombinationLists& lists) {
  const int mon = MonthNumber(yyyymm);
  for (auto a = month.begin(); a != month.end(); ++a) {
    const OptionContract& ca = a->second;
    const char* code = ca.target_report_code.c_str();
    const long long ta = PriceTicks(ca.exercise_price);
    for (auto b = std::next(a); b != month.end(); ++b) {
      const OptionContract& cb = b->second;
      if (cb.multiplier_unit != ca.multiplier_unit) continue;
      const double ka = ca.exercise_price;
      const double kb = cb.exercise_price;
      lists.vertical.push_back(Make(CombinationFamily::kVertical, {&ca, &cb}, option_type,
                                    FormatName(f.vertical[0], code, mon, ka, kb),
                                    FormatName(f.vertical[1], code, mon, ka, kb)));
      const long long gap = PriceTicks(kb) - ta;
      for (auto c = std::next(b); c != month.end(); ++c) {
        const OptionContract& cc = c->second;
        if (cc.multiplier_unit != cb.multiplier_unit) continue;
        const double kc = cc.exercise_price;
        const long long tc = PriceTicks(kc);
        if (tc - PriceTicks(kb) == gap) {
          lists.butterfly.push_back(Make(CombinationFamily::kButterfly, {&ca, &cb, &cc}, option_type,
                                         FormatName(f.butterfly[0], code, mon, ka, kb, kc),
                                         FormatName(f.butterfly[1], code, mon, ka, kb, kc)));
        }
        for (auto d = std::next(c); d != month.end(); ++d) {
          const OptionContract& cd = d->second;
          if (cd.multiplier_unit != cc.multiplier_unit) continue;
          if (PriceTicks(cd.exercise_price) - tc != gap) continue;
          const double kd = cd.exercise_price;
          lists.condor.push_back(Make(CombinationFamily::kCondor, {&ca, &cb, &cc, &cd}, option_type,
                                      FormatName(f.condor[0], code, mon, ka, kb, kc, kd),
                                      FormatName(f.condor[1], code, mon, ka, kb, kc, kd)));
        }
      }
    }
  }
}

// Passes 1 and 2: deviation, parity (calls only, when `puts` is given) and the month families.
// Each family has its own list, so building the month families after the month's deviation and
// parity entries keeps every list in the order of a contract-by-contract walk.
void BuildIndex(const ContractIndex& index, const ContractIndex* puts, const char* option_type,
                const NameFormats& f, CombinationLists& lists) {
  for (const auto& [key, months] : index) {
    for (const auto& [yyyymm, month] : months) {
      const int mon = MonthNumber(yyyymm);
      for (const auto& [strike, contract] : month) {
        const char* code = contract.target_report_code.c_str();
        lists.deviation.push_back(Make(CombinationFamily::kDeviation, {&contract}, option_type,
                                       FormatName(f.deviation[0], code, mon, strike),
                                       FormatName(f.deviation[1], code, mon, strike)));
        if (puts == nullptr) continue;
        const OptionContract* put = nullptr;
        if (auto u = puts->find(key); u != puts->end()) {
          if (auto m = u->second.find(yyyymm); m != u->second.end()) {
            if (auto p = m->second.find(strike); p != m->second.end()) put = &p->second;
          }
        }
        if (put != nullptr && put->exercise_date == contract.exercise_date) {
          lists.parity.push_back(Make(CombinationFamily::kParity, {&contract, put}, "",
                                      FormatName("%s_%d月(%.2f)<购(S),沽(B)>", code, mon, strike), ""));
        }
      }
      BuildMonth(month, yyyymm, option_type, f, lists);
    }
  }
}

void BuildBoxes(CombinationLists& lists) {
  const auto& parity = lists.parity;
  for (size_t i = 0; i < parity.size(); ++i) {
    const OptionContract& xc = *parity[i].contracts[0];
    const OptionContract& xp = *parity[i].contracts[1];
    for (size_t j = i + 1; j < parity.size(); ++j) {
      const OptionContract& yc = *parity[j].contracts[0];
      const OptionContract& yp = *parity[j].contracts[1];
      if (xc.target_report_code != yc.target_report_code || xc.market_no != yc.market_no) continue;
      if (xc.exercise_date != yc.exercise_date || xc.exercise_price == yc.exercise_price) continue;
      const char* code = xc.target_report_code.c_str();
      const int mon = xc.exercise_date / 100 % 100;
      const double k1 = xc.exercise_price;
      const double k2 = yc.exercise_price;
      lists.box.push_back(
          Make(CombinationFamily::kBox, {&xc, &xp, &yc, &yp}, "",
               FormatName("%s_%d月<购%.2f(S),沽%.2f(B),购%.2f(B),沽%.2f(S)>", code, mon, k1, k1, k2, k2),
               FormatName("%s_%d月<购%.2f(B),沽%.2f(S),购%.2f(S),沽%.2f(B)>", code, mon, k1, k1, k2, k2)));
    }
  }
}

void BuildRolling(CombinationLists& lists) {
  const auto& parity = lists.parity;
  for (size_t i = 0; i < parity.size(); ++i) {
    const OptionContract* xc = parity[i].contracts[0];
    const OptionContract* xp = parity[i].contracts[1];
    for (size_t j = i + 1; j < parity.size(); ++j) {
      const OptionContract* yc = parity[j].contracts[0];
      const OptionContract* yp = parity[j].contracts[1];
      if (xc->target_report_code != yc->target_report_code || xc->market_no != yc->market_no) continue;
      if (xc->exercise_price != yc->exercise_price || xc->exercise_date == yc->exercise_date) continue;
      const bool x_near = xc->exercise_date < yc->exercise_date;
      const OptionContract* near_call = x_near ? xc : yc;
      const OptionContract* near_put = x_near ? xp : yp;
      const OptionContract* far_call = x_near ? yc : xc;
      const OptionContract* far_put = x_near ? yp : xp;
      const int near_mon = near_call->exercise_date / 100 % 100;
      const int far_mon = far_call->exercise_date / 100 % 100;
      lists.rolling.push_back(Make(CombinationFamily::kRolling, {near_call, near_put, far_call, far_put}, "",
                                   FormatName("%s(%.2f)<购%d月(B),沽%d月(S),购%d月(S),沽%d月(B)>",
                                              xc->target_report_code.c_str(), xc->exercise_price, near_mon,
                                              near_mon, far_mon, far_mon),
                                   ""));
    }
  }
}

}  // namespace

void CombinationLists::clear() {
  vertical.clear();
  butterfly.clear();
  condor.clear();
  deviation.clear();
  parity.clear();
  box.clear();
  rolling.clear();
}

long long PriceTicks(double exercise_price) { return std::llround(exercise_price * 10000.0); }

void BuildCombinations(const ContractIndex& calls, const ContractIndex& puts, CombinationLists& lists) {
  BuildIndex(calls, &puts, "1", kCallFormats, lists);
  BuildIndex(puts, nullptr, "2", kPutFormats, lists);
  BuildBoxes(lists);
  BuildRolling(lists);
}
