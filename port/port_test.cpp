/*
 * Tests the platform layer against the real system: library names and loading, child processes,
 * and console text conversion. Child processes are checked through the start error, exit code and
 * captured output of the result. The conversion is checked first as a plain function, then through
 * a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include "port/child_process.h"
#include "port/library.h"

TEST(PortLibrary, MapsLogicalNames) {
  // A .dll ending is matched in either case and replaced by .so with a lib prefix; a name already
  // in the .so form stays unchanged.
  EXPECT_EQ(port::SharedObjectName("quotelink.dll"), "libquotelink.so");
  EXPECT_EQ(port::SharedObjectName("dbgate.DLL"), "libdbgate.so");
  EXPECT_EQ(port::SharedObjectName("libx.so"), "libx.so");
}

TEST(PortLibrary, MissingLibraryGivesNullAndAnError) {
  EXPECT_EQ(port::LoadLibrary("no_such_library_here.dll"), nullptr);
  EXPECT_NE(port::LastLoadError(), 0);
}

TEST(PortChildProcess, CapturesStdoutAndStderrWithoutShell) {
  // The shell here is the program under test, started by name; it writes to both streams, and both
  // must arrive in the one output.
  auto r = port::RunAndCapture({"sh", "-c", "echo out; echo err 1>&2; exit 3"});
  EXPECT_EQ(r.start_error, 0);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.output.find("out"), std::string::npos);
  EXPECT_NE(r.output.find("err"), std::string::npos);
  // Arguments are passed as they are: no shell expands them.
  auto echo = port::RunAndCapture({"echo", "$HOME;", "`x`"});
  EXPECT_EQ(echo.output, "$HOME; `x`\n");
}

TEST(PortChildProcess, MissingProgramReportsStartError) {
  auto r = port::RunAndCapture({"no-such-program-xyz"});
  EXPECT_NE(r.start_error, 0);
}

#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "port/console_text.h"

TEST(PortConsoleText, GbkBecomesUtf8OnlyForATerminal) {
  const std::string gbk = "[CQZLog]\xb3\xf6\xcf\xd6\xd1\xcf\xd6\xd8\xd2\xec\xb3\xa3\xa3\xa1";  // "出现严重异常！"
  struct Case {
    std::string in;
    bool terminal;
    std::string out;
  } cases[] = {
      {gbk, true, "[CQZLog]出现严重异常！"},
      {gbk, false, gbk},                        // files and pipes keep the plug-in's bytes
      {"plain ascii", true, "plain ascii"},
      {"\xff\xfe broken", true, "\xff\xfe broken"},  // not GBK: passed through
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port::ConsoleText(c.in, c.terminal), c.out) << c.in;
  }
}

TEST(PortConsoleText, ALineWrittenToAPseudoTerminalArrivesInUtf8) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* out = fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  port::WriteConsoleLine(out, "\xb3\xf6\xcf\xd6");  // "出现"
  char buffer[64] = {};
  // One byte less than the buffer is read, so the zeroed last byte stays as terminator.
  const ssize_t n = read(master, buffer, sizeof buffer - 1);
  // Closing the stream also closes the slave descriptor it was opened on, so only the master is
  // left to close.
  std::fclose(out);
  close(master);
  ASSERT_GT(n, 0);
  // The terminal turns the line end into CR LF.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "出现\r\n");
}
