// The host's log service "cloud.dlog" and the process context whose identifier each line carries.
#pragma once

#include "plugin/host_interfaces/iknown.h"

struct ILogMessage {
  virtual void SetText(const char* text) = 0;
  virtual void SetContextValue(int value) = 0;
  virtual int Release() = 0;

 protected:
  virtual ~ILogMessage() = default;
};

struct ILogService : IKnown {
  // A new message, or null; the caller releases it after Write.
  virtual ILogMessage* NewMessage() = 0;
  // Records the message at `level` (0 Debug, 1 Info, 2 Warn, 3 Error, 4 the writer's own failures).
  // Any thread may call it.
  virtual int Write(int flags, int level, ILogMessage* message) = 0;
};

// Found under "context" in the root interface's "proc_c" object.
struct IProcessContext : IKnown {
  virtual int GetIdentifier() = 0;
};
