// The seven exported entry points of the plug-in and the record GetBizFunctionsInfo fills.
#pragma once

#include <cstdint>

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/pack.h"

extern "C" {

// Entry of one business function: (call context, request, answer) -> result.
using BizFunctionEntry = int (*)(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);

struct BizFunctionInfo {
  int32_t function_no;
  int32_t version_stamp;
  BizFunctionEntry entry;
  int32_t reserved;
  const char* name;
};

using GetBizFunctionsInfoFn = int (*)(int index, BizFunctionInfo* info);
using GetLibVersionFn = const char* (*)();
// Optional beside the seven: the library's real build ("NAME VERSION (git REV, built DATE)").
using GetBuildInfoFn = const char* (*)();
// Optional: the plug-in's counters as JSON into (buffer, size); answers the whole length, or -1.
using GetPluginStatusFn = int (*)(char* buffer, int size);
using OnLoadFn = int (*)(const char* argument);
using OnStartFn = int (*)();
using OnStopFn = void (*)();
using OnUnloadFn = void (*)();
using SetIKnownFn = void (*)(IKnown* root);
}
