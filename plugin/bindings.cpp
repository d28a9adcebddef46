/*
 * Defines the process's two msgkit pointers, null until they are set.
 */
#include "plugin/bindings.h"

vqx::IBroker* g_lpBroker = nullptr;
vqx::IPushServiceContainer* g_lpContainer = nullptr;
