/*
 * Runs the caller against a fake host, with real packs from the shared pack service. Each test
 * sets an on_send hook that plays the remote service: it sees the request message, may hand back
 * an answer and chooses the send result. The tests then compare the returned code, the reply pack
 * and, where a RecordingRoot is installed, the log lines. PackResultSet is also tested directly,
 * without a context.
 */
#include "runtime/service_caller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"
#include "runtime/service_caller_test_double.h"

namespace {

using arbi::HostPtr;
using arbi::testing::FakeCallContext;
using arbi::testing::FakeMessage;
using arbi::testing::MakeAnswer;
using arbi::testing::RecordingRoot;

// FakeCallContext hands out this same service by default, so the packs of the tests and those made
// inside CallService share one implementation.
IPackService& Packs() { return arbi::pack::SharedPackService(); }

// A finished pack with columns a (S) and b (D) and the given rows.
HostPtr<PackerInterface> TwoColumnPack(const std::vector<std::pair<std::string, double>>& rows) {
  HostPtr<PackerInterface> packer(Packs().GetPacker(2));
  packer->BeginPack();
  packer->AddField("a", 'S', 255, 4);
  packer->AddField("b", 'D', 255, 4);
  for (const auto& [a, b] : rows) {
    packer->AddStr(a.c_str());
    packer->AddDouble(b);
  }
  packer->EndPack();
  return packer;
}

// Copies the bytes out, so the result does not depend on the packer staying alive.
std::vector<unsigned char> Bytes(PackerInterface* packer) {
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  return {data, data + packer->GetPackLen()};
}

// One scripted exchange and its outcome. With `answer` false the hook leaves the answer null, and
// `return_code` plays no part.
struct CodeCase {
  const char* name;
  int send_result;
  bool answer;
  int return_code;
  // kNoItem leaves item 8 unset, while kEmpty sets it with zero bytes; CallService answers 119 to
  // both. kGarbage has bytes that do not open as a pack, which gets past the length check and
  // fails at GetUnPacker.
  enum { kNoItem, kEmpty, kGarbage, kPack } body;
  int want;
  // A null here skips the log check and does not demand silence: "code 1" has null, yet
  // CallService writes the same line as for "code -1".
  const char* error_line;  // expected Error line, null for none
};

// The result codes of a call, each made to happen by the host double.
const CodeCase kCodeCases[] = {
    {"timeout", kSendTimeout, false, 0, CodeCase::kNoItem, kServiceTimedOut,
     "[CServiceCaller::CallService]服务调用失败，超时！功能号:5016"},
    {"send failed", -7, false, 0, CodeCase::kNoItem, kServiceCallFailed,
     "[CServiceCaller::CallService]服务调用失败！功能号:5016"},
    {"no answer", kSendOk, false, 0, CodeCase::kNoItem, kServiceCallFailed,
     "[CServiceCaller::CallService]服务调用失败！功能号:5016"},
    {"code -1", kSendOk, true, -1, CodeCase::kPack, kServiceCannotForward,
     "[CServiceCaller::CallService]服务调用失败！功能号:5016，AR不能转发，AS不能处理"},
    {"code 1", kSendOk, true, 1, CodeCase::kPack, kServiceCannotForward, nullptr},
    {"no pack item", kSendOk, true, 0, CodeCase::kNoItem, kServiceEmptyPack,
     "[CServiceCaller::CallService]服务调用失败，业务包为空！功能号:5016"},
    {"code 0 empty pack", kSendOk, true, 0, CodeCase::kEmpty, kServiceEmptyPack, nullptr},
    {"code 0 unreadable pack", kSendOk, true, 0, CodeCase::kGarbage, kServiceEmptyPack,
     "[CServiceCaller::CallService]服务返回空！功能号:5016"},
    {"code 9 unreadable pack", kSendOk, true, 9, CodeCase::kGarbage, 9, nullptr},
    {"business error", kSendOk, true, 2001, CodeCase::kPack, 2001,
     "[CServiceCaller::CallService]业务处理错误！功能号:5016，错误号：2001"},
    {"success", kSendOk, true, 0, CodeCase::kPack, 0, nullptr},
};

TEST(ServiceCaller, ResultCodesFollowTheAnswer) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.name);
    // Must exist before the call so that the caller's log lines reach it. A new one for each case
    // keeps a line of an earlier case from satisfying a later check.
    RecordingRoot root;
    FakeCallContext context;
    const auto answer_pack = TwoColumnPack({{"x", 1.5}});
    const std::vector<unsigned char> pack_bytes = Bytes(answer_pack.get());
    const std::vector<unsigned char> empty;
    const std::vector<unsigned char> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k'};
    // The hook captures the locals of this iteration by reference, which works because `context`
    // ends with the same iteration. The answer it makes passes to CallService, which has to
    // release it.
    context.on_send = [&](FakeMessage&, IMessage** answer) {
      if (c.answer) {
        const std::vector<unsigned char>* body = c.body == CodeCase::kPack      ? &pack_bytes
                                                 : c.body == CodeCase::kEmpty   ? &empty
                                                 : c.body == CodeCase::kGarbage ? &garbage
                                                                                : nullptr;
        *answer = MakeAnswer(c.return_code, body);
      }
      return c.send_result;
    };
    const auto request = TwoColumnPack({{"q", 2.0}});
    HostPtr<PackerInterface> reply(Packs().GetPacker(2));
    // The counter is shared by the whole process, so the check compares it with its earlier value
    // and not with zero.
    const int live_before = FakeMessage::Live();

    EXPECT_EQ(CServiceCaller::Instance()->CallService(&context, request->UnPack(), reply.get()), c.want);

    EXPECT_EQ(FakeMessage::Live(), live_before) << "request and answer are released";
    EXPECT_EQ(context.last_timeout_ms, 5000);
    if (c.error_line != nullptr) {
      EXPECT_TRUE(root.Has(3, c.error_line)) << c.error_line;
    }
    // A pack in the answer is not enough: codes -1 and 1 come with one and copy nothing, while
    // 2001 copies its rows although it is an error.
    const bool copied = c.body == CodeCase::kPack && c.want != kServiceCannotForward;
    if (copied) {
      HostPtr<UnpackerInterface> got(Packs().GetUnPacker(reply->GetPackBuf(), reply->GetPackLen()));
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got->GetStr("a"), "x");
      EXPECT_DOUBLE_EQ(got->GetDouble("b"), 1.5);
    } else {
      // PackResultSet begins and ends its target even when it has no source, so a length of 0
      // shows that the reply was never handed to it.
      EXPECT_EQ(reply->GetPackLen(), 0) << "nothing copied";
    }
  }
}

// The hook sends the request's own pack back, so the rows pass through PackResultSet twice, once
// on the way out and once into the reply. Values that survive both copies show that the text form
// loses neither the number nor the column type.
TEST(ServiceCaller, SendsTheRequestSetToFunction5016) {
  FakeCallContext context;
  // Both start at -1, so the checks below fail if the hook never runs.
  int route = -1, function = -1;
  std::vector<unsigned char> sent;
  context.on_send = [&](FakeMessage& request, IMessage** answer) {
    route = request.item(3).GetInt();
    function = request.item(5).GetInt();
    sent = request.item(8).raw();
    *answer = MakeAnswer(0, &sent);  // echo
    return kSendOk;
  };
  const auto request = TwoColumnPack({{"10000001", 0.25}, {"10000002", -1.0}});
  HostPtr<PackerInterface> reply(Packs().GetPacker(2));
  ASSERT_EQ(CServiceCaller::Instance()->CallService(&context, request->UnPack(), reply.get()), 0);
  EXPECT_EQ(route, 0);
  EXPECT_EQ(function, 5016);
  HostPtr<UnpackerInterface> echoed(Packs().GetUnPacker(reply->GetPackBuf(), reply->GetPackLen()));
  ASSERT_NE(echoed, nullptr);
  ASSERT_EQ(echoed->GetRowCount(), 2);
  EXPECT_EQ(echoed->GetColType(1), 'D');
  // Moves from the first row to the second, whose negative number is the one checked.
  echoed->Next();
  EXPECT_STREQ(echoed->GetStr("a"), "10000002");
  EXPECT_DOUBLE_EQ(echoed->GetDouble("b"), -1.0);
}

// Covers the two exits before a send: a null context gives -1, and a factory without messages
// gives kServiceCallFailed.
TEST(ServiceCaller, WithoutContextOrMessageNothingIsSent) {
  RecordingRoot root;
  const auto request = TwoColumnPack({});
  HostPtr<PackerInterface> reply(Packs().GetPacker(2));
  EXPECT_EQ(CServiceCaller::Instance()->CallService(nullptr, request->UnPack(), reply.get()), -1);
  EXPECT_TRUE(root.Has(3, "[CServiceCaller::CheckAS2Context]未初始化上下文"));

  FakeCallContext context;
  context.factory.enabled = false;
  // This hook would report success without an answer, which also ends in kServiceCallFailed. The
  // code alone therefore cannot tell whether a message went out; the count of sends below does.
  context.on_send = [](FakeMessage&, IMessage**) { return kSendOk; };
  EXPECT_EQ(CServiceCaller::Instance()->CallService(&context, request->UnPack(), reply.get()), kServiceCallFailed);
  EXPECT_EQ(context.sends, 0);
}

// One target takes all three copies. Each PackResultSet call begins the pack anew, so `got` is
// fetched again after each.
TEST(ServiceCaller, PackResultSetCopiesColumnsAndRowsAsText) {
  CServiceCaller* caller = CServiceCaller::Instance();
  // Columns and no rows: the definitions cross, no row.
  const auto no_rows = TwoColumnPack({});
  HostPtr<PackerInterface> target(Packs().GetPacker(2));
  EXPECT_EQ(caller->PackResultSet(no_rows->UnPack(), target.get()), 0);
  UnpackerInterface* got = target->UnPack();
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->GetColCount(), 2);
  EXPECT_STREQ(got->GetColName(0), "a");
  EXPECT_EQ(got->GetColType(1), 'D');
  EXPECT_EQ(got->GetColWidth(1), 255);
  EXPECT_EQ(got->GetColScale(1), 4);
  EXPECT_EQ(got->GetRowCount(), 0);

  // No source: the error set.
  EXPECT_EQ(caller->PackResultSet(nullptr, target.get()), 0);
  got = target->UnPack();
  ASSERT_EQ(got->GetColCount(), 2);
  // error_no is declared as a text column, so the number is read back through a conversion.
  EXPECT_EQ(got->GetInt("error_no"), 115);
  EXPECT_STREQ(got->GetStr("error_info"), "打包结果集为空");

  // A nested pack keeps its bytes.
  const auto inner = TwoColumnPack({{"leg", 3.0}});
  HostPtr<PackerInterface> outer(Packs().GetPacker(2));
  outer->BeginPack();
  outer->AddField("n", 'I', 255, 4);
  outer->AddField("detail", 'R', 512, 4);
  // This row uses both paths of the copy: 42 crosses as text and `detail` crosses as raw bytes.
  outer->AddInt(42);
  outer->AddRaw(inner->GetPackBuf(), inner->GetPackLen());
  outer->EndPack();
  EXPECT_EQ(caller->PackResultSet(outer->UnPack(), target.get()), 0);
  got = target->UnPack();
  EXPECT_EQ(got->GetInt("n"), 42);
  int length = 0;
  const void* raw = got->GetRaw("detail", &length);
  // An assertion that stops the test, because the next step opens exactly `length` bytes.
  ASSERT_EQ(length, inner->GetPackLen());
  HostPtr<UnpackerInterface> nested(Packs().GetUnPacker(raw, length));
  ASSERT_NE(nested, nullptr);
  EXPECT_STREQ(nested->GetStr("a"), "leg");
}

}  // namespace
