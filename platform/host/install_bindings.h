// Installs a Host into the plug-in's process-wide bindings directly (what SetIKnown would find),
// for tests that link arbimonitor_core. ScopedBindings clears them again at scope end.
#pragma once

#include "platform/host/host.h"
#include "plugin/bindings.h"

namespace hostkit {

inline void InstallBindings(Host& host) {
  g_lpKnown = host.root();
  g_lpZ6PackSvr = &host.pack_service();
  g_lpProcessContext = &host.process_context();
}

inline void ClearBindings() {
  g_lpKnown = nullptr;
  g_lpZ6PackSvr = nullptr;
  g_lpProcessContext = nullptr;
}

class ScopedBindings {
 public:
  explicit ScopedBindings(Host& host) { InstallBindings(host); }
  ~ScopedBindings() { ClearBindings(); }
  ScopedBindings(const ScopedBindings&) = delete;
  ScopedBindings& operator=(const ScopedBindings&) = delete;
};

}  // namespace hostkit
