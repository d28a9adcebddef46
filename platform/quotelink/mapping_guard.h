// Reading a shared file mapping that another process may shrink under us. Touching a page past the
// file's new end raises SIGBUS; inside GuardedRead that fault ends the read (answer false) instead
// of the process. Faults outside a guarded read go to the handler that was there before.
#pragma once

namespace quotelink {

// Runs fn(arg) on the calling thread; false when it touched mapped memory that is no longer backed
// by the file. fn must not allocate, lock or keep state across the call (it may be cut short).
bool GuardedRead(void (*fn)(void*), void* arg);

// Lambda form for short reads of the mapping.
template <typename F>
bool GuardedRead(F&& f) {
  return GuardedRead([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace quotelink
