// Test double of the host's log path: a root interface answering "cloud.dlog", a log service that
// records every line, and a process context. Installing it fills the root and the process context
// of the process's HostServices.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/host_services.h"
#include "plugin/host_interfaces/log_service.h"

// Only one instance may be installed at a time: the destructor clears both process-wide pointers
// without checking whose they are, so an older host destroyed late would uninstall a newer one.
class FakeLogHost : public IKnown {
 public:
  struct Line {
    int level;
    std::string text;
    int context;
  };

  FakeLogHost() {
    ProcessHostServices().root = this;
    ProcessHostServices().process_context = &context_;
  }
  ~FakeLogHost() override {
    ProcessHostServices().root = nullptr;
    ProcessHostServices().process_context = nullptr;
  }
  FakeLogHost(const FakeLogHost&) = delete;
  FakeLogHost& operator=(const FakeLogHost&) = delete;

  int QueryInterface(const char* name, IKnown** out) override {
    *out = nullptr;
    if (!offer_service_ || std::strcmp(name, kLogServiceName) != 0) return -1;
    *out = &service_;
    return 0;
  }
  // Reference counts are ignored; the test's scope decides how long the host lives.
  int AddRef() override { return 1; }
  int Release() override { return 1; }

  // Answers a copy taken under the lock, so a test can walk it while other threads still write.
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Write throws for every level below `level` (5: for all levels).
  void ThrowOnWriteBelow(int level) { throw_below_ = level; }
  void OfferService(bool offer) { offer_service_ = offer; }
  // Messages created and not yet released; 0 after a write shows the writer gave its message back,
  // on failing paths too.
  int live_messages() const { return live_messages_; }

 private:
  struct Message : ILogMessage {
    explicit Message(FakeLogHost* h) : host(h) { ++host->live_messages_; }
    void SetText(const char* t) override { text = t; }
    void SetContextValue(int v) override { context = v; }
    // The message deletes itself, so the caller must not touch it after this.
    int Release() override {
      --host->live_messages_;
      delete this;
      return 0;
    }
    FakeLogHost* host;
    std::string text;
    int context = 0;
  };

  struct Service : ILogService {
    explicit Service(FakeLogHost* h) : host(h) {}
    int QueryInterface(const char*, IKnown** out) override {
      *out = nullptr;
      return -1;
    }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    ILogMessage* NewMessage() override { return new Message(host); }
    int Write(int, int level, ILogMessage* message) override {
      // Throws before anything is recorded. Levels start at 0, so the default of 0 lets them all
      // pass; 4 lets only level 4 through.
      if (level < host->throw_below_) throw std::runtime_error("log service down");
      // Holds because NewMessage above makes nothing but Message objects.
      auto* m = static_cast<Message*>(message);
      std::lock_guard<std::mutex> lock(host->mutex_);
      host->lines_.push_back({level, m->text, m->context});
      return 0;
    }
    FakeLogHost* host;
  };

  struct Context : IProcessContext {
    int QueryInterface(const char*, IKnown** out) override {
      *out = nullptr;
      return -1;
    }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    // A fixed number the tests look for in Line::context.
    int GetIdentifier() override { return 42; }
  };

  Service service_{this};
  Context context_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  // Atomic because a test may change these while writer threads read them.
  std::atomic<int> throw_below_{0};
  std::atomic<bool> offer_service_{true};
  std::atomic<int> live_messages_{0};
};
