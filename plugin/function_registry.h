// The five business functions of the plug-in, fixed at build time, and the filling of the
// host's function information record from them.
#pragma once

#include "plugin/host_interfaces/plugin_exports.h"

inline constexpr int kBizFunctionCount = 5;
inline constexpr int kBizVersionStamp = 20090806;

struct BizFunctionRow {
  int function_no;
  const char* name;
  BizFunctionEntry entry;
};

// Row 0..4 (9701, 2802, 2803, 2804, 2805), or null for any other index.
const BizFunctionRow* BizFunctionRowAt(int index);

// GetBizFunctionsInfo: 0 for an index outside 0..4 (nothing written); 1 otherwise, with the
// record filled and a Debug line written when `info` is not null.
int FillBizFunctionInfo(int index, BizFunctionInfo* info);
