// Runs of a four-leg combination list: stretches that share legs 1 and 2 and whose legs 3 and 4 are,
// in list order, a contiguous range of a sequence of pairs that other runs share (the condor list:
// one first vertical with the second verticals of its strike gap; the box list: one parity pair
// with the later pairs of its month). Found from the legs alone, once per list of a registry
// generation. Per cycle a scanner takes maxima of the second pairs' terms along every sequence, so
// that its walk can tell from a run's first pair alone that nothing from some place of it on can be
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "combination/arbitrage_combination.h"

using CombinationList = std::vector<ArbitrageCombination>;

class LegRuns {
 public:
  struct Run {
    uint32_t begin = 0;  // combinations [begin, end) of the list
    uint32_t end = 0;
    uint32_t first = 0;   // entry of leg 1
    uint32_t second = 0;  // entry of leg 2
    uint32_t at = 0;      // combination begin + t has the second pair pairs()[at + t]
    uint8_t kind = 0;     // what the combinations of a run share besides their legs (see Of)
  };
  struct Pair {
    uint32_t third = 0;   // entry of leg 3
    uint32_t fourth = 0;  // entry of leg 4
  };

  LegRuns() = default;
  // The runs of a list with `count` combinations whose legs are `legs` (four entry numbers each,
  // BoardLayout::kNone for a combination to skip), with `kinds` (one per combination, if given) the
  // same along every run. A stretch with one first pair whose second pairs are not a range of one
  // sequence is left out (walked without run pruning).
  LegRuns(const uint32_t* legs, size_t count, const uint8_t* kinds = nullptr);

  // The runs of `list` with legs `legs`, as BoardLayout::LegsOf gives them. A two-leg list (the
  // verticals) is taken as pairs of the same leg twice, leg 1 fixed along a run and leg 2 ranging,
  // and its runs keep one option type (their kind).
  static std::shared_ptr<const LegRuns> Of(const CombinationList& list, const uint32_t* legs);

  // In list order, not overlapping.
  const std::vector<Run>& runs() const { return runs_; }
  // The sequences one after the other; sequence s is pairs()[starts()[s], starts()[s + 1]).
  const std::vector<Pair>& pairs() const { return pairs_; }
  const std::vector<uint32_t>& starts() const { return starts_; }

  // The index into runs() of the run that holds combination i, or runs().size() when none does.
  // `cursor` is where the last answer was: places asked through one cursor only grow (it starts
  // at 0).
  size_t RunAt(size_t i, size_t& cursor) const;

  // The place a walk goes on from at combination i: i itself unless i is in a run and
  // skip_rest(run, place of i in it) says nothing from there to the run's end can build anything,
  // then the run's end. `cursor` as for RunAt.
  template <class SkipRest>
  size_t ResumeAt(size_t i, size_t& cursor, const SkipRest& skip_rest) const {
    const size_t r = RunAt(i, cursor);
    if (r == runs_.size()) return i;
    const Run& run = runs_[r];
    return skip_rest(run, i - run.begin) ? run.end : i;
  }

  // Chains of dead runs, for one cycle's prices: `dead(run)` says that nothing of the run can be
  // built from any of its places on. Fills `after` (one per run) with, for a dead run, the first run
  // past the stretch of dead runs that follows it back to back in the list (no combination between
  // them), and for a live run the run itself. One backward pass.
  template <class Dead>
  void ChainDead(std::vector<uint32_t>& after, const Dead& dead) const {
    const size_t n = runs_.size();
    after.resize(n);
    for (size_t r = n; r-- > 0;) {
      const Run& run = runs_[r];
      if (!dead(run)) {
        after[r] = static_cast<uint32_t>(r);
      } else if (r + 1 < n && runs_[r + 1].begin == run.end) {
        after[r] = after[r + 1];  // the next run right after this one: its chain (none when it is live)
      } else {
        after[r] = static_cast<uint32_t>(r + 1);
      }
    }
  }

  // As ResumeAt above, with `after` as ChainDead made it: at a dead run, straight past its chain
  // (the end of the chain's last run), else skip_rest as above.
  template <class SkipRest>
  size_t ResumeAt(size_t i, size_t& cursor, const std::vector<uint32_t>& after, const SkipRest& skip_rest) const {
    const size_t r = RunAt(i, cursor);
    if (r == runs_.size()) return i;
    const size_t past = after[r];
    if (past != r) {
      // Every run before `past` ends at or before the answer: the cursor may start there.
      cursor = past;
      return runs_[past - 1].end;
    }
    const Run& run = runs_[r];
    return skip_rest(run, i - run.begin) ? run.end : i;
  }

 private:
  std::vector<Run> runs_;
  std::vector<Pair> pairs_;
  std::vector<uint32_t> starts_;
};
