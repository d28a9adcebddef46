// The command lines of every tool: --help (stdout, exit 0) and --version (the build) for each tool
// and command, usage errors exit 2 on stderr, runtime failures exit 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The exit code starts at -1, a value no test expects, so a run that never ended normally cannot
// pass.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment variable wins over the directory compiled in, so the same test binary can check
// tools installed elsewhere.
std::string BinDir() {
  const char* bin = std::getenv("ARBI_BIN_DIR");
  return bin != nullptr ? bin : ARBI_TEST_BIN_DIR;
}

// `command` (a tool of the build and its words) in a scratch directory, stdin from /dev/null.
// False for a tool this build did not make (make_board comes with the benchmarks only).
bool Built(const std::string& command) { return fs::exists(BinDir() + "/" + command.substr(0, command.find(' '))); }

// Runs the tool through the shell, with its output sent to two files in a scratch directory that
// are read back afterwards. The command is pasted in unquoted, so the shell splits it into words
// and a word with spaces or special characters would need its own quotes. The tool directory must
// be an absolute path, because the line changes directory before the tool starts.
ToolRun RunTool(const std::string& command) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("arbi_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string line = "cd " + dir.string() + " && " + BinDir() + "/" + command + " </dev/null >" +
                           (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(line.c_str());
  ToolRun run;
  // Anything but a normal exit becomes -1, which matches no expected code.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(dir / "out");
  run.err = Slurp(dir / "err");
  // Removed after each run, so files left by one command cannot affect the next.
  fs::remove_all(dir);
  return run;
}

// Help must win over whatever else is on the line: some cases add a malformed address, a missing
// working directory or a request field, and still expect exit 0 with nothing on stderr.
TEST(CommandLine, HelpOfEveryToolAndCommandGoesToStdoutWithExitZero) {
  const struct {
    std::string command;
    std::string names;  // a word the help must show
  } cases[] = {
      {"arbi-host --help", "serve"},
      {"arbi-host -h", "demo-data"},
      {"arbi-host functions --help", "arbi-host functions"},
      {"arbi-host once --help", "arbi-host once FUNC"},
      {"arbi-host once 9701 price_type=1 --help", "arbi-host once FUNC"},
      {"arbi-host serve --help", "--listen"},
      {"arbi-host serve --listen nonsense --help", "--token-file"},
      {"arbi-host demo-data --help", "encryptkey"},
      {"arbi-host --workdir /nonexistent serve -h", "--listen"},
      {"quote-feed --help", "simulate"},
      {"quote-feed load --help", "quote-feed load"},
      {"quote-feed simulate --help", "--mispricing"},
      {"quote-feed replay --help", "--speed"},
      {"dbgate-passwd --help", "--limited"},
      {"dbgate-passwd -h", "without echo"},
      {"make_board --help", "--strikes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A skipped tool does not fail the test, so a build without the benchmarks can still pass.
    if (!Built(c.command)) continue;
    const ToolRun run = RunTool(c.command);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find(c.names), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("exit status: 0"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, VersionOfEveryToolNamesVersionRevisionAndDate) {
  // Captures the tool's name, then requires a version with at least two numeric parts, a git
  // revision and a build date in year-month-day form.
  const std::regex line(R"(^(\S+) \d+\.\d+\S* \(git \S+, built \d{4}-\d{2}-\d{2}\)\n)");
  for (const std::string command :
       {"arbi-host --version", "arbi-host once --version", "arbi-host serve --version", "arbi-host functions --version",
        "arbi-host demo-data --version", "quote-feed --version", "quote-feed simulate --version",
        "quote-feed load --version", "quote-feed replay --version", "dbgate-passwd --version",
        "make_board --version"}) {
    SCOPED_TRACE(command);
    if (!Built(command)) continue;
    const ToolRun run = RunTool(command);
    EXPECT_EQ(run.exit_code, 0);
    std::smatch match;
    // An assertion that stops the test, since the capture read below exists only after a match.
    ASSERT_TRUE(std::regex_search(run.out, match, line)) << run.out;
    // The name printed must be the first word of the command: "quote-feed load --version" has to
    // say quote-feed, not load.
    EXPECT_EQ(match[1].str(), command.substr(0, command.find(' ')));
    EXPECT_EQ(run.err, "");
  }
}

// Here --version has to load the plug-in as well, because this text is the build the library
// reports about itself.
TEST(CommandLine, ArbiHostVersionAlsoShowsThePluginsRealBuild) {
  const ToolRun run = RunTool("arbi-host --version");
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("# plug-in: libarbimonitor.so "), std::string::npos) << run.out;
  // The text is fixed, so the test passes only with a plug-in that reports this very build.
  EXPECT_NE(run.out.find("(GetLibVersion Feb  8 2018)"), std::string::npos) << run.out;
}

// Separates a command line that is wrong in itself (2) from one that is well formed but fails when
// carried out (1). The demo-data cases name a directory that does not exist and still expect 2, so
// the options must be judged before the disk is touched.
TEST(CommandLine, UsageErrorsExitTwoOnStderrAndRuntimeFailuresExitOne) {
  const struct {
    std::string command;
    int exit_code;
  } cases[] = {
      {"arbi-host", 2},
      {"arbi-host frobnicate", 2},
      {"arbi-host --log-level loud functions", 2},
      {"arbi-host functions extra", 2},
      {"arbi-host once", 2},
      {"arbi-host once 9701 price_type:Q=1", 2},
      {"arbi-host serve --listen nonsense", 2},
      {"arbi-host demo-data", 2},
      // A negative seed, and a date whose digits pass 32 bits (4315217397 is 2^32 + 20250101).
      {"arbi-host demo-data /nonexistent/demo --seed -1", 2},
      {"arbi-host demo-data /nonexistent/demo --date 4315217397", 2},
      {"arbi-host demo-data /nonexistent/demo --date 20250101x", 2},
      {"arbi-host functions --plugin /nonexistent/libarbimonitor.so", 1},
      {"arbi-host --workdir /nonexistent functions", 1},
      {"quote-feed", 2},
      {"quote-feed frobnicate", 2},
      {"quote-feed load", 2},
      {"quote-feed load /nonexistent/quotes.csv --table t.bin", 1},
      {"quote-feed simulate --board /nonexistent/board.csv --duration 0", 1},
      {"quote-feed replay /nonexistent/ticks.csv", 1},
      {"dbgate-passwd", 2},
      {"dbgate-passwd --iterations 0 db USER", 2},
      {"dbgate-passwd /nonexistent/trade.db USER", 1},  // stdin is empty: no password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun run = RunTool(c.command);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Error text must stay off stdout, where a script would take it for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

}  // namespace

namespace {

// Takes the text between the first pair of tags by plain search, without an XML parser. It is
// empty when either tag is missing, which the length checks in the test then catch.
std::string EncryptKeyOf(const fs::path& config) {
  const std::string text = Slurp(config);
  const std::size_t start = text.find("<encryptkey>");
  const std::size_t end = text.find("</encryptkey>");
  if (start == std::string::npos || end == std::string::npos) return {};
  // 12 is the length of "<encryptkey>", so the result starts just after the opening tag.
  return text.substr(start + 12, end - start - 12);
}

// Writes two directories with the same seed, compares their keys, then makes a real call in the
// second one.
TEST(DemoData, EachDirectoryGetsItsOwnRandomEncryptKeyAndTheServerLogsInWithIt) {
  const fs::path dir = fs::temp_directory_path() / ("arbi_demo_keys_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  const std::string bin = BinDir();
  for (const char* name : {"a", "b"}) {
    // --force is not given, so each directory has to be new.
    const std::string command = bin + "/arbi-host demo-data " + (dir / name).string() + " --seed 3 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  const std::string key_a = EncryptKeyOf(dir / "a" / "if-config.xml");
  const std::string key_b = EncryptKeyOf(dir / "b" / "if-config.xml");
  // The length is checked before the comparison; two missing keys would otherwise fail it with a
  // less telling message.
  EXPECT_EQ(key_a.size(), 15u);
  EXPECT_EQ(key_b.size(), 15u);
  EXPECT_NE(key_a, key_b);  // the same seed, yet keys of their own
  // The plug-in deciphers the privileged password under the directory's key: a 2805 call answers rows.
  const std::string call = bin + "/arbi-host once 2805 --workdir " + (dir / "b").string() +
                           " operator_no:I=7 risk_type:I=1 2>/dev/null";
  std::string out;
  // The loop reads to the end of the output before pclose, which waits for the command and returns
  // its status. Closing earlier could break the pipe while the command is still writing.
  if (FILE* pipe = popen(call.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0) << out;
  }
  // Stands outside the block above, so it also fails when popen could not start the command and
  // `out` stayed empty.
  EXPECT_NE(out.find("total_Delta"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
