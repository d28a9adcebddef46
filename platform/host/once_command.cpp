/*
 * Runs one plug-in function from the command line and prints its reply as JSON. The arguments are
 * parsed and checked first, so a usage error is reported before the plug-in starts. A plain
 * function's answer is printed directly; for a subscription the command waits for the first push,
 * which the publisher callback hands over through `FirstPush`. Replies go to stdout and
 * diagnostics to stderr, and the exit code separates success, error reply, failure and misuse.
 */
#include "platform/host/once_command.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/gbk_text.h"
#include "platform/host/host_options.h"
#include "platform/host/reply_json.h"
#include "plugin/host_interfaces/subscription.h"
#include "port/command_line.h"
#include "port/int_text.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

// How long `once` waits for the first push of a subscription.
constexpr int kFirstPushTimeoutSeconds = 300;


// `strtod` alone is too lenient. The `end` test refuses "1x", `errno` refuses an overflow such as
// "1e999", and `isfinite` refuses "inf" and "nan", which it parses without error. Empty text needs
// its own test, since `end` would then already point at the terminator.
bool FiniteDouble(const std::string& text) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value);
}

// Checks the value as typed against the field's type and sets `error` only on a mismatch. Types
// without a case of their own, such as S, accept any text.
bool CheckValue(const arbi::pack::RequestField& field, std::string* error) {
  int32_t ignored = 0;
  switch (field.type) {
    case 'I':
      if (port::ParseWholeInt(field.value, &ignored)) return true;
      *error = "field '" + field.name + "': '" + field.value + "' is not a whole number (type I)";
      return false;
    case 'D':
      if (FiniteDouble(field.value)) return true;
      *error = "field '" + field.name + "': '" + field.value + "' is not a number (type D)";
      return false;
    case 'C':
      // Counts bytes, so a character that takes several bytes in UTF-8 is refused.
      if (field.value.size() == 1) return true;
      *error = "field '" + field.name + "': '" + field.value + "' is not one character (type C)";
      return false;
    default:
      return true;
  }
}

void PrintUsage() { PrintCommandHelp("once", stderr); }

// Keeps the first push of the subscription and answers every push with "end the subscription".
struct FirstPush {
  // Shared by the publisher callback and the waiting command; `received` is set last, once both
  // forms of the reply are stored.
  port::Mutex mutex;
  port::CondVar arrived;
  bool received ARBI_GUARDED_BY(mutex) = false;
  std::string json ARBI_GUARDED_BY(mutex);
  nlohmann::json reply ARBI_GUARDED_BY(mutex);
};

}  // namespace

// `argv[0]` is the command word, `argv[1]` the function number, and the fields start at index 2.
// On failure `request` may already hold the number and the fields before the bad one, so use it
// only after true.
bool ParseOnceArguments(int argc, char** argv, OnceRequest* request, std::string* error) {
  if (argc < 2 || argv[1] == nullptr) {
    *error = "missing FUNC";
    return false;
  }
  int32_t function_no = 0;
  if (!port::ParseWholeInt(argv[1], &function_no) || function_no <= 0) {
    *error = std::string("'") + argv[1] + "' is not a function number";
    return false;
  }
  request->function_no = function_no;
  request->fields.clear();
  for (int i = 2; i < argc; ++i) {
    arbi::pack::RequestField field;
    const std::string word = argv[i] == nullptr ? "" : argv[i];
    if (!arbi::pack::ParseRequestField(word, &field)) {
      *error = "'" + word + "' is not key=value or key:T=value with T in I, D, C, S";
      return false;
    }
    if (!CheckValue(field, error)) return false;
    // Converted only after the check, so that messages quote the caller's own text. The other
    // types stay as typed.
    if (field.type == 'S') field.value = hostkit::Utf8ToGbk(field.value);
    request->fields.push_back(std::move(field));
  }
  return true;
}

int RunOnceCommand(int argc, char** argv) {
  OnceRequest parsed;
  std::string error;
  if (!ParseOnceArguments(argc, argv, &parsed, &error)) {
    std::fprintf(stderr, "arbi-host once: %s\n", error.c_str());
    PrintUsage();
    return port::kExitUsage;
  }

  hostkit::Host host;
  AttachLogOutput(host);
  // Declared before the session: the context and the push receiver outlive the plug-in's stop,
  // which ends every subscription opened through them.
  FirstPush first;
  auto context = host.NewCallContext();
  // The reply is turned into JSON inside the callback, so nothing needs the `reply` pointer after
  // it returns. Later pushes do not replace the first one, but still get the order to end the
  // subscription.
  context->SetPublisher([&first](const char*, const char*, UnpackerInterface* reply) {
    port::MutexLock lock(first.mutex);
    if (!first.received) {
      first.reply = hostkit::ReplyToJson(reply);
      first.json = first.reply.dump();
      first.received = true;
      first.arrived.NotifyAll();
    }
    return kPushEndSubscription;
  });
  hostkit::PluginSession session(host);
  if (const int rc = StartPlugin(session); rc != 0) return rc;

  int exit_code = port::kExitOk;
  std::string output;
  nlohmann::json reply;
  // An unregistered number counts as a usage error, and nothing is called.
  if (session.Find(parsed.function_no) == nullptr) {
    std::fprintf(stderr, "arbi-host once: function %d is not registered by the plug-in\n", parsed.function_no);
    exit_code = port::kExitUsage;
  } else {
    auto request = host.NewRequest(parsed.fields);
    auto answer = host.NewPacker();
    session.Call(parsed.function_no, context.get(), request->UnPack(), answer.get());
    // The answer is closed before it is unpacked for reading.
    answer->EndPack();
    UnpackerInterface* answered = answer->UnPack();
    // For a subscription, a non-empty `subscriber_id` means it was accepted; a missing or empty
    // one means it was refused.
    const char* id = answered == nullptr ? nullptr : answered->GetStr("subscriber_id");
    if (!session.IsSubscription(parsed.function_no)) {
      reply = hostkit::ReplyToJson(answered);
      output = reply.dump();
    } else if (id == nullptr || id[0] == '\0') {
      const nlohmann::json refusal = hostkit::ReplyToJson(answered);
      std::fprintf(stderr, "arbi-host once: the subscription to %d was refused: %s\n", parsed.function_no,
                   refusal.dump().c_str());
      if (hostkit::IsErrorReply(refusal)) {
        // The plug-in refused the request with the function's error reply: print it like a push.
        reply = refusal;
        output = reply.dump();
      } else {
        exit_code = port::kExitFailure;
      }
    } else {
      port::MutexLock lock(first.mutex);
      // The deadline is fixed once, so waking up without a push does not extend the 300 seconds.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFirstPushTimeoutSeconds);
      // `received` is tested before the first wait, so a push that arrived during `Call` is not
      // missed.
      while (!first.received && first.arrived.WaitUntil(first.mutex, deadline)) {
      }
      if (first.received) {
        // Copied while the lock is still held, as the callback writes the same fields.
        output = first.json;
        reply = first.reply;
      } else {
        std::fprintf(stderr, "arbi-host once: no push from %d within %d s\n", parsed.function_no,
                     kFirstPushTimeoutSeconds);
        exit_code = port::kExitFailure;
      }
    }
  }
  // The reply is printed either way; the exit code tells a script that it is an error reply.
  if (exit_code == port::kExitOk && hostkit::IsErrorReply(reply)) exit_code = port::kExitErrorReply;
  // `output` stays empty when there is no reply to show, so stdout then gets nothing, not even a
  // blank line.
  if (!output.empty()) {
    std::fputs(output.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Every path after a successful start comes through here, with the output already flushed.
  session.Stop();
  return exit_code;
}

}  // namespace arbihost
