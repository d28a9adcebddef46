// CServiceCaller: synchronous calls from the plug-in to another business service of the host (the
// in-memory table service, function 5016) through the call context of the current request.
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

class CQZLog;

// Result codes of CallService besides 0, -1 and the service's own return code.
inline constexpr int kServiceTimedOut = 113;
inline constexpr int kServiceCallFailed = 114;
inline constexpr int kServiceCannotForward = 116;
inline constexpr int kServiceEmptyPack = 119;
// error_no of the reply that PackResultSet writes when there is no source result set.
inline constexpr int kEmptyResultSetError = 115;

class CServiceCaller {
 public:
  static constexpr int kTableServiceFunctionNo = 5016;
  static constexpr int kTimeoutMs = 5000;

  // The process-wide caller over the process's log writer, created on first use (thread-safe). It
  // keeps no context: each call brings its own, so concurrent requests never see each other's.
  static CServiceCaller* Instance();

  // A caller that writes its lines to `log`.
  explicit CServiceCaller(CQZLog* log) : log_(log) {}

  CServiceCaller(const CServiceCaller&) = delete;
  CServiceCaller& operator=(const CServiceCaller&) = delete;

  // Sends the current result set of `request` to function 5016 through `context` and copies the
  // answer's result set into `reply`. 0 success; -1 no context; kServiceTimedOut; kServiceCallFailed
  // (no pack service, no message, send failure or no answer); kServiceCannotForward (the answer's
  // return code is -1 or 1); kServiceEmptyPack (the answer holds no pack); otherwise the answer's
  // return code (its result set is copied; when it cannot be opened nothing is copied and a return
  // code of 0 becomes kServiceEmptyPack). Any thread may call it.
  int CallService(ICallContext* context, UnpackerInterface* request, PackerInterface* reply);

  // Begins and ends `target` with the columns and rows of `source`'s current result set, every value
  // as text (raw cells as bytes); without a source, a one-row error set (115, "打包结果集为空").
  // Always 0.
  int PackResultSet(UnpackerInterface* source, PackerInterface* target);

  // -1 with the "not initialised" Error line (to `log`) when `context` is null, else 0.
  static int CheckAS2Context(ICallContext* context, CQZLog* log);

 private:
  CQZLog* const log_;
};
