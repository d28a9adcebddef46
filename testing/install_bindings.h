// Hands a hostkit Host to plug-in code as its host services (what SetIKnown would find), for tests
// that run plug-in code without the exports. ScopedBindings clears them again at scope end.
#pragma once

#include "platform/host/host.h"
#include "runtime/host_services.h"

namespace hostkit {

inline HostServices ServicesOf(Host& host) { return {host.root(), &host.pack_service(), &host.process_context()}; }

inline void InstallBindings(Host& host) { ProcessHostServices() = ServicesOf(host); }

inline void ClearBindings() { ProcessHostServices() = HostServices{}; }

class ScopedBindings {
 public:
  explicit ScopedBindings(Host& host) { InstallBindings(host); }
  ~ScopedBindings() { ClearBindings(); }
  ScopedBindings(const ScopedBindings&) = delete;
  ScopedBindings& operator=(const ScopedBindings&) = delete;
};

}  // namespace hostkit
