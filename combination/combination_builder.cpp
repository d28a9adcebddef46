#include "combination/combination_builder.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxNameBytes = 255;

// Formats into a zeroed 256-byte buffer, so a name never exceeds 255 bytes.
template <class... Args>
std::string FormatName(const char* format, Args... args) {
  char buffer[256] = {};
  std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer);
}

int MonthNumber(int yyyymm) { return yyyymm % 100; }

// The month families' names, built by concatenation from each contract's strike text (formatted
// once with "%.2f"), which gives the same bytes as formatting each name whole and is much faster.
// Deviation formats for reference: "%s购%d月<%.2f(S)>" / "%s沽%d月<%.2f(B)>"; the vertical,
// butterfly and condor names append one "%.2f(S)" or "%.2f(B)" per contract before the ">".
struct Strike {
  const OptionContract* contract;
  long long ticks;
  std::string text;
};

std::string Cut(std::string name) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

ArbitrageCombination Make(CombinationFamily family, std::initializer_list<const OptionContract*> contracts,
                          const char* option_type, std::string first, std::string second) {
  ArbitrageCombination c;
  c.family = family;
  size_t i = 0;
  for (const OptionContract* contract : contracts) c.contracts[i++] = contract;
  c.option_type = option_type;
  c.first_name = Cut(std::move(first));
  c.second_name = Cut(std::move(second));
  return c;
}

// Vertical, butterfly and condor combinations of one month map, exhaustively. Strike gaps are
// compared in whole ticks so that equally spaced strikes match whatever their binary rounding.
// `type_month` is "购3月<" or the like; every name starts with the first contract's code. A candidate
// whose contracts do not all share one multiplier is counted, not built: its legs would not hedge.
void BuildMonth(const std::vector<Strike>& month, const std::string& type_month, const char* option_type,
                CombinationLists& lists) {
  int64_t& mixed_vertical = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kVertical)];
  int64_t& mixed_butterfly = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kButterfly)];
  int64_t& mixed_condor = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kCondor)];
  const size_t n = month.size();
  for (size_t a = 0; a < n; ++a) {
    const Strike& sa = month[a];
    const int multiplier = sa.contract->multiplier_unit;
    const std::string prefix = std::string(sa.contract->target_report_code.c_str()) + type_month;
    for (size_t b = a + 1; b < n; ++b) {
      const Strike& sb = month[b];
      const bool same_b = sb.contract->multiplier_unit == multiplier;
      if (same_b) {
        lists.vertical.push_back(Make(CombinationFamily::kVertical, {sa.contract, sb.contract}, option_type,
                                      prefix + sa.text + "(S)" + sb.text + "(B)>",
                                      prefix + sa.text + "(B)" + sb.text + "(S)>"));
      } else {
        ++mixed_vertical;
      }
      const long long gap = sb.ticks - sa.ticks;
      for (size_t c = b + 1; c < n; ++c) {
        const Strike& sc = month[c];
        const bool same_c = same_b && sc.contract->multiplier_unit == multiplier;
        if (sc.ticks - sb.ticks == gap) {
          if (same_c) {
            lists.butterfly.push_back(
                Make(CombinationFamily::kButterfly, {sa.contract, sb.contract, sc.contract}, option_type,
                     prefix + sa.text + "(S)" + sb.text + "(B)" + sc.text + "(S)>",
                     prefix + sa.text + "(B)" + sb.text + "(S)" + sc.text + "(B)>"));
          } else {
            ++mixed_butterfly;
          }
        }
        for (size_t d = c + 1; d < n; ++d) {
          const Strike& sd = month[d];
          if (sd.ticks - sc.ticks != gap) continue;
          if (!same_c || sd.contract->multiplier_unit != multiplier) {
            ++mixed_condor;
            continue;
          }
          lists.condor.push_back(
              Make(CombinationFamily::kCondor, {sa.contract, sb.contract, sc.contract, sd.contract}, option_type,
                   prefix + sa.text + "(S)" + sb.text + "(B)" + sc.text + "(B)" + sd.text + "(S)>",
                   prefix + sa.text + "(B)" + sb.text + "(S)" + sc.text + "(S)" + sd.text + "(B)>"));
        }
      }
    }
  }
}

// Passes 1 and 2: deviation, parity (calls only, when `puts` is given) and the month families.
// Each family has its own list, so building the month families after the month's deviation and
// parity entries keeps every list in the order of a contract-by-contract walk.
// A call and a put at one strike and exercise date: the parity candidates that the box and rolling
// passes pair up, whether or not their multipliers agree.
struct ParityPair {
  const OptionContract* call;
  const OptionContract* put;
  bool same_multiplier;
};

void BuildIndex(const ContractIndex& index, const ContractIndex* puts, const char* option_type,
                const char* type_word, CombinationLists& lists, std::vector<ParityPair>* pairs) {
  std::vector<Strike> strikes;
  for (const auto& [key, months] : index) {
    for (const auto& [yyyymm, month] : months) {
      const int mon = MonthNumber(yyyymm);
      strikes.clear();
      const std::string type_month = type_word + std::to_string(mon) + "月<";
      for (const auto& [strike, contract] : month) {
        strikes.push_back({&contract, PriceTicks(strike), FormatName("%.2f", strike)});
        const Strike& s = strikes.back();
        // The code is taken as the C text it would be when formatted with "%s".
        const std::string prefix = std::string(contract.target_report_code.c_str()) + type_month;
        lists.deviation.push_back(Make(CombinationFamily::kDeviation, {&contract}, option_type,
                                       prefix + s.text + "(S)>", prefix + s.text + "(B)>"));
        if (puts == nullptr || pairs == nullptr) continue;
        const OptionContract* put = nullptr;
        if (auto u = puts->find(key); u != puts->end()) {
          if (auto m = u->second.find(yyyymm); m != u->second.end()) {
            if (auto p = m->second.find(strike); p != m->second.end()) put = &p->second;
          }
        }
        if (put == nullptr || put->exercise_date != contract.exercise_date) continue;
        const bool same = put->multiplier_unit == contract.multiplier_unit;
        pairs->push_back({&contract, put, same});
        if (!same) {
          ++lists.mixed_multipliers[static_cast<int>(CombinationFamily::kParity)];
        } else {
          lists.parity.push_back(Make(CombinationFamily::kParity, {&contract, put}, "",
                                      FormatName("%s_%d月(%.2f)<购(S),沽(B)>",
                                                 contract.target_report_code.c_str(), mon, strike),
                                      ""));
        }
      }
      if (strikes.size() >= 2) BuildMonth(strikes, type_month, option_type, lists);
    }
  }
}

// Both pairs of a box or rolling combination hedge only when all four contracts share a multiplier.
bool SameMultiplier(const ParityPair& x, const ParityPair& y) {
  return x.same_multiplier && y.same_multiplier && x.call->multiplier_unit == y.call->multiplier_unit;
}

void BuildBoxes(const std::vector<ParityPair>& pairs, CombinationLists& lists) {
  int64_t& mixed = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kBox)];
  for (size_t i = 0; i < pairs.size(); ++i) {
    const OptionContract& xc = *pairs[i].call;
    const OptionContract& xp = *pairs[i].put;
    for (size_t j = i + 1; j < pairs.size(); ++j) {
      const OptionContract& yc = *pairs[j].call;
      const OptionContract& yp = *pairs[j].put;
      if (xc.target_report_code != yc.target_report_code || xc.market_no != yc.market_no) continue;
      if (xc.exercise_date != yc.exercise_date || xc.exercise_price == yc.exercise_price) continue;
      if (!SameMultiplier(pairs[i], pairs[j])) {
        ++mixed;
        continue;
      }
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

void BuildRolling(const std::vector<ParityPair>& pairs, CombinationLists& lists) {
  int64_t& mixed = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kRolling)];
  for (size_t i = 0; i < pairs.size(); ++i) {
    const OptionContract* xc = pairs[i].call;
    const OptionContract* xp = pairs[i].put;
    for (size_t j = i + 1; j < pairs.size(); ++j) {
      const OptionContract* yc = pairs[j].call;
      const OptionContract* yp = pairs[j].put;
      if (xc->target_report_code != yc->target_report_code || xc->market_no != yc->market_no) continue;
      if (xc->exercise_price != yc->exercise_price || xc->exercise_date == yc->exercise_date) continue;
      if (!SameMultiplier(pairs[i], pairs[j])) {
        ++mixed;
        continue;
      }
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
  mixed_multipliers.fill(0);
}

long long PriceTicks(double exercise_price) {
  // Saturated at +-1e18 so that the difference of two counts always fits.
  constexpr double kLimit = 1e18;
  const double ticks = exercise_price * 10000.0;
  if (std::isnan(ticks)) return 0;
  if (ticks >= kLimit) return static_cast<long long>(kLimit);
  if (ticks <= -kLimit) return -static_cast<long long>(kLimit);
  return std::llround(ticks);
}

void BuildCombinations(const ContractIndex& calls, const ContractIndex& puts, CombinationLists& lists) {
  std::vector<ParityPair> pairs;
  BuildIndex(calls, &puts, "1", "购", lists, &pairs);
  BuildIndex(puts, nullptr, "2", "沽", lists, nullptr);
  BuildBoxes(pairs, lists);
  BuildRolling(pairs, lists);
  // The lists stay as built until the next rebuild: give back the growth slack.
  for (auto* list : {&lists.vertical, &lists.butterfly, &lists.condor, &lists.deviation, &lists.parity, &lists.box,
                     &lists.rolling})
    list->shrink_to_fit();
}
