#include "platform/host/once_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

bool Parse(std::vector<std::string> words, arbihost::OnceRequest* request, std::string* error) {
  words.insert(words.begin(), "once");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return arbihost::ParseOnceArguments(static_cast<int>(argv.size()), argv.data(), request, error);
}

TEST(OnceArguments, PairsBecomeTypedFieldsOfOneRow) {
  arbihost::OnceRequest request;
  std::string error;
  ASSERT_TRUE(Parse({"9701", "SleepMs:I=1500", "operator_no=7", "rate:D=0.25", "side:C=2", "name:S=a=b"}, &request,
                    &error))
      << error;
  EXPECT_EQ(request.function_no, 9701);
  ASSERT_EQ(request.fields.size(), 5u);
  EXPECT_EQ(request.fields[0].type, 'I');
  EXPECT_EQ(request.fields[0].value, "1500");
  EXPECT_EQ(request.fields[1].type, 'S');
  EXPECT_EQ(request.fields[2].type, 'D');
  EXPECT_EQ(request.fields[3].type, 'C');
  EXPECT_EQ(request.fields[4].value, "a=b");
}

TEST(OnceArguments, RequestsThatCannotBeBuiltAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {},                        // no FUNC
      {"abc"},                   // FUNC not a number
      {"-5"},                    // FUNC not positive
      {"2802", "SleepMs"},       // no '='
      {"2802", "=5"},            // empty key
      {"2802", "x:Q=1"},         // unknown type letter
      {"2802", "SleepMs:I=12a"}, // bad int
      {"2802", "SleepMs:I="},    // empty int
      {"2802", "n:I=99999999999"},  // int out of range
      {"2802", "r:D=abc"},       // bad double
      {"2802", "r:D=inf"},       // not finite
      {"2802", "c:C=ab"},        // more than one character
  };
  for (const auto& words : bad) {
    arbihost::OnceRequest request;
    std::string error;
    std::string joined;
    for (auto& w : words) joined += w + " ";
    SCOPED_TRACE(joined);
    EXPECT_FALSE(Parse(words, &request, &error));
    EXPECT_FALSE(error.empty());
  }
}

struct HostRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The plug-in starts only with its database settings: if-config.xml and trade.db as demo-data
// writes them, made once per test process.
fs::path DatabaseTemplate(const char* bin) {
  struct Made {
    fs::path dir;
    ~Made() { fs::remove_all(dir); }
  };
  static const Made made{[bin] {
    const fs::path dir = fs::temp_directory_path() / ("arbi_once_db_" + std::to_string(::getpid()));
    const std::string command = std::string(bin) + "/arbi-host demo-data " + dir.string() + " --force >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir;
  }()};
  return made.dir;
}

// Runs build/bin/arbi-host with `args` in a fresh working directory holding the test board.
HostRun RunHost(const std::string& args, bool with_settings = true) {
  const char* bin = std::getenv("ARBI_BIN_DIR");
  const char* source = std::getenv("ARBI_SOURCE_DIR");
  if (bin == nullptr) bin = ARBI_TEST_BIN_DIR;
  if (source == nullptr) source = ARBI_TEST_SOURCE_DIR;
  HostRun run;
  const fs::path dir = fs::temp_directory_path() / ("arbi_once_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(source) / "platform/host/testdata/option-board.csv", dir / "option-board.csv",
                fs::copy_options::overwrite_existing);
  for (const char* file : {"if-config.xml", "trade.db"}) {
    if (with_settings) fs::copy_file(DatabaseTemplate(bin) / file, dir / file, fs::copy_options::overwrite_existing);
  }
  const std::string command = std::string(bin) + "/arbi-host once " + args + " --workdir " + dir.string() + " 2>" +
                              (dir / "stderr.txt").string();
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.err = Slurp(dir / "stderr.txt");
  fs::remove_all(dir);
  return run;
}

TEST(OnceCommand, The2802SubscriptionPrintsItsFixedErrorReplyAsJsonAndExitsThree) {
  const HostRun run = RunHost("2802 SleepMs:I=500");
  // The fixed reply is an error reply: printed all the same, and told by the exit code.
  ASSERT_EQ(run.exit_code, 3) << run.err;
  const nlohmann::json reply = nlohmann::json::parse(run.out);
  ASSERT_EQ(reply["columns"].size(), 2u);
  EXPECT_EQ(reply["columns"][0]["name"], "error_no");
  EXPECT_EQ(reply["columns"][0]["type"], "I");
  EXPECT_EQ(reply["columns"][1]["name"], "error_info");
  ASSERT_EQ(reply["rows"].size(), 1u);
  EXPECT_EQ(reply["rows"][0]["error_no"], -1);
  // UTF-8 on stdout (this test file is not compiled with the GBK charset).
  EXPECT_EQ(reply["rows"][0]["error_info"], "收益计算服务还没实现...敬请期待!");
  EXPECT_NE(run.out.find("\"error_info\":\"收益计算服务还没实现...敬请期待!\""), std::string::npos) << run.out;
}

TEST(OnceCommand, ExitsThreeOnAnErrorReplyAndZeroOnAnAnswer) {
  const struct {
    std::string args;
    int exit_code;
    std::string code_column;  // of the error reply; "" for an answer
  } cases[] = {
      {"9701 SleepMs:I=500", 3, "error_no"},                                             // no price_type
      {"2803 SleepMs:I=500 operator_no=7 price_type=9", 3, "error_no"},                  // out of range
      {"2804 SleepMs:I=500 operator_no=7 price_type=1 amount_type=0", 3, "error_code"},  // amount_type 0
      {"9701 SleepMs:I=500 price_type=1 amount_type=1 show_amount=1 invest_plan_type=1", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const HostRun run = RunHost(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    const nlohmann::json reply = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << run.out;
    if (!c.code_column.empty()) {
      EXPECT_EQ(reply["columns"][0]["name"], c.code_column);
    }
  }
}

// Without if-config.xml every database function would answer empty: the plug-in does not start, and
// the host exits 1 with the reason on stderr.
TEST(OnceCommand, WithoutItsSettingsThePluginDoesNotStartAndTheReasonIsOnStderr) {
  const HostRun run = RunHost("2805 operator_no:I=7 risk_type:I=1", false);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("arbi-host: the plug-in did not start: OnStart answered -1: [OnStart]the database settings "
                         "could not be read from "),
            std::string::npos)
      << run.err;
}

TEST(OnceCommand, ABadRequestIsRefusedWithExitCodeTwoBeforeThePluginLoads) {
  // A plug-in that does not exist would fail with 1 if loading were tried.
  const HostRun run = RunHost("2802 SleepMs:I=fast --plugin /nonexistent/libarbimonitor.so");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("SleepMs"), std::string::npos) << run.err;
}

}  // namespace
