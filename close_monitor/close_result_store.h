// CloseResultStore: the per-instance results of one close-monitor request, ordered by instance id.
// Workers merge finished results under the store's lock; once the store is sealed (the request has
// stopped waiting), late merges are refused so a slow worker never writes into a store being packed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "port/mutex.h"

#include "close_monitor/close_profit.h"

class CloseResultStore {
 public:
  using Entries = std::map<int32_t, InstanceCloseResult>;

  // Adds the instances of one worker. False, and nothing added, once the store is sealed.
  bool Merge(Entries&& results);

  // Refuses every later Merge and hands out the entries gathered so far (ascending instance id).
  const Entries& Seal();

  // Records that one worker's query failed, with the database's text (the first failure is kept).
  // Ignored once the store is sealed.
  void Fail(const std::string& text);
  // True, with *text, when a worker's query failed before the store was sealed.
  bool Failed(std::string* text);

  void Clear();

 private:
  port::Mutex mutex_;
  bool sealed_ ARBI_GUARDED_BY(mutex_) = false;
  Entries entries_ ARBI_GUARDED_BY(mutex_);  // until sealed; then read-only for the packer
  bool failed_ ARBI_GUARDED_BY(mutex_) = false;
  std::string failure_ ARBI_GUARDED_BY(mutex_);
};
