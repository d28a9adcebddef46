/*
 * Stores each item as an int or as bytes, with a kind that decides which getter answers, and
 * copies messages item by item.
 */
#include "platform/host/host_message.h"

namespace hostkit {

void HostMessage::Item::SetRawData(const void* data, int length) {
  kind_ = kRaw;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (bytes == nullptr || length <= 0) {
    raw_.clear();
  } else {
    raw_.assign(bytes, bytes + length);
  }
}

const void* HostMessage::Item::GetRawData(int* length) {
  if (kind_ != kRaw || raw_.empty()) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<int>(raw_.size());
  // Points into the item's own vector, so it holds only until SetRawData or CopyFrom changes the
  // item or the message is destroyed.
  return raw_.data();
}

IMessageItem* HostMessage::GetItem(int number) {
  if (number < 0 || number >= kMessageItems) return nullptr;
  return &items_[static_cast<std::size_t>(number)];
}

int HostMessage::Release() {
  return references_.Release([this] { delete this; });
}

HostMessage* HostMessage::Clone() const {
  auto* copy = new HostMessage();
  copy->CopyFrom(*this);
  return copy;
}

// Only the item contents are copied; the reference count of this message stays as it is.
void HostMessage::CopyFrom(const HostMessage& other) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i].kind_ = other.items_[i].kind_;
    items_[i].int_ = other.items_[i].int_;
    items_[i].raw_ = other.items_[i].raw_;
  }
}

}  // namespace hostkit
