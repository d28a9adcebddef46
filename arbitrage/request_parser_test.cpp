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

// The code filter reads its text as the option board library does: codes split at ',', blanks
// around them dropped, no code at all meaning every underlying.
TEST(RequestParserTest, CodeFilterSelects) {
  struct {
    const char* text;
    const char* underlying;
    bool selected;
  } cases[] = {{"", "510050", true},          {",, ", "510050", true},         {"510300", "510050", false},
               {"510300", "510300", true},    {" 510050 ,159919", "510050", true}, {"510050,159919", "159919", true},
               {"510050,159919", "15991", false}, {"5100501", "510050", false}};
  for (auto& c : cases) EXPECT_EQ(CodeFilter(c.text).Selects(c.underlying), c.selected) << c.text << " / " << c.underlying;
  EXPECT_TRUE(CodeFilter(" , ").all());
  EXPECT_EQ(CodeFilter("159919,510050,159919"), CodeFilter("510050, 159919"));  // one filter, however written
}

}  // namespace
