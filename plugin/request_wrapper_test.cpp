/*
 * Exercises WrapRequest and the subscription entries against a host kit. The wrapper tests use
 * handlers that record or throw, and read the outcome from g_seen, which the fixture clears before
 * each test. The two broker tests put a RecordingBroker into the process-wide plugin context and
 * look at what arrives there, so they must clear that pointer again before the local broker goes
 * away.
 */
#include "plugin/request_wrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/plugin_context.h"
#include "plugin/host_interfaces/plugin_exports.h"

namespace {

// What the recording handler saw in its last call.
struct Seen {
  int calls = 0;
  UnpackerInterface* request = nullptr;
  std::string operator_no;
  int function_no = 0;
};
// RequestHandler is a plain function pointer and cannot carry state, so the handler records into a
// global.
Seen g_seen;

int RecordingHandler(ICallContext*, int function_no, UnpackerInterface* request, PackerInterface*) {
  ++g_seen.calls;
  // Kept for comparing addresses only: an unpacker opened from in_param is released before Wrap
  // returns, which is why operator_no is copied as a string.
  g_seen.request = request;
  g_seen.function_no = function_no;
  const char* text = request != nullptr ? request->GetStr("operator_no") : nullptr;
  g_seen.operator_no = text != nullptr ? text : "";
  return -1;  // never passed on
}

int ThrowingHandler(ICallContext*, int, UnpackerInterface*, PackerInterface*) { throw std::runtime_error("x"); }

class RequestWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen(); }
  hostkit::Host host_;
  // Declared after host_, from which it is built, so it is destroyed first.
  hostkit::ScopedBindings bindings_{host_};
  std::unique_ptr<hostkit::HostCallContext> context_ = host_.NewCallContext();
  arbi::HostPtr<PackerInterface> answer_ = host_.NewPacker();

  int Wrap(UnpackerInterface* request, RequestHandler handler = &RecordingHandler) {
    return WrapRequest("Test", 9701, handler, context_.get(), request, answer_.get());
  }
};

TEST_F(RequestWrapperTest, EmptyPacketNeverReachesTheHandler) {
  auto empty = host_.NewRequest({});
  EXPECT_EQ(Wrap(empty->UnPack()), 0);
  EXPECT_EQ(Wrap(nullptr), 0);
  EXPECT_EQ(g_seen.calls, 0);
  // Two, because the empty and the null request each log the line once.
  EXPECT_EQ(host_.log().Count(3, "[Test]传入的数据包为空!"), 2);
}

TEST_F(RequestWrapperTest, RequestWithoutOrWithEmptyInParamPassesAsItCame) {
  auto plain = host_.NewRequest({{"operator_no", 'S', "1001"}});
  EXPECT_EQ(Wrap(plain->UnPack()), 0);
  EXPECT_EQ(g_seen.request, plain->UnPack());
  EXPECT_EQ(g_seen.function_no, 9701);

  auto request = host_.NewPacker();
  request->AddField("operator_no");
  request->AddField("in_param", 'R', 1024);
  request->AddStr("1002");
  // The field exists but holds zero bytes, which must take the same path as a missing one.
  request->AddRaw("", 0);
  request->EndPack();
  EXPECT_EQ(Wrap(request->UnPack()), 0);
  // Counts both calls of this test, as g_seen is cleared only between tests.
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_EQ(g_seen.request, request->UnPack());
  EXPECT_EQ(g_seen.operator_no, "1002");
}

TEST_F(RequestWrapperTest, InParamPackIsOpenedForTheHandler) {
  auto inner = host_.NewRequest({{"operator_no", 'S', "2001"}});
  auto outer = host_.NewPacker();
  outer->AddField("in_param", 'R', 1024);
  outer->AddRaw(inner->GetPackBuf(), inner->GetPackLen());
  outer->EndPack();
  EXPECT_EQ(Wrap(outer->UnPack()), 0);
  EXPECT_EQ(g_seen.calls, 1);
  // A different address shows the handler got the nested unpacker; the outer pack has no
  // operator_no at all, so the value below must come from inside.
  EXPECT_NE(g_seen.request, outer->UnPack());
  EXPECT_EQ(g_seen.operator_no, "2001");
}

TEST_F(RequestWrapperTest, MalformedInParamAndThrowingHandlerAnswerZero) {
  auto outer = host_.NewPacker();
  outer->AddField("in_param", 'R', 1024);
  outer->AddRaw("garbage", 7);
  outer->EndPack();
  EXPECT_EQ(Wrap(outer->UnPack()), 0);
  // Bytes that do not parse must stop the request before the handler, not fall back to the outer
  // pack.
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_TRUE(host_.log().Contains("[Test]in_param is not a valid pack"));

  auto plain = host_.NewRequest({{"operator_no", 'S', "1"}});
  // The exception must end inside WrapRequest; if it escaped, the test would fail here.
  EXPECT_EQ(Wrap(plain->UnPack(), &ThrowingHandler), 0);
}

TEST_F(RequestWrapperTest, SubscriptionEntryWithoutMsgkitLogsAndAnswersZero) {
  const char* old = std::getenv("ARBI_LIB_DIR");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  std::string saved = old != nullptr ? old : "";
  setenv("ARBI_LIB_DIR", "/nonexistent-arbi-libs", 1);
  // operator_no and price_type are there to get the request past the subscription check, so that
  // the failure comes from loading msgkit.
  auto plain = host_.NewRequest({{"operator_no", 'S', "1"}, {"price_type", 'S', "1"}});
  EXPECT_EQ(CloseMonitorEntry(context_.get(), plain->UnPack(), answer_.get()), 0);
  // A variable that was unset is unset again, rather than left as an empty string.
  if (old != nullptr) setenv("ARBI_LIB_DIR", saved.c_str(), 1); else unsetenv("ARBI_LIB_DIR");
  EXPECT_EQ(host_.log().Count(3, "加载msgkit.dll失败["), 1);
}

// Stands in for msgkit's broker: records what BizFunctionProxy hands it.
class RecordingBroker final : public vqx::IBroker {
 public:
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  // The object lives on the test's stack, so counting is a constant and nothing deletes it.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int SetServiceContainer(vqx::IPushServiceContainer*) override { return 0; }
  int Subscribe(ICallContext* context, int function_no, UnpackerInterface* request, PackerInterface*) override {
    this->context = context;
    this->function_no = function_no;
    const char* text = request != nullptr ? request->GetStr("operator_no") : nullptr;
    operator_no = text != nullptr ? text : "";
    return 0;
  }
  int Unsubscribe(const char*) override { return -1; }
  int UnsubscribeAll() override { return 0; }
  ICallContext* context = nullptr;
  int function_no = 0;
  std::string operator_no;
};

TEST_F(RequestWrapperTest, SubscriptionEntriesReachTheBrokerUnderTheirFunctionNumbers) {
  // CallBizFunctionProxy needs the real msgkit library, which is looked up through this variable.
  if (std::getenv("ARBI_LIB_DIR") == nullptr) GTEST_SKIP() << "ARBI_LIB_DIR not set";
  RecordingBroker broker;
  ProcessPluginContext().broker = &broker;
  struct Case {
    BizFunctionEntry entry;
    int function_no;
  };
  const Case cases[] = {{&ArbitrageMonitorEntry, 9701},
                        {&CalYieldMonitorEntry, 2802},
                        {&CloseMonitorEntry, 2803},
                        {&CustomMonitorEntry, 2804}};
  // A request every one of the four functions accepts.
  auto inner = host_.NewRequest({{"operator_no", 'S', "3001"},
                                 {"price_type", 'S', "1"},
                                 {"amount_type", 'S', "1"},
                                 {"show_amount", 'S', "1"},
                                 {"invest_plan_type", 'S', "1"},
                                 {"SleepMs", 'I', "60000"}});
  auto outer = host_.NewPacker();
  outer->AddField("in_param", 'R', 1024);
  outer->AddRaw(inner->GetPackBuf(), inner->GetPackLen());
  outer->EndPack();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function_no);
    // Assigning resets the record but keeps the address that the context holds, so values from a
    // previous case cannot satisfy the checks.
    broker = RecordingBroker();
    EXPECT_EQ(c.entry(context_.get(), outer->UnPack(), answer_.get()), 0);
    EXPECT_EQ(broker.function_no, c.function_no);
    EXPECT_EQ(broker.context, context_.get());
    EXPECT_EQ(broker.operator_no, "3001");  // the request opened from in_param
  }
  ProcessPluginContext().broker = nullptr;
}

// A subscription whose every cycle would answer an error reply, or whose SleepMs is above the
// maximum, is refused with the function's error reply and never reaches msgkit (no loop thread).
TEST_F(RequestWrapperTest, RefusedSubscriptionRequestsNeverReachTheBroker) {
  RecordingBroker broker;
  ProcessPluginContext().broker = &broker;
  using Fields = std::vector<arbi::pack::RequestField>;
  const Fields valid = {{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"},
                        {"show_amount", 'S', "1"}, {"invest_plan_type", 'S', "1"}};
  // `fields` is taken by value, so `valid` stays as it is; a field of the same name is replaced in
  // place, since two SleepMs or price_type columns would blur what is tested.
  auto with = [&](Fields fields, const arbi::pack::RequestField& extra) {
    bool replaced = false;
    for (auto& f : fields) {
      if (f.name == extra.name) {
        f = extra;
        replaced = true;
      }
    }
    if (!replaced) fields.push_back(extra);
    return fields;
  };
  struct Case {
    const char* what;
    BizFunctionEntry entry;
    Fields fields;
    const char* code_column;
    const char* log_text;
  };
  // An empty log_text means the log is not checked. The 2804 case looks for its code in
  // error_code, the others in error_no; 60001 is the nearest value above the maximum of 60000.
  const std::vector<Case> cases = {
      {"9701 SleepMs far above the maximum", &ArbitrageMonitorEntry, with(valid, {"SleepMs", 'I', "2000000000"}),
       "error_no", "SleepMs 2000000000 is above the maximum of 60000 ms"},
      {"2802 SleepMs one above the maximum", &CalYieldMonitorEntry, {{"SleepMs", 'S', "60001"}}, "error_no",
       "SleepMs 60001 is above the maximum of 60000 ms"},
      {"9701 without price_type", &ArbitrageMonitorEntry, {{"operator_no", 'S', "7"}}, "error_no", ""},
      {"2803 price_type out of range", &CloseMonitorEntry, with(valid, {"price_type", 'S', "9"}), "error_no", ""},
      {"2804 without operator_no", &CustomMonitorEntry, {{"price_type", 'S', "1"}}, "error_code", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    broker = RecordingBroker();
    auto request = host_.NewRequest(c.fields);
    auto answer = host_.NewPacker();
    EXPECT_EQ(c.entry(context_.get(), request->UnPack(), answer.get()), 0);
    // 0 is the value in a fresh RecordingBroker, so it shows that Subscribe was not called.
    EXPECT_EQ(broker.function_no, 0);  // not opened
    answer->EndPack();
    UnpackerInterface* reply = answer->UnPack();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetStr("subscriber_id"), nullptr);
    EXPECT_EQ(reply->GetInt(c.code_column), -1000);
    if (*c.log_text != '\0') {
      EXPECT_TRUE(host_.log().Contains(c.log_text));
    }
  }
  // The broker is about to go out of scope, and the context would keep a dangling pointer for
  // later tests.
  ProcessPluginContext().broker = nullptr;
}

}  // namespace
