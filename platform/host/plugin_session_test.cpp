#include "platform/host/plugin_session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/host/host_options.h"
#include "platform/host/reply_json.h"

namespace {

std::string FakeCalls() {
  // RTLD_NOLOAD finds the library only if it is already mapped, which holds even after a session
  // has ended because the session never closes it. The text is copied into a std::string before
  // this extra reference is dropped.
  void* library = dlopen(FAKE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return "<not loaded>";
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(library, "FakePluginCalls"));
  std::string result = calls != nullptr ? calls() : "<no FakePluginCalls>";
  dlclose(library);
  return result;
}

TEST(PluginSession, RunsTheLifeInOrderAndCallsFunctions) {
  unsetenv("FAKE_PLUGIN_START");
  hostkit::Host host;
  {
    hostkit::PluginSession session(host);
    ASSERT_EQ(session.Load(FAKE_PLUGIN_PATH), 0) << session.error();
    ASSERT_EQ(session.functions().size(), 2u);
    EXPECT_EQ(session.functions()[1].function_no, 101);
    EXPECT_EQ(session.functions()[1].name, "\u6d4b\u8bd5");  // UTF-8
    EXPECT_EQ(session.functions()[0].version_stamp, 7);
    EXPECT_EQ(session.Call(100, nullptr, nullptr, nullptr), -1);  // not started
    ASSERT_EQ(session.Start(), 0);
    auto context = host.NewCallContext();
    auto request = host.NewRequest({{"x", 'S', "hello"}});
    auto answer = host.NewPacker();
    EXPECT_EQ(session.Call(100, context.get(), request->UnPack(), answer.get()), 0);
    EXPECT_EQ(hostkit::ReplyToJson(answer->UnPack())["rows"][0]["got"], "hello");
    EXPECT_EQ(session.Call(555, context.get(), request->UnPack(), answer.get()), -1);
  }
  // Read after the inner scope so that the destructor's OnStop and OnUnload are in the record.
  // Echo stands there once: the call before Start and the one to 555 were refused by the session
  // and did not reach the plug-in.
  EXPECT_EQ(FakeCalls(), "SetIKnown,OnLoad,OnStart,Echo,OnStop,OnUnload,");
}

TEST(PluginSession, TheMiddlewaresPushServiceFunctionsAreTheSubscriptions) {
  unsetenv("FAKE_PLUGIN_START");
  setenv("FAKE_PLUGIN_MSGKIT", MSGKIT_PATH, 1);
  setenv("FAKE_PLUGIN_SUBSCRIPTION", "101", 1);
  hostkit::Host host;
  {
    hostkit::PluginSession session(host);
    ASSERT_EQ(session.Load(FAKE_PLUGIN_PATH), 0) << session.error();
    EXPECT_FALSE(session.IsSubscription(101));  // known only once OnLoad has registered it
    ASSERT_EQ(session.Start(), 0);
    EXPECT_TRUE(session.IsSubscription(101));
    EXPECT_TRUE(session.Find(101)->subscription);
    EXPECT_FALSE(session.IsSubscription(100));
    EXPECT_FALSE(session.IsSubscription(2802));  // not the plug-in's: no fixed numbers in the host
  }
  // The first session ended with its scope, so its OnUnload has run before the second session
  // starts. This shows that the marks follow what is registered at each Start and are not left
  // over from an earlier life.
  unsetenv("FAKE_PLUGIN_SUBSCRIPTION");
  hostkit::PluginSession plain(host);  // the same library again, now without a provider
  ASSERT_EQ(plain.Load(FAKE_PLUGIN_PATH), 0) << plain.error();
  ASSERT_EQ(plain.Start(), 0);
  EXPECT_FALSE(plain.IsSubscription(101));
  unsetenv("FAKE_PLUGIN_MSGKIT");
}

TEST(PluginSession, FailedStartUnloadsAndExitsOne) {
  setenv("FAKE_PLUGIN_START", "-1", 1);
  hostkit::Host host;
  hostkit::PluginSession session(host);
  arbihost::HostOptions options;
  options.plugin_path = FAKE_PLUGIN_PATH;
  // StartPlugin is given just the session, so the path has to be in the shared options before the
  // call.
  arbihost::SetOptions(options);
  EXPECT_EQ(arbihost::StartPlugin(session), 1);
  EXPECT_FALSE(session.started());
  EXPECT_TRUE(host.log().Contains("OnStart answered -1"));
  // OnUnload follows the failed OnStart directly, with no OnStop between them.
  EXPECT_EQ(FakeCalls(), "SetIKnown,OnLoad,OnStart,OnUnload,");
  unsetenv("FAKE_PLUGIN_START");
}

TEST(PluginSession, LoadFailuresSayWhy) {
  hostkit::Host host;
  hostkit::PluginSession missing(host);
  EXPECT_EQ(missing.Load("/nonexistent/libnothing.so"), -1);
  EXPECT_NE(missing.error().find("cannot load plug-in"), std::string::npos);
  // After a failed Load there is no library, so Start answers -1 before it touches any export.
  EXPECT_EQ(missing.Start(), -1);
  hostkit::PluginSession wrong(host);
  // GetBizFunctionsInfo is the first export looked up, so it is the one named even though the
  // others are missing too.
  EXPECT_EQ(wrong.Load("libm.so.6"), -1);  // a library without the exports
  EXPECT_NE(wrong.error().find("does not export GetBizFunctionsInfo"), std::string::npos);
}

// Each case gives the arguments, whether they are accepted, what is left for the command, and the
// two options read. Both "--log-level=warn" and "--log-level 3" are accepted, giving levels 2 and
// 3. The refused cases are an option without its value and an unknown level word.
TEST(HostOptions, SharedOptionsAreTakenOut) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> rest;
    std::string workdir;
    int level;
  } cases[] = {
      {{"once", "9701", "--workdir", "/tmp", "a=1"}, true, {"once", "9701", "a=1"}, "/tmp", 0},
      {{"functions", "--log-level=warn", "--plugin=x.so"}, true, {"functions"}, "", 2},
      {{"serve", "--log-level", "3", "--listen", "1:2"}, true, {"serve", "--listen", "1:2"}, "", 3},
      {{"once", "--workdir"}, false, {}, "", 0},
      {{"once", "--log-level", "loud"}, false, {}, "", 0},
  };
  for (Case& c : cases) {
    arbihost::HostOptions options;
    std::string error;
    // A copy, because TakeHostOptions removes what it recognises from the vector it is given.
    std::vector<std::string> args = c.args;
    ASSERT_EQ(arbihost::TakeHostOptions(args, &options, &error), c.ok) << c.args[0];
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(args, c.rest);
    EXPECT_EQ(options.workdir, c.workdir);
    EXPECT_EQ(options.log_level, c.level);
  }
}

TEST(ArbiHost, FunctionsCommandListsTheRegistry) {
  const char* bin = std::getenv("ARBI_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "ARBI_BIN_DIR not set";
  std::string command = std::string(bin) + "/arbi-host functions --plugin " FAKE_PLUGIN_PATH " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose answers the wait status, and 0 means that the command ended normally with exit code 0.
  EXPECT_EQ(pclose(pipe), 0);
  // The build line first: the stand-in has no GetBuildInfo, so its path and GetLibVersion's stamp.
  EXPECT_EQ(out, "# plug-in: " FAKE_PLUGIN_PATH " (no build report) (GetLibVersion fake 1)\n"
                 "100\tEcho\t7\n101\t\u6d4b\u8bd5\t7\n");
}

}  // namespace
