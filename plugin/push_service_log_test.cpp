// The push loop's log lines, read back from the host's log service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "testing/push_service_test_doubles.h"
#include "plugin/push_services.h"
#include "runtime/qz_log.h"

namespace {

using namespace testing_doubles;

TEST(PushServiceLog, ParametersOnceAtInfoThenOneDebugLinePerCycleAndStopSaysTheLoopEnded) {
  hostkit::Host host;
  hostkit::ScopedBindings bindings(host);
  // Lets Debug lines through. RunLoop times a cycle only when Debug is enabled, so the
  // elapsed-time lines counted below depend on this.
  CQZLog::Instance()->SetLevelForTest(0);

  FakeUnpacker request(OneRow({{"SleepMs", 'I', "500"}, {"operator_no", 'S', "7"}}), false);
  RecordingPublisher publisher;
  FakeCallContext context(&publisher);
  FakeSubscriber subscriber("2802-1", "2802", &request, &context);
  auto* service = new YieldCalPushService();
  service->AddRef();
  service->Bind(&publisher, &subscriber);
  int cycles = 0;
  service->SetSleeperForTesting([&](int) {
    // The sleeper runs after each cycle, so stopping in its second call gives exactly two cycles
    // and two Debug timing lines, but still one parameter line.
    if (++cycles == 2) service->Stop();
  });
  service->RunLoop();
  service->Release();

  // RunLoop ran directly on this thread, so the id it stored and logged, also in the line written
  // by Stop, is the test's own gettid().
  const std::string thread = std::to_string(gettid());
  EXPECT_EQ(host.log().Count(1, "订阅主题[2802][" + thread + "]的订阅参数:[SleepMs=500][operator_no=7]"), 1);
  EXPECT_EQ(host.log().Count(0, "订阅主题[2802]订阅者ID[2802-1]线程[" + thread + "]业务处理耗时："), 2);
  EXPECT_EQ(host.log().Count(0, " ms"), 2);
  EXPECT_EQ(host.log().Count(1, "业务处理耗时"), 0);  // nothing per push at Info
  EXPECT_EQ(host.log().Count(0, "订阅主题[2802]线程[" + thread + "]结束!"), 1);
}

}  // namespace
