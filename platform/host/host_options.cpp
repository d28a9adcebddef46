/*
 * Turns command-line arguments into process-wide options and uses them to set up logging and start
 * the plug-in. TakeHostOptions only fills the caller's struct; SetOptions must store it before
 * AttachLogOutput and StartPlugin run, since they read the global copy. The open log file is
 * shared between the log sink and g_log_file, through which ReopenLogOutput finds it later.
 */
#include "platform/host/host_options.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/host/log_file.h"
#include "platform/host/table_service.h"
#include "port/int_text.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

// Has no lock, so it must be set before other threads read it; Options hands out a reference to
// this very object.
HostOptions g_options;
port::Mutex g_log_file_mutex;
std::shared_ptr<LogFile> g_log_file ARBI_GUARDED_BY(g_log_file_mutex);

bool ParseLevel(const std::string& text, int* level) {
  static const char* const kNames[] = {"debug", "info", "warn", "error"};
  for (int i = 0; i < 4; ++i) {
    if (text == kNames[i] || text == std::to_string(i)) {
      *level = i;
      return true;
    }
  }
  return false;
}


}  // namespace

bool TakeHostOptions(std::vector<std::string>& args, HostOptions* options, std::string* error) {
  // The position in this table is the case number in the switch below, so both must change
  // together.
  static const char* const kNames[] = {"--plugin",         "--workdir",    "--log-file", "--log-level",
                                       "--risk-free-rate", "--log-max-mb", "--log-keep"};
  constexpr int kCount = sizeof kNames / sizeof kNames[0];
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    int which = -1;
    std::string value;
    for (int n = 0; n < kCount; ++n) {
      std::string name = kNames[n];
      if (arg == name) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value";
          return false;
        }
        which = n;
        // The next argument is taken as it is, even if it looks like an option: "--plugin
        // --workdir" sets the plug-in path to "--workdir".
        value = args[++i];
      } else if (arg.rfind(name + "=", 0) == 0) {
        which = n;
        value = arg.substr(name.size() + 1);
      }
      if (which >= 0) break;
    }
    switch (which) {
      case 0: options->plugin_path = value; break;
      case 1: options->workdir = value; break;
      case 2: options->log_file = value; break;
      case 3:
        if (!ParseLevel(value, &options->log_level)) {
          *error = "unknown log level " + value + " (debug, info, warn, error)";
          return false;
        }
        break;
      case 4: {
        char* end = nullptr;
        const double rate = std::strtod(value.c_str(), &end);
        // end must stand on the terminator, so "0.02x" fails. An empty value would pass that test
        // and needs its own, and isfinite turns away inf, nan and 1e999.
        if (value.empty() || *end != '\0' || !std::isfinite(rate)) {
          *error = "--risk-free-rate needs a number (for example 0.02)";
          return false;
        }
        options->risk_free_rate = rate;
        break;
      }
      case 5:
      case 6: {
        const bool size = which == 5;
        const int max = size ? 100000 : 1000;
        int64_t number = 0;
        // Digits only: no sign, no blanks.
        if (value.find_first_not_of("0123456789") != std::string::npos ||
            !port::ParseWholeInt64(value, size ? 0 : 1, max, &number)) {
          *error = std::string(kNames[which]) + " needs a whole number from " + (size ? "0" : "1") + " to " +
                   std::to_string(max);
          return false;
        }
        (size ? options->log_max_mb : options->log_keep) = static_cast<int>(number);
        break;
      }
      default: rest.push_back(arg);
    }
  }
  // Replaced only on success: an error leaves args whole, while options read before it are already
  // stored.
  args = std::move(rest);
  return true;
}

const HostOptions& Options() { return g_options; }

void SetOptions(const HostOptions& options) { g_options = options; }

int AttachLogOutput(hostkit::Host& host) {
  host.log().SetCapacity(1000);
  std::shared_ptr<LogFile> file;
  int result = 0;
  if (!g_options.log_file.empty()) {
    // The cast comes before the multiplication because 100000 MB is 104857600000 bytes, too many
    // for a 32-bit int.
    file = std::make_shared<LogFile>(g_options.log_file,
                                     static_cast<uint64_t>(g_options.log_max_mb) * 1024 * 1024, g_options.log_keep);
    if (!file->Open()) {
      file.reset();
      result = -1;
    }
  }
  {
    port::MutexLock lock(g_log_file_mutex);
    g_log_file = file;
  }
  // Copied into the sink, so a later SetOptions does not change the running filter. Lines below
  // this level are not output but still count among the kept lines.
  int level = g_options.log_level;
  host.log().SetSink([file, level](const hostkit::LogLine& line) {
    if (line.level < level) return;
    std::string text = hostkit::FormatLogLine(line);
    text += '\n';
    if (file != nullptr && file->Write(text)) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  });
  // Recorded after SetSink, so that the message goes through the new sink, which has no file and
  // writes to stderr.
  if (result != 0) host.log().Record(3, "[arbi-host] cannot open log file " + g_options.log_file + "; using stderr");
  return result;
}

// Takes locks and allocates memory, so call it from an ordinary thread and not inside a signal
// handler.
void ReopenLogOutput(hostkit::Host& host) {
  std::shared_ptr<LogFile> file;
  {
    port::MutexLock lock(g_log_file_mutex);
    file = g_log_file;
  }
  if (file == nullptr) return;
  if (file->Reopen()) {
    host.log().Record(1, "[arbi-host] SIGHUP: log file " + file->path() + " reopened");
  } else {
    host.log().Record(3, "[arbi-host] SIGHUP: cannot reopen log file " + file->path() + "; writing on to the old one");
  }
}

// For the plug-in path /a/b.so the table service is given the directory /a, for a bare file name
// an empty string.
int StartPlugin(hostkit::PluginSession& session) {
  // The host's own function 5016 must be there before the plug-in's first call.
  hostkit::InstallTableService(session.host(), g_options.risk_free_rate,
                               std::filesystem::path(g_options.plugin_path).parent_path().string());
  if (session.Load(g_options.plugin_path) != 0) return 1;
  if (session.Start() != 0) {
    std::fprintf(stderr, "arbi-host: %s\n", session.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace arbihost
