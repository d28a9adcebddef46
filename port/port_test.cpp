#include <gtest/gtest.h>

#include "port/child_process.h"
#include "port/library.h"

TEST(PortLibrary, MapsLogicalNames) {
  EXPECT_EQ(port::SharedObjectName("quotelink.dll"), "libquotelink.so");
  EXPECT_EQ(port::SharedObjectName("dbgate.DLL"), "libdbgate.so");
  EXPECT_EQ(port::SharedObjectName("libx.so"), "libx.so");
}

TEST(PortLibrary, MissingLibraryGivesNullAndAnError) {
  EXPECT_EQ(port::LoadLibrary("no_such_library_here.dll"), nullptr);
  EXPECT_NE(port::LastLoadError(), 0);
}

TEST(PortChildProcess, CapturesStdoutAndStderrWithoutShell) {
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
