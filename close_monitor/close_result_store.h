// CloseResultStore: the per-instance results of one close-monitor request, ordered by instance id.
// Workers merge finished results under the store's lock; once the store is sealed (the request has
// stopped waiting), late merges are refused so a slow worker never writes into a store being packed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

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
  std::mutex mutex_;
  bool sealed_ = false;  // guarded by mutex_
  Entries entries_;      // guarded by mutex_ until sealed, then read-only for the packer
  bool failed_ = false;  // guarded by mutex_
  std::string failure_;  // guarded by mutex_
};
