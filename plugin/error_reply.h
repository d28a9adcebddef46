// The short error replies of the business functions: the reply is restarted and holds two
// columns (a code of type I, a text of type S, width 255, scale 4) and one row.
// Every function here does nothing when the packer is null. The packer is not ended.
#pragma once

#include <string>

#include "plugin/host_interfaces/pack.h"

inline constexpr int kParseErrorCode = -1000;
// A database that could not answer (locked, down, a table missing, a damaged file): never an empty
// success, always this code with the database's own text.
inline constexpr int kDatabaseErrorCode = -1001;

void PackErrorReply(PackerInterface* packer, const char* code_column, const char* text_column, int code,
                    const char* text);

// 9701: "error_no" -1000 "解传入报文失败".
void PackArbitrageErrorReply(PackerInterface* packer);
// 2803: "error_no" -1000 "解传入报文失败".
void PackCloseMonitorErrorReply(PackerInterface* packer);
// 2804, request not parsed: "error_code" -1000 with the monitor's text, "解传入报文失败" when it is
// null or empty.
void PackCustomMonitorParseErrorReply(PackerInterface* packer, const char* monitor_text);
// 2804, evaluation failed: "error_code" `result` with the monitor's text, also when it is empty.
void PackCustomMonitorEvalErrorReply(PackerInterface* packer, int result, const char* monitor_text);
// 2803, 2805 (and any "error_no" function): kDatabaseErrorCode with "数据库查询失败:" and the
// database's text.
void PackDatabaseErrorReply(PackerInterface* packer, const std::string& database_text);
// 2803 after a failed monitor: the database error reply when the monitor says its query failed
// (CStockOptionCloseMonitor::kCloseMonitorDatabaseError), else the parse error reply.
void PackCloseMonitorFailureReply(PackerInterface* packer, int result, const std::string& database_text);
// 2802, every cycle: "error_no" -1 "收益计算服务还没实现...敬请期待!".
void PackYieldCalReply(PackerInterface* packer);
