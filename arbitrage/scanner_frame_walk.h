// The walk of the scanner frame (included by scanner_frame.h).
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

#include "port/clock.h"

namespace scanner_frame {

// Lists at least this long are shared with a helper thread by the visits that take their context.
inline constexpr size_t kShareFrom = 32768;

// Visits list[begin, end) with inserts through a lane of part `part` attached to `ctx`.
template <class Visit>
void WalkPart(const CombinationList& list, size_t begin, size_t end, const ScanContext& ctx, char strategy, int part,
              uint32_t* slots, Visit& visit) {
  OpportunityStore::Lane lane(ctx.store, part);  // flushed when the part ends, also when told to stop
  struct Attach {
    const ScanContext& ctx;
    ~Attach() { ctx.lane = nullptr; }
  } attach{ctx};
  ctx.lane = &lane;
  const BoardSnapshot::Entry* entries[4] = {};
  for (size_t i = begin; i < end; ++i) {
    if (ctx.stop.load(std::memory_order_relaxed)) break;
    RunHook(strategy);
    if (!EntriesOf(list[i], ctx.snapshot, entries, slots + 4 * i)) continue;
    if constexpr (std::is_invocable_v<Visit&, const ArbitrageCombination&, const BoardSnapshot::Entry* const*,
                                      const ScanContext&>) {
      visit(list[i], entries, ctx);
    } else {
      visit(list[i], entries);
    }
  }
}

template <class Visit>
void Walk(const CombinationList& list, const ScanContext& ctx, char strategy, const char* start_line,
          const char* end_format, Visit&& visit) {
  const uint32_t start = port::TickCountMs();
  if (ctx.debug) qzWriteDebug(ctx.log, "%s", start_line);
  {
    SlotCache& cache = SlotCacheOf(strategy);
    std::lock_guard<std::mutex> cache_lock(cache.mutex);
    cache.slots.resize(list.size() * 4, UINT32_MAX);
    uint32_t* slots = cache.slots.data();
    // The second half of a long list goes to a helper thread with its own context and lane (its
    // places rank after equal ones of the first half), at every log level.
    size_t half = list.size();
    constexpr bool kTakesContext = std::is_invocable_v<Visit&, const ArbitrageCombination&,
                                                       const BoardSnapshot::Entry* const*, const ScanContext&>;
    if (kTakesContext && WalkSharing() && list.size() >= kShareFrom) half = list.size() / 2;
    ScanContext helper_ctx = ctx;
    std::exception_ptr helper_error;
    std::thread helper;
    if (half < list.size()) {
      try {
        helper = std::thread([&] {
          try {
            WalkPart(list, half, list.size(), helper_ctx, strategy, 1, slots, visit);
          } catch (...) {
            helper_error = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        half = list.size();  // no helper: this thread walks it all
      }
    }
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{helper};
    WalkPart(list, 0, half, ctx, strategy, 0, slots, visit);
    if (helper.joinable()) helper.join();
    if (helper_error) std::rethrow_exception(helper_error);
  }
  if (ctx.debug) {
    qzWriteDebug(ctx.log, end_format, static_cast<int>((port::TickCountMs() - start) / 1000));
  }
}

}  // namespace scanner_frame
