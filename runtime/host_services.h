// HostServices: the host objects the plug-in works with, the root interface handed to SetIKnown and
// the pack service and process context found through it. The exports fill the process's block
// before the first business call and clear it after the last (OnUnload); any thread reads it in
// between. Objects below the plug-in frame are handed a block instead of reaching for a global, so a
// test can give them one of its own.
#pragma once

#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/log_service.h"
#include "plugin/host_interfaces/pack.h"

struct HostServices {
  IKnown* root = nullptr;                      // the host's root interface
  IPackService* pack_service = nullptr;        // "com.tessaly.corvex.z6packsvr"
  IProcessContext* process_context = nullptr;  // "context" of the host's "proc_c" object
};

// The process's block, the one the plug-in context holds.
HostServices& ProcessHostServices();
