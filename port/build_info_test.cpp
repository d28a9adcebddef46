#include "port/build_info.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(BuildInfo, VersionLineNamesProgramVersionRevisionAndDate) {
  const std::string line = port::VersionLine("arbi-host");
  // The revision is a commit id (possibly "-dirty"), or "unknown" for a tree outside git.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(arbi-host \d+\.\d+(\.\d+)* \(git ([0-9a-f]{7,40}(-dirty)?|unknown), built \d{4}-\d{2}-\d{2}\))")))
      << line;
  EXPECT_NE(std::string(port::BuildDate()), "2018-02-08");
}

}  // namespace
