/*
 * Looks up a business function by index in a fixed table and copies its row into the host's
 * record.
 */
#include "plugin/function_registry.h"

#include "plugin/request_wrapper.h"
#include "runtime/qz_log.h"

namespace {

// Row order is the index callers pass. The row count must match kBizFunctionCount: extra rows do
// not compile, and missing ones would be handed out zeroed.
const BizFunctionRow kRows[kBizFunctionCount] = {
    {9701, "ArbitrageMonitor", &ArbitrageMonitorEntry},
    {2802, "CalYieldMonitor", &CalYieldMonitorEntry},
    {2803, "CloseMonitor", &CloseMonitorEntry},
    {2804, "CustomMonitor", &CustomMonitorEntry},
    {2805, "stkopt_calculate_index", &RiskIndexEntry},
};

}  // namespace

const BizFunctionRow* BizFunctionRowAt(int index) {
  if (index < 0 || index >= kBizFunctionCount) return nullptr;
  return &kRows[index];
}

int FillBizFunctionInfo(int index, BizFunctionInfo* info) {
  const BizFunctionRow* row = BizFunctionRowAt(index);
  if (row == nullptr) return 0;
  if (info == nullptr) return 1;
  info->function_no = row->function_no;
  info->version_stamp = kBizVersionStamp;
  info->entry = row->entry;
  info->reserved = 0;
  info->name = row->name;
  qzWriteDebug(CQZLog::Instance(), "功能函数%s注册成功", row->name);
  return 1;
}
