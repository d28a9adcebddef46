// The walk of the scanner frame (included by scanner_frame.h).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <exception>
#include <type_traits>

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

// Visits list[begin, end) with inserts through a lane of part `part` attached to `ctx`.
template <class Visit, class Pretest>
void WalkPart(const CombinationList& list, size_t begin, size_t end, const ScanContext& ctx, char strategy, int part,
              const uint32_t* legs, Visit& visit, const Pretest& pretest) {
  OpportunityStore::Lane lane(ctx.store, part);  // flushed when the part ends, also when told to stop
  struct Attach {
    const ScanContext& ctx;
    ~Attach() { ctx.lane = nullptr; }
  } attach{ctx};
  ctx.lane = &lane;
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
    struct Join {
      port::WorkerPool::JobPtr& job;
      ~Join() {
        if (job == nullptr) return;
        job->RunIfQueued();
        job->Wait();
      }
    } join{helper};
    WalkPart(list, 0, half, ctx, strategy, 0, legs, visit, pretest);
    if (helper != nullptr) {
      helper->RunIfQueued();
      helper->Wait();
      if (std::exception_ptr error = helper->error()) std::rethrow_exception(error);
    }
  }
  if (ctx.debug) {
    qzWriteDebug(ctx.log, end_format, static_cast<int>((port::TickCountMs() - start) / 1000));
  }
}

}  // namespace scanner_frame
