#include "combination/combination_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A contract of one month map with its strike in whole ticks.
struct Strike {
  const OptionContract* contract;
  long long ticks;
};

ArbitrageCombination Make(CombinationFamily family, std::initializer_list<const OptionContract*> contracts,
                          OptionType option_type) {
  ArbitrageCombination c;
  c.family = family;
  size_t i = 0;
  for (const OptionContract* contract : contracts) c.contracts[i++] = contract;
  c.option_type = option_type;
  return c;
}

// The pairs (x, y), x < y, of one month grouped by their strike gap in ticks, each group in (x, y)
// order. Kept between months so that its vectors are allocated once per rebuild.
struct GapPairs {
  struct Pair {
    uint32_t x;
    uint32_t y;
  };
  std::unordered_map<long long, uint32_t> ids;  // gap -> group
  std::vector<uint32_t> group_of;                // group of pair (x, y) at x * n + y
  std::vector<uint32_t> start;                   // group g is pairs[start[g], start[g + 1])
  std::vector<Pair> pairs;
  std::vector<uint32_t> next;                    // while filling: where each group's next pair goes

  void Fill(const std::vector<Strike>& month) {
    const size_t n = month.size();
    ids.clear();
    group_of.assign(n * n, 0);
    start.clear();
    for (size_t x = 0; x < n; ++x) {
      for (size_t y = x + 1; y < n; ++y) {
        const auto [it, added] = ids.try_emplace(month[y].ticks - month[x].ticks, static_cast<uint32_t>(start.size()));
        if (added) start.push_back(0);
        group_of[x * n + y] = it->second;
        ++start[it->second];
      }
    }
    // Counts to starts, then the pairs in (x, y) order into their groups.
    uint32_t total = 0;
    for (uint32_t& s : start) {
      const uint32_t count = s;
      s = total;
      total += count;
    }
    start.push_back(total);
    pairs.resize(total);
    next.assign(start.begin(), start.end() - 1);
    for (size_t x = 0; x < n; ++x) {
      for (size_t y = x + 1; y < n; ++y) {
        pairs[next[group_of[x * n + y]]++] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
      }
    }
  }
};

// Vertical, butterfly and condor combinations of one month map, exhaustively. Strike gaps are
// compared in whole ticks so that equally spaced strikes match whatever their binary rounding.
// A candidate whose contracts do not all share one multiplier is counted, not built: its legs
// would not hedge. For each pair (a, b) the third and fourth contracts come from the pairs of
// b - a's gap: a butterfly from those that start at b, a condor from those that start after it, in
// the order of an exhaustive walk over c and d.
void BuildMonth(const std::vector<Strike>& month, OptionType option_type, GapPairs& gaps, CombinationLists& lists) {
  int64_t& mixed_vertical = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kVertical)];
  int64_t& mixed_butterfly = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kButterfly)];
  int64_t& mixed_condor = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kCondor)];
  const size_t n = month.size();
  gaps.Fill(month);
  for (size_t a = 0; a < n; ++a) {
    const Strike& sa = month[a];
    const int multiplier = sa.contract->multiplier_unit;
    for (size_t b = a + 1; b < n; ++b) {
      const Strike& sb = month[b];
      const bool same_b = sb.contract->multiplier_unit == multiplier;
      if (same_b) {
        lists.vertical.push_back(Make(CombinationFamily::kVertical, {sa.contract, sb.contract}, option_type));
      } else {
        ++mixed_vertical;
      }
      const uint32_t group = gaps.group_of[a * n + b];
      const GapPairs::Pair* begin = gaps.pairs.data() + gaps.start[group];
      const GapPairs::Pair* end = gaps.pairs.data() + gaps.start[group + 1];
      const GapPairs::Pair* p =
          std::lower_bound(begin, end, b, [](const GapPairs::Pair& q, size_t x) { return q.x < x; });
      for (; p != end && p->x == b; ++p) {
        const Strike& sc = month[p->y];
        if (same_b && sc.contract->multiplier_unit == multiplier) {
          lists.butterfly.push_back(
              Make(CombinationFamily::kButterfly, {sa.contract, sb.contract, sc.contract}, option_type));
        } else {
          ++mixed_butterfly;
        }
      }
      for (; p != end; ++p) {
        const Strike& sc = month[p->x];
        const Strike& sd = month[p->y];
        if (!same_b || sc.contract->multiplier_unit != multiplier || sd.contract->multiplier_unit != multiplier) {
          ++mixed_condor;
          continue;
        }
        lists.condor.push_back(
            Make(CombinationFamily::kCondor, {sa.contract, sb.contract, sc.contract, sd.contract}, option_type));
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

void BuildIndex(const ContractIndex& index, const ContractIndex* puts, OptionType option_type,
                CombinationLists& lists, std::vector<ParityPair>* pairs) {
  std::vector<Strike> strikes;
  GapPairs gaps;
  for (const auto& [key, months] : index) {
    // The put index's months of this key, looked up once per key and month.
    const ContractUnderlyingMap* put_months = nullptr;
    if (puts != nullptr && pairs != nullptr) {
      if (auto u = puts->find(key); u != puts->end()) put_months = &u->second;
    }
    for (const auto& [yyyymm, month] : months) {
      strikes.clear();
      const ContractMonthMap* put_month = nullptr;
      if (put_months != nullptr) {
        if (auto m = put_months->find(yyyymm); m != put_months->end()) put_month = &m->second;
      }
      for (const auto& [strike, contract] : month) {
        strikes.push_back({&contract, PriceTicks(strike)});
        lists.deviation.push_back(Make(CombinationFamily::kDeviation, {&contract}, option_type));
        if (put_month == nullptr) continue;
        const auto p = put_month->find(strike);
        const OptionContract* put = p != put_month->end() ? &p->second : nullptr;
        if (put == nullptr || put->exercise_date != contract.exercise_date) continue;
        const bool same = put->multiplier_unit == contract.multiplier_unit;
        pairs->push_back({&contract, put, same});
        if (!same) {
          ++lists.mixed_multipliers[static_cast<int>(CombinationFamily::kParity)];
        } else {
          lists.parity.push_back(Make(CombinationFamily::kParity, {&contract, put}, OptionType::kNone));
        }
      }
      if (strikes.size() >= 2) BuildMonth(strikes, option_type, gaps, lists);
    }
  }
}

// Both pairs of a box or rolling combination hedge only when all four contracts share a multiplier.
bool SameMultiplier(const ParityPair& x, const ParityPair& y) {
  return x.same_multiplier && y.same_multiplier && x.call->multiplier_unit == y.call->multiplier_unit;
}

// Boxes and rolls pair only parity pairs whose calls share underlying code and market. For each pair,
// the later pairs (in list order) of its group: walking them gives the same order as walking every
// later pair and skipping the others.
struct PairGroups {
  std::vector<std::vector<uint32_t>> members;  // ascending places in the parity pairs
  std::vector<uint32_t> group;                 // of each pair
  std::vector<uint32_t> place;                 // of each pair within its group

  explicit PairGroups(const std::vector<ParityPair>& pairs) {
    std::map<std::pair<std::string_view, std::string_view>, uint32_t> ids;
    group.reserve(pairs.size());
    place.reserve(pairs.size());
    for (uint32_t i = 0; i < pairs.size(); ++i) {
      const OptionContract& call = *pairs[i].call;
      const auto [it, added] =
          ids.try_emplace({call.target_report_code, call.market_no}, static_cast<uint32_t>(members.size()));
      if (added) members.emplace_back();
      group.push_back(it->second);
      place.push_back(static_cast<uint32_t>(members[it->second].size()));
      members[it->second].push_back(i);
    }
  }
  template <class Visit>
  void ForEachLater(uint32_t i, Visit&& visit) const {
    const std::vector<uint32_t>& same = members[group[i]];
    for (size_t n = place[i] + 1; n < same.size(); ++n) visit(same[n]);
  }
};

void BuildBoxes(const std::vector<ParityPair>& pairs, const PairGroups& groups, CombinationLists& lists) {
  int64_t& mixed = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kBox)];
  for (uint32_t i = 0; i < pairs.size(); ++i) {
    const OptionContract& xc = *pairs[i].call;
    const OptionContract& xp = *pairs[i].put;
    groups.ForEachLater(i, [&](uint32_t j) {
      const OptionContract& yc = *pairs[j].call;
      const OptionContract& yp = *pairs[j].put;
      if (xc.exercise_date != yc.exercise_date || xc.exercise_price == yc.exercise_price) return;
      if (!SameMultiplier(pairs[i], pairs[j])) {
        ++mixed;
        return;
      }
      lists.box.push_back(Make(CombinationFamily::kBox, {&xc, &xp, &yc, &yp}, OptionType::kNone));
    });
  }
}

void BuildRolling(const std::vector<ParityPair>& pairs, const PairGroups& groups, CombinationLists& lists) {
  int64_t& mixed = lists.mixed_multipliers[static_cast<int>(CombinationFamily::kRolling)];
  for (uint32_t i = 0; i < pairs.size(); ++i) {
    const OptionContract* xc = pairs[i].call;
    const OptionContract* xp = pairs[i].put;
    groups.ForEachLater(i, [&](uint32_t j) {
      const OptionContract* yc = pairs[j].call;
      const OptionContract* yp = pairs[j].put;
      if (xc->exercise_price != yc->exercise_price || xc->exercise_date == yc->exercise_date) return;
      if (!SameMultiplier(pairs[i], pairs[j])) {
        ++mixed;
        return;
      }
      const bool x_near = xc->exercise_date < yc->exercise_date;
      const OptionContract* near_call = x_near ? xc : yc;
      const OptionContract* near_put = x_near ? xp : yp;
      const OptionContract* far_call = x_near ? yc : xc;
      const OptionContract* far_put = x_near ? yp : xp;
      lists.rolling.push_back(
          Make(CombinationFamily::kRolling, {near_call, near_put, far_call, far_put}, OptionType::kNone));
    });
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
  BuildIndex(calls, &puts, OptionType::kCall, lists, &pairs);
  BuildIndex(puts, nullptr, OptionType::kPut, lists, nullptr);
  const PairGroups groups(pairs);
  BuildBoxes(pairs, groups, lists);
  BuildRolling(pairs, groups, lists);
  // The lists stay as built until the next rebuild: give back the growth slack.
  for (auto* list : {&lists.vertical, &lists.butterfly, &lists.condor, &lists.deviation, &lists.parity, &lists.box,
                     &lists.rolling})
    list->shrink_to_fit();
}
