/*
 * Carries one result set to function 5016 of the host and brings the answer's result set back.
 * CallService copies the request into a pack, puts that pack into a message, waits for the answer,
 * then judges the send result, the return code and the body in that order before it opens
 * anything. PackResultSet does the copying in both directions: request to outgoing pack, then
 * answer to reply.
 */
#include "runtime/service_caller.h"

#include <exception>

#include "arbi/host_ptr.h"
#include "runtime/qz_log.h"

namespace {

// Item numbers of a host message.
constexpr int kItemRoute = 3;
constexpr int kItemFunction = 5;
constexpr int kItemReturnCode = 7;
constexpr int kItemPack = 8;

}  // namespace

CServiceCaller* CServiceCaller::Instance() {
  static CServiceCaller* instance = new CServiceCaller(CQZLog::Instance());  // lives until the process ends
  return instance;
}

int CServiceCaller::CheckAS2Context(ICallContext* context, CQZLog* log) {
  if (context != nullptr) return 0;
  qzWriteError(log, "[CServiceCaller::CheckAS2Context]未初始化上下文");
  return -1;
}

// Each return before the second PackResultSet call leaves `reply` untouched, so its contents count
// only once the answer's pack has been opened. An exception during that copy can leave it begun
// but not ended.
int CServiceCaller::CallService(ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
  if (CheckAS2Context(context, log_) != 0) return -1;
  CQZLog* log = log_;
  const int function_no = kTableServiceFunctionNo;
  try {
    IPackService* pack_service = context->GetPackService();
    PackerInterface* packer = pack_service != nullptr ? pack_service->GetPacker(2) : nullptr;
    if (packer == nullptr) {
      qzWriteError(log, "[CServiceCaller::CallService]服务调用失败！功能号:%d", function_no);
      return kServiceCallFailed;
    }
    arbi::PackPtr request_pack(packer);
    // A null `request` is not refused here: the one-row error set is packed and sent in its place.
    PackResultSet(request, packer);

    IMessageFactory* factory = context->GetMessageFactory();
    arbi::HostPtr<IMessage> message(factory != nullptr ? factory->GetMessage() : nullptr);
    arbi::HostPtr<IMessage> answer;
    // Starting at -1 lets a missing factory or message fall through to the general failure branch
    // below without a send.
    int send_result = -1;
    if (message.get() != nullptr) {
      message.get()->GetItem(kItemRoute)->SetInt(0);
      message.get()->GetItem(kItemFunction)->SetInt(function_no);
      message.get()->GetItem(kItemPack)->SetRawData(packer->GetPackBuf(), packer->GetPackLen());
      send_result = context->SendBizMsg(message.get(), arbi::OutParam(answer), kTimeoutMs);
    }
    // Tested before the general failure, which would also match a timeout and report 114 instead
    // of 113.
    if (send_result == kSendTimeout) {
      qzWriteError(log, "[CServiceCaller::CallService]服务调用失败，超时！功能号:%d", function_no);
      return kServiceTimedOut;
    }
    if (send_result != kSendOk || answer.get() == nullptr) {
      qzWriteError(log, "[CServiceCaller::CallService]服务调用失败！功能号:%d", function_no);
      return kServiceCallFailed;
    }

    const int return_code = answer.get()->GetItem(kItemReturnCode)->GetInt();
    // Decided before the body is looked at, so a pack that comes with code -1 or 1 is not copied.
    if (return_code == -1 || return_code == 1) {
      qzWriteError(log, "[CServiceCaller::CallService]服务调用失败！功能号:%d，AR不能转发，AS不能处理", function_no);
      return kServiceCannotForward;
    }
    int length = 0;
    const void* bytes = answer.get()->GetItem(kItemPack)->GetRawData(&length);
    if (bytes == nullptr || length <= 0) {
      qzWriteError(log, "[CServiceCaller::CallService]服务调用失败，业务包为空！功能号:%d", function_no);
      return kServiceEmptyPack;
    }
    // `pack_service` cannot be null here, because the request packer came from it.
    UnpackerInterface* unpacker = pack_service->GetUnPacker(bytes, length);
    if (unpacker == nullptr) {
      qzWriteError(log, "[CServiceCaller::CallService]服务返回空！功能号:%d", function_no);
      // A success code over an unreadable pack is no success: the reply holds nothing.
      return return_code == 0 ? kServiceEmptyPack : return_code;
    }
    // Business errors are copied too: with code 2001 the caller gets 2001 and the answer's rows.
    PackResultSet(unpacker, reply);
    unpacker->Release();
    if (return_code == 0) {
      qzWriteDebug(log, "[CServiceCaller::CallService]业务处理成功！功能号:%d", function_no);
    } else {
      qzWriteError(log, "[CServiceCaller::CallService]业务处理错误！功能号:%d，错误号：%d", function_no, return_code);
    }
    return return_code;
  } catch (const std::exception&) {
    qzWriteError(log, "[CServiceCaller::CallService]服务调用失败！功能号:%d", function_no);
    return kServiceCallFailed;
  }
}

// Copying starts at the row where `source` stands and leaves it at its end; nothing rewinds it. A
// null `target` is a no-op.
int CServiceCaller::PackResultSet(UnpackerInterface* source, PackerInterface* target) {
  if (target == nullptr) return 0;
  target->BeginPack();
  if (source == nullptr) {
    target->AddField("error_no", 'S', 255, 4);
    target->AddField("error_info", 'S', 255, 4);
    target->AddInt(kEmptyResultSetError);
    target->AddStr("打包结果集为空");
    target->EndPack();
    return 0;
  }
  const int columns = source->GetColCount();
  qzWriteDebug(log_, "[CServiceCaller::PackResultSet]iCols:%d", columns);
  for (int c = 0; c < columns; ++c) {
    const char* name = source->GetColName(c);
    // The column keeps its type although its values are added as text, so a 'D' column stays 'D'.
    target->AddField(name != nullptr ? name : "", source->GetColType(c), source->GetColWidth(c),
                     source->GetColScale(c));
  }
  if (columns > 0) {
    while (source->IsEOF() == 0) {
      for (int c = 0; c < columns; ++c) {
        if (source->GetColType(c) == 'R') {
          // A nested pack has no text form: its bytes cross unchanged.
          int length = 0;
          const void* raw = source->GetRawByIndex(c, &length);
          target->AddRaw(raw, raw != nullptr ? length : 0);
          continue;
        }
        const char* text = source->GetStrByIndex(c);
        // A null cell still adds a value. Skipping it would shift the later values of the row one
        // column to the left.
        target->AddStr(text != nullptr ? text : "");
      }
      source->Next();
    }
  }
  target->EndPack();
  return 0;
}
