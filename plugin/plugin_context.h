// PluginContext: what the plug-in works with, gathered in one place: the host's objects, the log
// writer, the option registry (with the cost model's margin rule), the quote source, the database
// session, the 9701 scan cache and quote change watcher over them, and msgkit's broker and push
// service container. OnLoad makes the process's one; handlers and push services hand its parts to the
// monitors they build. The process accessors (CQZLog::Instance() and the others) answer the same
// objects for code that is not handed them yet.
#pragma once

#include "database/monitor_parts.h"

class CArbitrageCombiInfo;
class CQrySQL;
class CQZLog;
class QuoteChangeWatcher;
class QuoteSource;
class ScanCache;
struct HostServices;
namespace vqx {
struct IBroker;
struct IPushServiceContainer;
}  // namespace vqx

struct PluginContext {
  HostServices* host = nullptr;
  CQZLog* log = nullptr;
  CArbitrageCombiInfo* registry = nullptr;
  QuoteSource* quotes = nullptr;
  CQrySQL* database = nullptr;
  ScanCache* scans = nullptr;
  QuoteChangeWatcher* quote_changes = nullptr;
  // msgkit's objects, one reference each: taken by OnLoad, dropped by OnUnload. Written only before
  // and after all business calls; read from any thread.
  vqx::IBroker* broker = nullptr;
  vqx::IPushServiceContainer* container = nullptr;

  // The log, quotes and database session (as a query function) for the 2803, 2804 and 2805 monitors.
  MonitorParts ForMonitors() const;
};

// The process's context, made on first use (OnLoad uses it first) and kept until the process ends.
PluginContext& ProcessPluginContext();
