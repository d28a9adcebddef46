/*
 * Builds the short error replies. The wrappers choose column names, code and text, and all of them
 * end in PackErrorReply, which restarts the pack and fills it. The custom monitor replies name
 * their columns error_code and error_msg, the others error_no and error_info.
 */
#include "plugin/error_reply.h"

#include "close_monitor/stock_option_close_monitor.h"

namespace {

constexpr const char* kParseErrorText = "解传入报文失败";
constexpr const char* kYieldCalText = "收益计算服务还没实现...敬请期待!";

}  // namespace

void PackErrorReply(PackerInterface* packer, const char* code_column, const char* text_column, int code,
                    const char* text) {
  if (packer == nullptr) return;
  // Drops whatever a business function had packed before it failed, so the reply holds the error
  // alone.
  packer->BeginPack();
  packer->AddField(code_column, 'I', 255, 4);
  packer->AddField(text_column, 'S', 255, 4);
  // Values go in the order of the columns declared above, code first.
  packer->AddInt(code);
  packer->AddStr(text == nullptr ? "" : text);
}

void PackArbitrageErrorReply(PackerInterface* packer) {
  PackErrorReply(packer, "error_no", "error_info", kParseErrorCode, kParseErrorText);
}

void PackCloseMonitorErrorReply(PackerInterface* packer) {
  PackErrorReply(packer, "error_no", "error_info", kParseErrorCode, kParseErrorText);
}

void PackCustomMonitorParseErrorReply(PackerInterface* packer, const char* monitor_text) {
  // Null is tested first, so the first character is read only from a real string.
  const bool empty = monitor_text == nullptr || monitor_text[0] == '\0';
  PackErrorReply(packer, "error_code", "error_msg", kParseErrorCode, empty ? kParseErrorText : monitor_text);
}

void PackCustomMonitorEvalErrorReply(PackerInterface* packer, int result, const char* monitor_text) {
  PackErrorReply(packer, "error_code", "error_msg", result, monitor_text);
}

void PackDatabaseErrorReply(PackerInterface* packer, const std::string& database_text) {
  const std::string text = "数据库查询失败:" + database_text;
  PackErrorReply(packer, "error_no", "error_info", kDatabaseErrorCode, text.c_str());
}

void PackCloseMonitorFailureReply(PackerInterface* packer, int result, const std::string& database_text) {
  // Only this one result brings in the database's text; for any other, `database_text` is ignored.
  if (result == CStockOptionCloseMonitor::kCloseMonitorDatabaseError) {
    PackDatabaseErrorReply(packer, database_text);
  } else {
    PackCloseMonitorErrorReply(packer);
  }
}

void PackYieldCalReply(PackerInterface* packer) { PackErrorReply(packer, "error_no", "error_info", -1, kYieldCalText); }
