// The msgkit objects of the process, made by OnLoad and released by OnUnload. Written only before
// and after all business calls; read from any thread.
#pragma once

#include "plugin/host_interfaces/msgkit.h"

extern vqx::IBroker* g_lpBroker;                   // msgkit broker (OnLoad)
extern vqx::IPushServiceContainer* g_lpContainer;  // msgkit push service container (OnLoad)
