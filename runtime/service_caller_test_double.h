// Test doubles for calls to host services: a call context whose SendBizMsg hands the request to a
// test function, host messages with numbered items, and a root that records log lines.
// Header-only; used by the service caller and risk index tests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pack/pack_service.h"
#include "runtime/host_services.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/log_service.h"

namespace arbi::testing {

// The number and the bytes are separate slots, so setting one leaves the other alone. An item that
// was never set reads as 0 and as null bytes of length 0.
class FakeItem final : public IMessageItem {
 public:
  void SetInt(int value) override { value_ = value; }
  void SetRawData(const void* data, int length) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Null data or a length of zero or less gives an empty range, which clears earlier bytes.
    // Adding 0 to a null pointer is valid in C++.
    raw_.assign(bytes, bytes + (data != nullptr && length > 0 ? length : 0));
    has_raw_ = data != nullptr;
  }
  int GetInt() override { return value_; }
  // The pointer leads into the item's own storage: it holds until the item is set again or its
  // message is released.
  const void* GetRawData(int* length) override {
    *length = has_raw_ ? static_cast<int>(raw_.size()) : 0;
    return has_raw_ ? raw_.data() : nullptr;
  }
  const std::vector<unsigned char>& raw() const { return raw_; }
  ~FakeItem() override = default;

 private:
  int value_ = 0;
  bool has_raw_ = false;
  std::vector<unsigned char> raw_;
};

// Has a single owner and no reference count: the first Release deletes it. The private destructor
// rules out stack objects, which Release could not delete.
class FakeMessage final : public IMessage {
 public:
  // Messages created and not yet released, over all tests of the process. A call that leaks or
  // loses one shows up as a difference before and after.
  static std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
  }
  FakeMessage() { ++Live(); }
  // Creates the item on first use, so the result is never null, and has_item is true from then on,
  // even after a mere read. Map nodes do not move, so earlier item pointers stay valid as others
  // are added.
  IMessageItem* GetItem(int number) override { return &items_[number]; }
  FakeItem& item(int number) { return items_[number]; }
  bool has_item(int number) const { return items_.count(number) != 0; }
  int Release() override {
    --Live();
    delete this;
    return 0;
  }

 private:
  ~FakeMessage() override = default;
  std::map<int, FakeItem> items_;
};

class FakeMessageFactory final : public IMessageFactory {
 public:
  IMessage* GetMessage() override { return enabled ? new FakeMessage() : nullptr; }
  // Set to false to make GetMessage return null and drive a caller down its no-message path.
  bool enabled = true;
};

// Builds an answer message: item 7 the return code, item 8 the bytes (absent when `pack` is null).
inline IMessage* MakeAnswer(int return_code, const std::vector<unsigned char>* pack) {
  // The receiver of the answer owns it and must release it. The bytes are copied in, so `pack` may
  // be a local of the hook.
  auto* answer = new FakeMessage();
  answer->item(7).SetInt(return_code);
  if (pack != nullptr) answer->item(8).SetRawData(pack->data(), static_cast<int>(pack->size()));
  return answer;
}

// A service body: reads the request's result set, fills `reply` (BeginPack..EndPack), answers the
// return code.
using ServiceBody = std::function<int(UnpackerInterface* request, PackerInterface* reply)>;

// AddRef and Release count nothing: the test owns the context and must keep it alive during the
// calls made through it.
class FakeCallContext final : public ICallContext {
 public:
  using SendHook = std::function<int(FakeMessage& request, IMessage** answer)>;

  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  IPackService* GetPackService() override { return pack_service; }
  IMessageFactory* GetMessageFactory() override { return &factory; }
  int SendBizMsg(IMessage* request, IMessage** answer, int timeout_ms) override {
    last_timeout_ms = timeout_ms;
    // Counted before the hook runs, so failed sends count as well.
    ++sends;
    *answer = nullptr;
    // Without a hook each send fails with -1. The cast relies on the request coming from this
    // context's own factory.
    return on_send ? on_send(*static_cast<FakeMessage*>(request), answer) : -1;
  }
  IPublisher* GetPublisher() override { return nullptr; }

  // Routes every send to `body` as the host would: unpack item 8, run, answer code and reply pack.
  void Serve(ServiceBody body) {
    // Keeps a copy of `body` but a plain pointer to the context, whose pack_service is looked up
    // at each send.
    on_send = [this, body](FakeMessage& request, IMessage** answer) {
      int length = 0;
      const void* bytes = request.item(8).GetRawData(&length);
      UnpackerInterface* in = pack_service->GetUnPacker(bytes, length);
      PackerInterface* reply = pack_service->GetPacker(2);
      // `in` is passed on unchecked and can be null, so a body must cope with a request that did
      // not open.
      const int code = body(in, reply);
      // Copied before the release below, since the buffer belongs to `reply`.
      std::vector<unsigned char> out(static_cast<const unsigned char*>(reply->GetPackBuf()),
                                     static_cast<const unsigned char*>(reply->GetPackBuf()) + reply->GetPackLen());
      reply->Release();
      if (in != nullptr) in->Release();
      *answer = MakeAnswer(code, &out);
      // The send itself always succeeds; a body reports failure through its code. Returning 2001
      // makes CallService return 2001, while returning 1 makes it return kServiceCannotForward.
      return kSendOk;
    };
  }

  IPackService* pack_service = &arbi::pack::SharedPackService();
  FakeMessageFactory factory;
  SendHook on_send;
  std::atomic<int> sends{0};
  int last_timeout_ms = 0;
};

// A root interface with a log service that records every line, installed into the plug-in's
// bindings for the life of the object.
class RecordingRoot final : public IKnown {
 public:
  struct Line {
    int level;
    std::string text;
  };

  // Registers its own address in process-wide state, which is why copying is deleted. One instance
  // at a time is assumed: a second one would take over the bindings.
  RecordingRoot() {
    ProcessHostServices().root = this;
    ProcessHostServices().process_context = &process_;
  }
  ~RecordingRoot() override {
    // Clears the binding and does not restore an earlier one, so after a nested instance ends the
    // outer one no longer receives lines.
    ProcessHostServices().root = nullptr;
    ProcessHostServices().process_context = nullptr;
  }
  RecordingRoot(const RecordingRoot&) = delete;
  RecordingRoot& operator=(const RecordingRoot&) = delete;

  // Answers for the log service alone. The log is a member and its counts are fixed, so a pointer
  // obtained here must not be used after this object ends.
  int QueryInterface(const char* name, IKnown** out) override {
    *out = std::string(name) == kLogServiceName ? static_cast<IKnown*>(&log_) : nullptr;
    return *out != nullptr ? 0 : -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }

  // Returns a copy taken under the lock, so callers can walk it while other threads keep logging.
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(log_.mutex);
    return log_.lines;
  }
  bool Has(int level, const std::string& text) {
    for (const Line& line : lines()) {
      // Both level and whole text must match; part of a line is not enough.
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

 private:
  struct Message final : ILogMessage {
    void SetText(const char* value) override { text = value; }
    void SetContextValue(int) override {}
    int Release() override {
      delete this;
      return 0;
    }
    std::string text;
  };
  struct Log final : ILogService {
    int QueryInterface(const char*, IKnown** out) override {
      *out = nullptr;
      return -1;
    }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    ILogMessage* NewMessage() override { return new Message(); }
    // Copies the text and leaves the message to its creator, who still has to release it. The lock
    // lets several threads log at once.
    int Write(int, int level, ILogMessage* message) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back({level, static_cast<Message*>(message)->text});
      return 0;
    }
    std::mutex mutex;
    std::vector<Line> lines;
  };
  struct Process final : IProcessContext {
    int QueryInterface(const char*, IKnown** out) override {
      *out = nullptr;
      return -1;
    }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    int GetIdentifier() override { return 1; }
  };
  Log log_;
  Process process_;
};

}  // namespace arbi::testing
