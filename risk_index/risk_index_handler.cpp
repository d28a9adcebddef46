/*
 * Runs the calculation for one request and, when the database failed, lets the callback pack an
 * error reply into the still unpacked answer.
 */
#include "risk_index/risk_index_handler.h"

#include "risk_index/risk_index.h"

int RiskIndexHandler(const MonitorParts& parts, ICallContext* context, UnpackerInterface* request,
                     PackerInterface* answer, RiskIndexDatabaseErrorReplyFn database_error_reply) {
  std::string database_error;
  const int result = CalcuRiskIndex(request, context, answer, parts, &database_error);
  if (result == kRiskIndexDatabaseError && database_error_reply != nullptr) database_error_reply(answer, database_error);
  return result;
}
