// Process-wide bindings to the host, set by SetIKnown and OnLoad and cleared by OnUnload.
// Written only before and after all business calls; read from any thread.
#pragma once

#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/log_service.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/host_interfaces/pack.h"

extern IKnown* g_lpKnown;                          // the host's root interface
extern IPackService* g_lpZ6PackSvr;                // the host's pack service
extern IProcessContext* g_lpProcessContext;        // "context" of the host's "proc_c" object
extern vqx::IBroker* g_lpBroker;                   // msgkit broker (OnLoad)
extern vqx::IPushServiceContainer* g_lpContainer;  // msgkit push service container (OnLoad)
