// The walk of the scanner frame (included by scanner_frame.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "arbitrage/scratch_pool.h"
#include "port/clock.h"
#include "port/worker_pool.h"

namespace scanner_frame {

// Lists at least this long are shared with a helper thread by the visits that take their context.
inline constexpr size_t kShareFrom = 32768;

// A pre-test may also rule out stretches of the list at once: with a member type Cursor and
// `size_t ResumeAt(size_t i, Cursor&, const ScanContext& part) const`, it answers the place to go on
// from at combination i (i itself: test and visit i as usual), knowing the walk part's context (its
// lane). Each walking thread has its own cursor, value-initialised, and hands it places that only
// grow.
template <class Pretest>
concept SkipsStretches =
    requires(const Pretest& p, typename Pretest::Cursor& cursor, size_t i, const ScanContext& part) {
      { p.ResumeAt(i, cursor, part) } -> std::convertible_to<size_t>;
    };
template <class Pretest>
struct CursorOf {
  using type = int;
};
template <SkipsStretches Pretest>
struct CursorOf<Pretest> {
  using type = typename Pretest::Cursor;
};

// A pre-test may also name what a combination offers: with `int Offers(const HotLegs&, Yields out[2])
// const` answering the yields of each bound that holds on the packed legs (at most two), found by the
// very function the visit decides with, over the same values. A combination it answers none for
// builds nothing and writes nothing, and every opportunity its visit offers the lane is at one of the
// answered yields. It is asked only about combinations the pre-test lets through, unless OffersAlone.
template <class Pretest>
concept NamesOffers = requires(const Pretest& p, const HotLegs& x, Yields* out) {
  { p.Offers(x, out) } -> std::convertible_to<int>;
};

// A pre-test whose Offers asks what it asks (`static constexpr bool kOffersAlone = true`): a walk that
// gathers holders then asks Offers alone.
template <class Pretest>
concept OffersAlone = requires { requires Pretest::kOffersAlone; };

// One combination's packed legs, with everything a pre-test or Offers may read.
inline HotLegs PackedLegs(const BoardSnapshot& snapshot, const uint32_t* legs, const ArbitrageCombination* c) {
  return HotLegs{snapshot.hot(), snapshot.strikes(), legs, c, snapshot.multipliers(), snapshot.stock_hot()};
}

// True when each of the first `count` legs has an entry (the pre-tests read all of them).
inline bool Numbered(const uint32_t* l, int count) {
  constexpr uint32_t kNone = BoardLayout::kNone;
  switch (count) {
    case 1: return l[0] != kNone;
    case 2: return (l[0] != kNone) & (l[1] != kNone);
    case 3: return (l[0] != kNone) & (l[1] != kNone) & (l[2] != kNone);
    default: return (l[0] != kNone) & (l[1] != kNone) & (l[2] != kNone) & (l[3] != kNone);
  }
}

template <class Visit>
inline constexpr bool kVisitTakesContext =
    std::is_invocable_v<Visit&, const ArbitrageCombination&, const BoardSnapshot::Entry* const*, const ScanContext&>;

template <class Visit>
void VisitOne(Visit& visit, const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e,
              const ScanContext& ctx) {
  if constexpr (kVisitTakesContext<Visit>) {
    visit(c, e, ctx);
  } else {
    visit(c, e);
  }
}

// A lane of part `part` of the context's store, attached to the context while it lives; flushed when
// the walk part ends, also when told to stop.
class AttachedLane {
 public:
  AttachedLane(const ScanContext& ctx, int part) : lane_(ctx.store, part), ctx_(ctx) { ctx.lane = &lane_; }
  ~AttachedLane() { ctx_.lane = nullptr; }
  AttachedLane(const AttachedLane&) = delete;
  AttachedLane& operator=(const AttachedLane&) = delete;

 private:
  OpportunityStore::Lane lane_;
  const ScanContext& ctx_;
};

// Combinations a candidate pass takes at once; the stop flag is read once per stretch of them.
inline constexpr size_t kStretch = 512;

// The combinations of list[first, last) the walk comes to (those `only` marks) that have their first
// leg and that the pre-test (when on) lets through, into `out`; answers how many. With the test hook
// (kHooked) it is called before each, after a read of the stop flag that ends the stretch early
// (`stopped`) once the flag is set.
template <bool kHooked, class Pretest>
size_t Collect(const CombinationList& list, size_t first, size_t last, const ScanContext& ctx, char strategy,
               int count, void (*hook)(char), const uint32_t* legs, bool pretests, const Pretest& pretest,
               uint32_t* out, bool* stopped) {
  const BoardSnapshot& snapshot = ctx.snapshot;
  const uint8_t* only = ctx.only != nullptr ? ctx.only->data() : nullptr;
  size_t n = 0;
  for (size_t i = first; i < last; ++i) {
    if (only != nullptr && only[i] == 0) continue;
    if constexpr (kHooked) {
      if (ctx.stop.load(std::memory_order_relaxed)) {
        *stopped = true;
        break;
      }
      hook(strategy);
    }
    const uint32_t* l = legs + 4 * i;
    if (!Numbered(l, count)) continue;  // no entry to visit
    // Stored always, counted when it passes: no branch on what the prices say.
    const bool pass = !pretests || pretest(PackedLegs(snapshot, l, &list[i]));
    out[n] = static_cast<uint32_t>(i);
    n += pass ? 1 : 0;
  }
  return n;
}

// A combination the pre-test names offers for, with the best of them (lexicographic in low then high
// yield; one with a NaN yield counts as the best there is, so that it is never passed over).
struct Holder {
  uint32_t i;
  Yields best;
};
// A candidate walk's buffers: the holders in list order and the best of them. Taken from a pool
// shared by every thread that walks and given back with their room, so that a walk allocates nothing
// once they have grown to a list's holders, and a thousand subscription threads do not keep one each.
struct HolderBuffers {
  std::vector<Holder> holders;
  std::vector<Holder> best;
};
inline ScratchPool<HolderBuffers>& HolderBufferPool() {
  static ScratchPool<HolderBuffers>* const pool = new ScratchPool<HolderBuffers>();  // walks may run at exit
  return *pool;
}
inline bool Better(const Yields& a, const Yields& b) { return a.low > b.low || (a.low == b.low && a.high > b.high); }
inline Yields BestOf(const Yields* y, int n) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Yields best{-kInf, -kInf};
  for (int k = 0; k < n; ++k) {
    if (std::isnan(y[k].low) || std::isnan(y[k].high)) return Yields{kInf, kInf};
    if (Better(y[k], best)) best = y[k];
  }
  return best;
}

// Why the walk above Debug may visit only the holders whose best yields are not below a floor F:
// a lane that keeps the best N distinct places (no cutoff) ends with the best N distinct places of
// what reached its Insert, each with the first opportunity inserted there and marked as shadowing
// when an equal one came later (an evicted place never returns: N better distinct ones stay). If N
// opportunities at distinct places with yields not below F are certain to be offered (their bounds
// hold, their open amount passes, no NaN: none of that depends on the lane), the lane's final worst
// place has yields not below F: those N reach Insert, or one is turned away, and only by a full lane
// whose worst place is already better, which only rises. An offer whose yields are below F is then
// below every place kept at the end and equal to none: leaving it out (or anything the lane would
// have let in only for lack of it, which is below that worst place too) changes no kept place, no
// first opportunity at one, no shadow mark and the order of their insertions. Above Debug a visit
// writes no line, so nothing else changes either.
// F is found by visiting the holders of the best yields into a scratch lane of the same bound: the
// N-th place it ends with (its places are certain offers of the real walk), or none when it does
// not fill, which then visits every holder.
template <class Visit>
bool OfferFloor(const std::vector<Holder>& holders, std::vector<Holder>& top, const CombinationList& list,
                const ScanContext& ctx, const uint32_t* legs, int count, Visit& visit, Yields* floor) {
  const int64_t places = ctx.store.per_strategy();
  if (static_cast<int64_t>(holders.size()) <= places) return false;
  const BoardSnapshot::Entry* data = ctx.snapshot.entries();
  const BoardSnapshot::Entry* entries[4] = {};
  for (size_t take = static_cast<size_t>(places);; take *= 2) {
    take = std::min(take, holders.size());
    top.resize(take);
    std::partial_sort_copy(holders.begin(), holders.end(), top.begin(), top.end(),
                           [](const Holder& a, const Holder& b) { return Better(a.best, b.best); });
    OpportunityStore scratch(places);
    {
      ScanContext scratch_ctx{ctx.params, ctx.snapshot, scratch, ctx.stop, ctx.log, false};
      OpportunityStore::Lane lane(scratch, 0);
      scratch_ctx.lane = &lane;
      for (size_t k = 0; k < take; ++k) {
        const uint32_t i = top[k].i;
        if (!EntriesOf(legs + 4 * i, count, data, entries)) continue;
        scratch_ctx.combination = i;
        visit(list[i], entries, scratch_ctx);
      }
    }
    const std::vector<OpportunityStore::Head> heads = scratch.WalkOrder(places);
    if (static_cast<int64_t>(heads.size()) >= places) {
      const OpportunityStore::Key& worst = *heads[static_cast<size_t>(places - 1)].key;
      *floor = Yields{worst.low_yield, worst.high_yield};
      return true;
    }
    if (take == holders.size()) return false;
  }
}

// The walk of a pre-test that rules out single combinations: a tight pass over each stretch of the
// packed legs and prices collects what may hold, then only those are visited, in list order. Above
// Debug, with a pre-test that names offers and a lane bound without cutoff, the holders are first
// gathered with their yields and only those that can still take a kept place are visited
// (OfferFloor).
template <class Visit, class Pretest>
void WalkCandidates(const CombinationList& list, size_t begin, size_t end, const ScanContext& ctx, char strategy,
                    int part, const uint32_t* legs, Visit& visit, const Pretest& pretest) {
  const AttachedLane lane(ctx, part);
  const BoardSnapshot::Entry* entries[4] = {};
  const BoardSnapshot::Entry* data = ctx.snapshot.entries();
  const int count = LegCountOf(strategy);
  const bool pretests = !std::is_same_v<Pretest, VisitAll> && Pretests();
  bool preselect = false;
  if constexpr (NamesOffers<Pretest> && kVisitTakesContext<Visit>) {
    const int64_t places = ctx.store.per_strategy();
    preselect = pretests && !ctx.debug && places > 0 && places != INT64_MAX && !ctx.store.has_cutoff();
  }
  void (*hook)(char) = ScanHook();
  void (*on_visit)(char) = VisitHook();
  const ScratchPool<HolderBuffers>::Lease buffers = HolderBufferPool().Take();
  std::vector<Holder>& holders = buffers->holders;
  holders.clear();
  uint32_t stretch[kStretch];
  bool stopped = false;
  for (size_t first = begin; first < end && !stopped; first += kStretch) {
    const size_t last = std::min(end, first + kStretch);
    if (ctx.stop.load(std::memory_order_relaxed)) return;
    // Gathering holders, Offers alone may be the test, when the pre-test would ask nearly the same.
    const bool filter = pretests && !(preselect && OffersAlone<Pretest>);
    const size_t n = hook != nullptr
                         ? Collect<true>(list, first, last, ctx, strategy, count, hook, legs, filter, pretest, stretch,
                                         &stopped)
                         : Collect<false>(list, first, last, ctx, strategy, count, hook, legs, filter, pretest,
                                          stretch, &stopped);
    if constexpr (NamesOffers<Pretest>) {
      if (preselect) {
        HotLegs x = PackedLegs(ctx.snapshot, nullptr, nullptr);
        for (size_t k = 0; k < n; ++k) {
          const uint32_t i = stretch[k];
          x.legs = legs + 4 * i;
          x.combination = &list[i];
          Yields offers[2];
          const int m = pretest.Offers(x, offers);
          if (m > 0) holders.push_back(Holder{i, BestOf(offers, m)});
        }
        continue;
      }
    }
    for (size_t k = 0; k < n; ++k) {
      const uint32_t i = stretch[k];
      if (!EntriesOf(legs + 4 * i, count, data, entries)) continue;
      if (ctx.stop.load(std::memory_order_relaxed)) return;
      if (on_visit != nullptr) on_visit(strategy);
      ctx.combination = i;
      VisitOne(visit, list[i], entries, ctx);
    }
  }
  if (stopped || !preselect) return;
  if constexpr (NamesOffers<Pretest> && kVisitTakesContext<Visit>) {
    Yields floor{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    OfferFloor(holders, buffers->best, list, ctx, legs, count, visit, &floor);
    for (const Holder& h : holders) {
      if (Better(floor, h.best)) continue;  // below the floor: every offer of it is
      if (ctx.stop.load(std::memory_order_relaxed)) return;
      if (!EntriesOf(legs + 4 * h.i, count, data, entries)) continue;
      if (on_visit != nullptr) on_visit(strategy);
      ctx.combination = h.i;
      visit(list[h.i], entries, ctx);
    }
  }
}

// Visits list[begin, end) with inserts through a lane of part `part` attached to `ctx`.
template <class Visit, class Pretest>
void WalkPart(const CombinationList& list, size_t begin, size_t end, const ScanContext& ctx, char strategy, int part,
              const uint32_t* legs, Visit& visit, const Pretest& pretest) {
  if constexpr (!SkipsStretches<Pretest>) {
    WalkCandidates(list, begin, end, ctx, strategy, part, legs, visit, pretest);
    return;
  }
  const AttachedLane lane(ctx, part);
  const BoardSnapshot::Entry* entries[4] = {};
  const BoardSnapshot::Entry* data = ctx.snapshot.entries();
  const int count = LegCountOf(strategy);
  const BoardSnapshot::Hot* hot = ctx.snapshot.hot();
  const double* strikes = ctx.snapshot.strikes();
  const bool pretests = !std::is_same_v<Pretest, VisitAll> && Pretests();
  [[maybe_unused]] typename CursorOf<Pretest>::type cursor{};
  for (size_t i = begin; i < end; ++i) {
    if (ctx.stop.load(std::memory_order_relaxed)) break;
    if (ctx.only != nullptr && (*ctx.only)[i] == 0) {
      // A sparse filter: straight to its next marked combination.
      const void* next = std::memchr(ctx.only->data() + i, 1, end - i);
      if (next == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(next) - ctx.only->data());
    }
    RunHook(strategy);
    ctx.combination = static_cast<uint32_t>(i);
    if constexpr (SkipsStretches<Pretest>) {
      if (pretests) {
        const size_t resume = pretest.ResumeAt(i, cursor, ctx);
        if (resume > i) {
          i = std::min<size_t>(resume, end) - 1;
          continue;
        }
      }
    }
    if constexpr (!std::is_same_v<Pretest, VisitAll>) {
      if (pretests && (legs[4 * i] == BoardLayout::kNone || !pretest(HotLegs{hot, strikes, legs + 4 * i, &list[i]})))
        continue;
    }
    if (!EntriesOf(legs + 4 * i, count, data, entries)) continue;
    if constexpr (std::is_invocable_v<Visit&, const ArbitrageCombination&, const BoardSnapshot::Entry* const*,
                                      const ScanContext&>) {
      visit(list[i], entries, ctx);
    } else {
      visit(list[i], entries);
    }
  }
}

template <class Visit, class Pretest>
void Walk(const CombinationList& list, const ScanContext& ctx, char strategy, const char* start_line,
          const char* end_format, Visit&& visit, Pretest pretest) {
  // The clock is read only for the Debug line that shows it.
  const uint32_t start = ctx.debug ? port::TickCountMs() : 0;
  if (ctx.debug) qzWriteDebug(ctx.log, "%s", start_line);
  {
    // Each combination's legs as entry numbers (made once per registry generation).
    const uint32_t* legs = ctx.snapshot.LegsOf(StrategyIndexOf(strategy), list);
    // The second half of a long list goes to a helper thread with its own context and lane (its
    // places rank after equal ones of the first half), at every log level.
    size_t half = list.size();
    constexpr bool kTakesContext = std::is_invocable_v<Visit&, const ArbitrageCombination&,
                                                       const BoardSnapshot::Entry* const*, const ScanContext&>;
    if (kTakesContext && WalkSharing() && list.size() >= kShareFrom) half = list.size() / 2;
    ScanContext helper_ctx = ctx;
    // The helper is a job of the scan pool; if no pool thread has taken it by the time this thread
    // is done with its half, this thread walks that half too.
    port::WorkerPool::JobPtr helper;
    if (half < list.size()) {
      helper = port::ScanPool().Submit(
          [&] { WalkPart(list, half, list.size(), helper_ctx, strategy, 1, legs, visit, pretest); });
      if (helper == nullptr) half = list.size();  // no pool thread: this thread walks it all
    }
    const port::WorkerPool::FinishOnExit join(helper);
    WalkPart(list, 0, half, ctx, strategy, 0, legs, visit, pretest);
    if (helper != nullptr) {
      helper->RunOrWait();
      if (std::exception_ptr error = helper->error()) std::rethrow_exception(error);
    }
  }
  if (ctx.debug) {
    qzWriteDebug(ctx.log, end_format, static_cast<int>((port::TickCountMs() - start) / 1000));
  }
}

}  // namespace scanner_frame
