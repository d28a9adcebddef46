#include "arbitrage/request_parser.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestParserTest, LeadingInteger) {
  struct {
    const char* text;
    int64_t value;
  } cases[] = {{"5", 5}, {"x9", 0}, {"3abc", 3}, {" -1", -1}, {"+2", 2}, {"", 0}, {"99999999999", 99999999999}};
  for (auto& c : cases) EXPECT_EQ(LeadingInteger(c.text), c.value) << c.text;
  EXPECT_GT(LeadingInteger(std::string(400, '9').c_str()), int64_t{1} << 40);  // saturates, no overflow
}

TEST(RequestParserTest, MarkStrategies) {
  struct {
    const char* text;
    const char* expected;  // marked codes
  } cases[] = {{"1,2,3,5,6,7,8", "1235678"}, {"1, 2", "1"}, {"4", ""}, {"", ""},
               {"8,8,1", "18"},             {"11,2", "2"}, {",7,", "7"}};
  for (auto& c : cases) {
    bool marked[kStrategyCount] = {};
    MarkStrategies(c.text, marked);
    std::string got;
    for (int i = 0; i < kStrategyCount; ++i)
      if (marked[i]) got += kStrategyCodes[i];
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
