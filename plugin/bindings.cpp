#include "plugin/bindings.h"

IKnown* g_lpKnown = nullptr;
IPackService* g_lpZ6PackSvr = nullptr;
IProcessContext* g_lpProcessContext = nullptr;
vqx::IBroker* g_lpBroker = nullptr;
vqx::IPushServiceContainer* g_lpContainer = nullptr;
