/*
 * Checks the lenient and the strict integer readings with tables of texts and expected values. The
 * cases concentrate on blanks, signs, missing digits, trailing characters and the limits of each
 * type, where the two readings differ or saturate.
 */
#include "port/int_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

TEST(IntText, LeadingDigitsReadAsTheCLibraryDoesButSaturate) {
  // 9223372036854775808 is the subtle row: the reader accumulates negatively and reaches INT64_MIN
  // without overflowing, so only the missing minus sign makes it saturate to INT64_MAX.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"5", 5},          {"3abc", 3},       {"x9", 0},           {"", 0},           {" \t\n-1", -1},
      {"+2", 2},         {"-", 0},          {"+-3", 0},          {"0012", 12},      {"1 2", 1},
      {"9223372036854775807", INT64_MAX},   {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", INT64_MAX},   {"-9223372036854775809", INT64_MIN},
      {"99999999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port::LeadingInt64(c.text), c.value) << c.text;
    // strtoll serves as a second reference beside the table, and this call takes the string_view
    // overload while the line above takes the pointer one.
    EXPECT_EQ(port::LeadingInt64(std::string_view(c.text)), std::strtoll(c.text, nullptr, 10)) << c.text;
  }
  EXPECT_EQ(port::LeadingInt64(static_cast<const char*>(nullptr)), 0);
}

TEST(IntText, LeadingIntClampsToInt) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483649", INT_MIN},
               {"99999999999", INT_MAX}, {" 42x", 42},          {"abc", 0}};
  for (const Case& c : cases) EXPECT_EQ(port::LeadingInt(c.text), c.value) << c.text;
}

TEST(IntText, WholeTextMustBeOneInteger) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"17", true, 17},   {" 17", true, 17},  {"-5", true, -5},    {"+5", true, 5},
      {"17 ", false, 0},  {"1x", false, 0},   {"", false, 0},      {" ", false, 0},
      {"-", false, 0},    {"0x1", false, 0},  {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},               {"-2147483648", true, INT32_MIN},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -7, so finding it afterwards proves that a refused text left the output
    // alone.
    int32_t out = -7;
    EXPECT_EQ(port::ParseWholeInt(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : -7) << c.text;
  }
  // Both bounds are inclusive: 0 lies below the minimum of 1, while 10 equals the maximum and is
  // accepted.
  int64_t wide = 0;
  EXPECT_FALSE(port::ParseWholeInt64("0", 1, 10, &wide));
  EXPECT_TRUE(port::ParseWholeInt64("10", 1, 10, &wide));
  EXPECT_EQ(wide, 10);
}

}  // namespace
