// The binding to msgkit.dll: three loaders, each loading the library afresh (never unloaded) and
// resolving one export. A failure to load or resolve is logged at Error level.
#pragma once

#include "plugin/host_interfaces/msgkit.h"

// NewBroker(0), or null.
vqx::IBroker* LoadNewBroker();

// NewPushServiceContainer(broker), or null.
vqx::IPushServiceContainer* LoadNewPushServiceContainer(vqx::IBroker* broker);

// BizFunctionProxy's result, or -1 when msgkit.dll or the export is missing.
int CallBizFunctionProxy(ICallContext* context, int function_no, UnpackerInterface* request,
                         PackerInterface* answer, vqx::IBroker* broker);
