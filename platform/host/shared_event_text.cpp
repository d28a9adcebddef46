#include "platform/host/shared_event_text.h"

#include <utility>

namespace arbihost {

EventText SharedEventTexts::Slot::TextFor(std::string_view pack, const std::function<std::string()>& make) {
  if (pack.empty()) return std::make_shared<const std::string>(make());
  // Held while the text is made: the other streams of this request, pushed at the same moment with
  // the same reply, wait for this text instead of each making its own.
  port::MutexLock lock(mutex_);
  if (text_ != nullptr && pack == pack_) return text_;
  // Dropped first: at most one reply of the request is kept at a time, even while the next is made.
  text_.reset();
  pack_.clear();
  EventText text = std::make_shared<const std::string>(make());
  pack_.assign(pack);
  text_ = text;
  return text;
}

std::shared_ptr<SharedEventTexts::Slot> SharedEventTexts::SlotFor(const std::string& key) {
  port::MutexLock lock(mutex_);
  std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<Slot>& weak = slots_[key];
  std::shared_ptr<Slot> slot = weak.lock();
  if (slot == nullptr) {
    slot = std::make_shared<Slot>();
    weak = slot;
  }
  return slot;
}

std::size_t SharedEventTexts::slot_count() {
  port::MutexLock lock(mutex_);
  std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
  return slots_.size();
}

}  // namespace arbihost
