/*
 * Keeps one block per process, built on the first call.
 */
#include "runtime/host_services.h"

HostServices& ProcessHostServices() {
  static HostServices services;
  return services;
}
