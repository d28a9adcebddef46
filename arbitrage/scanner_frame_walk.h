// The walk of the scanner frame (included by scanner_frame.h).
#pragma once

#include "port/clock.h"

namespace scanner_frame {

template <class Visit>
void Walk(const CombinationList& list, const ScanContext& ctx, char strategy, const char* start_line,
          const char* end_format, Visit&& visit) {
  const uint32_t start = port::TickCountMs();
  if (ctx.debug) qzWriteDebug(ctx.log, "%s", start_line);
  const BoardSnapshot::Entry* entries[4] = {};
  {
    // Flushed when the walk ends, also when it was told to stop.
    OpportunityStore::Lane lane(ctx.store, 0);
    struct Attach {
      const ScanContext& ctx;
      ~Attach() { ctx.lane = nullptr; }
    } attach{ctx};
    ctx.lane = &lane;
    SlotCache& cache = SlotCacheOf(strategy);
    std::lock_guard<std::mutex> cache_lock(cache.mutex);
    cache.slots.resize(list.size() * 4, UINT32_MAX);
    uint32_t* slots = cache.slots.data();
    for (const ArbitrageCombination& combination : list) {
      if (ctx.stop.load(std::memory_order_relaxed)) break;
      RunHook(strategy);
      const bool quoted = EntriesOf(combination, ctx.snapshot, entries, slots);
      slots += 4;
      if (quoted) visit(combination, entries);
    }
  }
  if (ctx.debug) {
    qzWriteDebug(ctx.log, end_format, static_cast<int>((port::TickCountMs() - start) / 1000));
  }
}

}  // namespace scanner_frame
