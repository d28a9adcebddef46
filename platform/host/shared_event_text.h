// Push event texts shared by the streams of one request: a thousand screens on ten requests get
// the same reply at each push, and its Reply JSON text (tens of kilobytes on a full board) is
// written once and handed to every stream, instead of being built and queued once per stream.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/http_message.h"
#include "port/mutex.h"

namespace arbihost {

class SharedEventTexts {
 public:
  // What the streams of one request share: the newest reply's pack and its event text.
  class Slot {
   public:
    // The event text of the reply whose pack is `pack`: the kept one when `pack` is the same bytes
    // as the last reply's, else `make()`'s (kept from now on). An empty `pack` (a reply not read
    // from a pack) is never shared. Pushes of other requests never wait on this one.
    EventText TextFor(std::string_view pack, const std::function<std::string()>& make);

   private:
    port::Mutex mutex_;
    std::string pack_ ARBI_GUARDED_BY(mutex_);
    EventText text_ ARBI_GUARDED_BY(mutex_);
  };

  SharedEventTexts() = default;
  SharedEventTexts(const SharedEventTexts&) = delete;
  SharedEventTexts& operator=(const SharedEventTexts&) = delete;

  // The slot of `key` (streams of equal keys get the same one); it lives as long as a stream holds it.
  std::shared_ptr<Slot> SlotFor(const std::string& key);
  // Keys with a slot still held (for tests and metrics).
  std::size_t slot_count();

 private:
  port::Mutex mutex_;
  std::map<std::string, std::weak_ptr<Slot>, std::less<>> slots_ ARBI_GUARDED_BY(mutex_);
};

}  // namespace arbihost
