// Condor runs: stretches of the condor list that share their first vertical (legs 1 and 2) and whose
// second verticals (legs 3 and 4) are, in list order, a contiguous range of a sequence of pairs that
// other runs share. Found from the legs alone, once per list of a registry generation. Per cycle,
// CondorReach takes the suffix maxima of the second verticals' terms along every sequence, so that a
// walk can tell from a run's first vertical alone that no condor from some place of it on can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arbitrage/board_snapshot.h"

class CondorRuns {
 public:
  struct Run {
    uint32_t begin = 0;  // combinations [begin, end) of the list
    uint32_t end = 0;
    uint32_t first = 0;   // entry of leg 1
    uint32_t second = 0;  // entry of leg 2
    uint32_t at = 0;      // combination begin + t has the second vertical pairs()[at + t]
  };
  struct Pair {
    uint32_t third = 0;  // entry of leg 3
    uint32_t fourth = 0;  // entry of leg 4
  };

  CondorRuns() = default;
  // The runs of a condor list with `count` combinations whose legs are `legs` (four entry numbers
  // each, BoardLayout::kNone for a combination to skip). A stretch with one first vertical whose
  // second verticals are not a range of one sequence is left out (walked without run pruning).
  CondorRuns(const uint32_t* legs, size_t count);

  // In list order, not overlapping.
  const std::vector<Run>& runs() const { return runs_; }
  // The sequences one after the other; sequence s is pairs()[starts()[s], starts()[s + 1]).
  const std::vector<Pair>& pairs() const { return pairs_; }
  const std::vector<uint32_t>& starts() const { return starts_; }

 private:
  std::vector<Run> runs_;
  std::vector<Pair> pairs_;
  std::vector<uint32_t> starts_;
};

// What one cycle's prices allow of every run. Made and read on the walk's threads (read-only once
// made); a cursor per walking thread.
class CondorReach {
 public:
  // Prices and strikes this far from 0 at most keep the rounding argument of MayHoldFrom valid.
  static constexpr double kMagnitudeLimit = 1e6;
  // Safety margin of the rearranged sums (see condor_runs.cpp).
  static constexpr double kMargin = 1e-7;

  // Suffix maxima of the second verticals' terms under the snapshot's prices. Off (nothing is ruled
  // out) when `runs` is null or any of the snapshot's prices or strikes is not a number below
  // kMagnitudeLimit in size.
  void Prepare(const CondorRuns* runs, const BoardSnapshot& snapshot);
  bool on() const { return on_; }

  // The place to go on from at combination `i` of the list: i itself when the condor there may hold,
  // else the end of its run (no condor from i to there can hold). Places passed to one cursor only
  // grow; a cursor starts at 0.
  size_t ResumeAt(size_t i, size_t& cursor) const;

  // False only when neither bound can hold for any condor of `run` from its place `t` on.
  bool MayHoldFrom(const CondorRuns::Run& run, size_t t) const;

 private:
  struct Terms {
    double upper;  // B4 - A3 of a second vertical; -inf where a price is 0
    double lower;  // B3 - A4
  };
  const CondorRuns* runs_ = nullptr;
  const BoardSnapshot::Hot* hot_ = nullptr;
  const double* strikes_ = nullptr;
  bool on_ = false;
  std::vector<Terms> best_;  // per pair: the maxima from it to its sequence's end
};
