// The options every arbi-host command shares, taken out of the command line before the command
// sees it, and the steps they imply (working directory, log output, plug-in path).
#pragma once

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/plugin_session.h"

namespace arbihost {

struct HostOptions {
  std::string plugin_path;  // absolute; default ../lib/libarbimonitor.so beside the binary
  std::string workdir;      // empty: stay where started
  std::string log_file;     // empty: stderr
  int log_max_mb = 0;       // --log-max-mb: rotate the log file at this size; 0 never
  int log_keep = 5;         // --log-keep: rotated files kept
  int log_level = 0;        // lines below it are not printed (they are still kept)
  double risk_free_rate = 0.02;  // --risk-free-rate: the table service 5016's Black-Scholes rate
};

// Removes --plugin, --workdir, --log-file, --log-level, --log-max-mb, --log-keep and --risk-free-rate
// (with "--x V" or "--x=V") from `args`.
// False with `error` set for a missing value, an unknown level or a count out of range.
bool TakeHostOptions(std::vector<std::string>& args, HostOptions* options, std::string* error);

// The options in effect (set by main before the command runs).
const HostOptions& Options();
void SetOptions(const HostOptions& options);

// Prints the host's log lines (level filter, UTF-8) to --log-file or stderr. 0, or -1 when the
// log file cannot be opened (then stderr is used and a line says so).
int AttachLogOutput(hostkit::Host& host);

// SIGHUP: reopens --log-file at its path (after an outside rotation moved it). Nothing without one.
void ReopenLogOutput(hostkit::Host& host);

// Loads and starts the plug-in of the options in `session` (made over the command's Host): 0, or the process exit code 1
// (the reason is logged).
int StartPlugin(hostkit::PluginSession& session);

}  // namespace arbihost
