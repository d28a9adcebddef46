// HostMessage: the host's message of numbered items (int or raw bytes), and the factory that
// makes them. A message is made with one reference; Release destroys it at zero.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "arbi/ref_count.h"
#include "plugin/host_interfaces/call_context.h"

namespace hostkit {

inline constexpr int kMessageItems = 64;

class HostMessage final : public IMessage {
 public:
  HostMessage() = default;
  HostMessage(const HostMessage&) = delete;
  HostMessage& operator=(const HostMessage&) = delete;

  IMessageItem* GetItem(int number) override;
  int Release() override;
  int AddRef() { return references_.Add(); }

  // A new message (one reference) holding copies of this one's items.
  HostMessage* Clone() const;
  // Replaces this message's items with copies of `other`'s.
  void CopyFrom(const HostMessage& other);

 private:
  class Item final : public IMessageItem {
   public:
    void SetInt(int value) override {
      kind_ = kInt;
      int_ = value;
    }
    void SetRawData(const void* data, int length) override;
    int GetInt() override { return kind_ == kInt ? int_ : 0; }
    const void* GetRawData(int* length) override;
    ~Item() override = default;

   private:
    friend class HostMessage;
    enum Kind { kNone, kInt, kRaw } kind_ = kNone;
    int int_ = 0;
    std::vector<std::uint8_t> raw_;
  };

  ~HostMessage() override = default;
  arbi::RefCount references_{1};
  std::array<Item, kMessageItems> items_;
};

class HostMessageFactory final : public IMessageFactory {
 public:
  IMessage* GetMessage() override { return new (std::nothrow) HostMessage(); }
  ~HostMessageFactory() override = default;
};

}  // namespace hostkit
