/*
 * Calls the exported entry points as the host would and checks the records, log lines and
 * process-wide state they leave. SetIKnown fills the shared host services and OnLoad the shared
 * plug-in context, both of which outlive a test, while each fake host is local to one. Tests that
 * bind a host therefore clear the bindings before it goes away.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/plugin_context.h"
#include "runtime/host_services.h"
#include "plugin/host_interfaces/plugin_exports.h"
#include "runtime/qz_log.h"

extern "C" {
// Declared by hand because plugin_exports.h holds only the function types. With C linkage the
// linker does not compare parameters, so these must be kept in step with the definitions.
int GetBizFunctionsInfo(int index, BizFunctionInfo* info);
const char* GetLibVersion();
const char* GetBuildInfo();
void SetIKnown(IKnown* root);
int OnLoad(const char* argument);
void OnUnload();
}

namespace {

TEST(GetBizFunctionsInfo, FiveRowsThenZero) {
  struct Row {
    int function_no;
    const char* name;
  } rows[] = {{9701, "ArbitrageMonitor"},
              {2802, "CalYieldMonitor"},
              {2803, "CloseMonitor"},
              {2804, "CustomMonitor"},
              {2805, "stkopt_calculate_index"}};
  for (int i = 0; i < 5; ++i) {
    BizFunctionInfo info{};
    ASSERT_EQ(GetBizFunctionsInfo(i, &info), 1) << i;
    EXPECT_EQ(info.function_no, rows[i].function_no);
    EXPECT_STREQ(info.name, rows[i].name);
    EXPECT_EQ(info.version_stamp, 20090806);
    EXPECT_NE(info.entry, nullptr);
    EXPECT_EQ(info.reserved, 0);
  }
  BizFunctionInfo untouched;
  // A non-zero fill makes even a write of 0, such as the one to `reserved`, show up in the
  // comparison below.
  std::memset(&untouched, 0x5a, sizeof untouched);
  BizFunctionInfo copy = untouched;
  EXPECT_EQ(GetBizFunctionsInfo(5, &untouched), 0);
  EXPECT_EQ(GetBizFunctionsInfo(-1, &untouched), 0);
  EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
  // A null record still answers 1 for a valid index.
  EXPECT_EQ(GetBizFunctionsInfo(0, nullptr), 1);
  EXPECT_STREQ(GetLibVersion(), "Feb  8 2018");
}

TEST(GetBuildInfo, ReportsThisBuildWhileGetLibVersionKeepsItsStamp) {
  EXPECT_STREQ(GetLibVersion(), "Feb  8 2018");
  const std::string build = GetBuildInfo();
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(build.rfind("libarbimonitor.so ", 0), 0u) << build;
  EXPECT_NE(build.find("(git "), std::string::npos) << build;
  EXPECT_EQ(build.find("2018"), std::string::npos) << build;
}

TEST(GetBizFunctionsInfo, EachFilledRowLogsItsRegistrationAtDebug) {
  hostkit::Host host;
  hostkit::ScopedBindings bindings(host);
  // Level 0 is Debug, the level of the registration lines.
  CQZLog::Instance()->SetLevelForTest(0);
  const char* names[] = {"ArbitrageMonitor", "CalYieldMonitor", "CloseMonitor", "CustomMonitor",
                         "stkopt_calculate_index"};
  for (int i = 0; i < 5; ++i) {
    BizFunctionInfo info{};
    GetBizFunctionsInfo(i, &info);
    EXPECT_EQ(host.log().Count(0, std::string("功能函数") + names[i] + "注册成功"), 1) << names[i];
  }
  // Nothing is logged for an index past the table or a null record.
  host.log().Clear();
  BizFunctionInfo info{};
  GetBizFunctionsInfo(5, &info);
  GetBizFunctionsInfo(0, nullptr);
  EXPECT_EQ(host.log().Count(0, "注册成功"), 0);
}

TEST(SetIKnown, FindsPackServiceAndProcessContext) {
  hostkit::Host host;
  SetIKnown(host.root());
  EXPECT_EQ(ProcessHostServices().root, host.root());
  EXPECT_EQ(ProcessHostServices().pack_service, &host.pack_service());
  EXPECT_EQ(ProcessHostServices().process_context, &host.process_context());
  // Resets only the root and returns; the pack service and process context still point into this
  // host until the bindings are cleared.
  SetIKnown(nullptr);
  EXPECT_EQ(ProcessHostServices().root, nullptr);
  hostkit::ClearBindings();
}

TEST(SetIKnown, WithoutProcObjectStoresNothingAndLogsNothing) {
  hostkit::Host host(hostkit::HostConfig{.process_object = false});
  SetIKnown(host.root());
  EXPECT_EQ(ProcessHostServices().root, host.root());
  // The host does have a pack service here, but SetIKnown returns on the missing process object
  // before storing it.
  EXPECT_EQ(ProcessHostServices().pack_service, nullptr);
  EXPECT_EQ(ProcessHostServices().process_context, nullptr);
  EXPECT_TRUE(host.log().lines().empty());
  hostkit::ClearBindings();
}

TEST(SetIKnown, WithoutPackServiceLogsError) {
  hostkit::Host host(hostkit::HostConfig{.pack_service = false});
  SetIKnown(host.root());
  EXPECT_EQ(ProcessHostServices().pack_service, nullptr);
  // The process context is stored before the pack service is checked, so it is set despite the
  // error.
  EXPECT_EQ(ProcessHostServices().process_context, &host.process_context());
  EXPECT_EQ(host.log().Count(3, "Z6PACKSVR插件不存在！"), 1);
  hostkit::ClearBindings();
}

// Points ARBI_LIB_DIR at a fresh empty directory for the test's life.
class EmptyLibDir {
 public:
  EmptyLibDir() {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("ARBI_LIB_DIR")) saved_ = old;
    std::string pattern = ::testing::TempDir() + "arbi_nolib_XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string. If it fails, the fallback path
    // keeps the library from being found as well.
    dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string("/nonexistent");
    setenv("ARBI_LIB_DIR", dir_.c_str(), 1);
  }
  ~EmptyLibDir() {
    rmdir(dir_.c_str());
    // An empty saved_ stands for a variable that was not set, so it is removed again.
    if (saved_.empty()) {
      unsetenv("ARBI_LIB_DIR");
    } else {
      setenv("ARBI_LIB_DIR", saved_.c_str(), 1);
    }
  }

 private:
  std::string dir_;
  std::string saved_;
};

TEST(OnLoad, MissingMsgkitLogsAndFails) {
  EmptyLibDir no_libraries;
  hostkit::Host host;
  SetIKnown(host.root());
  EXPECT_EQ(OnLoad(""), -1);
  EXPECT_EQ(ProcessPluginContext().broker, nullptr);
  EXPECT_EQ(ProcessPluginContext().container, nullptr);
  // One line only: OnLoad gives up at the broker and never tries to load the library again for the
  // container.
  EXPECT_EQ(host.log().Count(3, "加载msgkit.dll失败["), 1);
  // With both pointers null this releases nothing, so it may follow a failed OnLoad.
  OnUnload();
  hostkit::ClearBindings();
}

TEST(OnLoad, RegistersProvidersWithRealMsgkit) {
  if (std::getenv("ARBI_LIB_DIR") == nullptr) GTEST_SKIP() << "ARBI_LIB_DIR not set";
  hostkit::Host host;
  SetIKnown(host.root());
  ASSERT_EQ(OnLoad(""), 0);
  ASSERT_NE(ProcessPluginContext().broker, nullptr);
  ASSERT_NE(ProcessPluginContext().container, nullptr);
  for (const char* name : {"9701", "2802", "2803", "2804"}) {
    EXPECT_NE(ProcessPluginContext().container->FindProvider(name), nullptr) << name;
  }
  // 2805 is in the function table but has no push provider, so it can be called but not subscribed
  // to.
  EXPECT_EQ(ProcessPluginContext().container->FindProvider("2805"), nullptr);
  OnUnload();
  // OnUnload nulls each pointer before dropping its reference.
  EXPECT_EQ(ProcessPluginContext().broker, nullptr);
  EXPECT_EQ(ProcessPluginContext().container, nullptr);
  hostkit::ClearBindings();
}

}  // namespace
