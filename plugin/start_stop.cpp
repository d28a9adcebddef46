#include "plugin/start_stop.h"

#include "combination/refresh_thread.h"
#include "database/config_file.h"
#include "database/qry_sql.h"
#include "plugin/plugin_context.h"
#include "port/worker_pool.h"
#include "runtime/qz_log.h"

int ArbiOnStart() {
  // The session reports its own failures. A database that does not answer now may answer later, but
  // without its settings (if-config.xml missing, unreadable, or holding a plaintext password that
  // cannot be written back enciphered) every database function would only ever answer empty: the
  // plug-in does not start then, so the host refuses to run.
  const PluginContext& context = ProcessPluginContext();
  context.database->Connect();
  if (!context.database->ConfigurationRead()) {
    qzWriteError(context.log, "[OnStart]the database settings could not be read from %s: not started",
                 ConfigFilePath().c_str());
    return -1;
  }
  // The scanner and close-worker pools start with the plug-in: their threads belong to the process,
  // not to a request, and none is created during a cycle.
  port::ScanPool().Start();
  port::CloseWorkerPool().Start();
  return initStkoptArbiMonitor(*context.registry, context.log);
}

void ArbiOnStop() { StopStkoptArbiMonitor(*ProcessPluginContext().registry); }
