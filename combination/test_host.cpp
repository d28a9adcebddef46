/*
 * Supplies one process-wide set of host objects and directs their log output to whichever TestHost
 * is alive. A log line travels from the plug-in's writer through the root's service lookup to
 * LogService, which creates the message, and on to TestHost::Record. The objects outlive every
 * test while the recording host changes, so only one TestHost should exist at a time.
 */
#include "combination/test_host.h"

#include "platform/pack/pack_service.h"
#include "runtime/host_services.h"
#include "runtime/qz_log.h"

namespace {

// Created by NewMessage and deleted by its own Release, after which the pointer is dead.
class Message final : public ILogMessage {
 public:
  void SetText(const char* text) override { text_ = text != nullptr ? text : ""; }
  void SetContextValue(int) override {}
  int Release() override {
    delete this;
    return 0;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Without a host it accepts writes and discards them. Reference counts are constant because the
// object is static and nobody frees it.
class LogService final : public ILogService {
 public:
  explicit LogService(TestHost* host) : host_(host) {}
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  ILogMessage* NewMessage() override { return new Message; }
  int Write(int, int level, ILogMessage* message) override {
    // The cast relies on the message having come from NewMessage above.
    if (host_ != nullptr) host_->Record(level, static_cast<Message*>(message)->text());
    return 0;
  }

 private:
  TestHost* host_;
};

class Context final : public IProcessContext {
 public:
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int GetIdentifier() override { return 1; }
};

// Answers the pack and log services by name. A null or unknown name gives -1 and a null result.
class Root final : public IKnown {
 public:
  explicit Root(LogService* log) : log_(log) {}
  int QueryInterface(const char* name, IKnown** out) override {
    const std::string n = name != nullptr ? name : "";
    if (n == kPackServiceName) {
      *out = &arbi::pack::SharedPackService();
      return 0;
    }
    if (n == kLogServiceName) {
      *out = log_;
      return 0;
    }
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }

 private:
  LogService* log_;
};

// The writer caches the log service per root address, so one root lives for the whole process.
struct Objects {
  LogService log{nullptr};
  Context context;
  // Keeps the address of `log`, which is therefore declared first.
  Root root{&log};
};

Objects& Shared() {
  static Objects objects;
  return objects;
}

}  // namespace

TestHost::TestHost() {
  Objects& o = Shared();
  // Assigning into the object keeps its address, so a writer that has cached the service reaches
  // the new host.
  o.log = LogService(this);
  ProcessHostServices().root = &o.root;
  ProcessHostServices().pack_service = &arbi::pack::SharedPackService();
  ProcessHostServices().process_context = &o.context;
  CQZLog::Instance()->SetLevelForTest(0);
}

TestHost::~TestHost() {
  ProcessHostServices().root = nullptr;
  ProcessHostServices().pack_service = nullptr;
  ProcessHostServices().process_context = nullptr;
  // Lines written between two tests are dropped and do not reach a destroyed TestHost.
  Shared().log = LogService(nullptr);
}

void TestHost::Record(int level, std::string text) {
  // Needed because the refresh thread logs while the test thread reads.
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({level, std::move(text)});
}

std::vector<LoggedLine> TestHost::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers can walk the lines while others are being added.
  return lines_;
}

bool TestHost::Logged(int level, const std::string& text) const {
  // Takes no lock here: Lines() locks the mutex itself, and std::mutex cannot be locked twice by
  // one thread.
  for (const auto& line : Lines())
    if (line.level == level && line.text == text) return true;
  return false;
}

std::vector<std::string> TestHost::LinesAt(int level) const {
  std::vector<std::string> out;
  for (const auto& line : Lines())
    if (line.level == level) out.push_back(line.text);
  return out;
}

void TestHost::ClearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

IPackService* TestHost::PackService() const { return &arbi::pack::SharedPackService(); }
