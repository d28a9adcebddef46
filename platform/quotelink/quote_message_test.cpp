// Quote messages: every field survives the trip, the layout is the documented one, and malformed
// messages are refused rather than written into the table.
#include "platform/quotelink/quote_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using quotelink::QuoteUpdate;

// Each level gets its own values, bids falling from 0.1233 and asks rising from 0.1235, so swapped
// sides or levels show up as a mismatch. The negative ask volumes, -20 to -24, test that the sign
// survives.
QuoteUpdate Sample() {
  QuoteUpdate q;
  q.market = '1';
  q.code = "10004321";
  q.last = 0.1234;
  for (int i = 0; i < 5; ++i) {
    q.bid[i] = 0.1233 - 0.0001 * i;
    q.ask[i] = 0.1235 + 0.0001 * i;
    q.bid_volume[i] = 10 + i;
    q.ask_volume[i] = -(20 + i);  // carried as given; the table decides what it takes
  }
  // Too many significant digits for a double, so a detour through floating point would show.
  q.update_time_ns = 1767225600123456789;
  return q;
}

TEST(QuoteMessage, EveryFieldSurvivesTheTrip) {
  const QuoteUpdate q = Sample();
  const std::string message = quotelink::EncodeQuoteMessage(q);
  ASSERT_EQ(message.size(), 140u + q.code.size());
  QuoteUpdate back;
  std::string error;
  ASSERT_TRUE(quotelink::DecodeQuoteMessage(message, &back, &error)) << error;
  EXPECT_EQ(back.market, q.market);
  EXPECT_EQ(back.code, q.code);
  // Exact comparison is right for these doubles, because their bits are copied and nothing is
  // recomputed.
  EXPECT_EQ(back.last, q.last);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(back.bid[i], q.bid[i]);
    EXPECT_EQ(back.ask[i], q.ask[i]);
    EXPECT_EQ(back.bid_volume[i], q.bid_volume[i]);
    EXPECT_EQ(back.ask_volume[i], q.ask_volume[i]);
  }
  EXPECT_EQ(back.update_time_ns, q.update_time_ns);
}

// A round trip alone would pass if encoder and decoder shared the same wrong layout, so this test
// looks at the raw bytes. With n = 6, last_price fills bytes 10 to 17 and its top byte, 0x3F, is
// at 17.
TEST(QuoteMessage, LayoutIsLittleEndianAtTheDocumentedOffsets) {
  QuoteUpdate q;
  q.market = '2';
  q.code = "159919";
  q.last = 1.0;  // 0x3FF0000000000000
  // Four different bytes, so their order is visible: 04 is expected at 92 + n and 01 at 95 + n.
  q.bid_volume[0] = 0x01020304;
  q.update_time_ns = 0x1122334455667788;
  const std::string m = quotelink::EncodeQuoteMessage(q);
  const size_t n = q.code.size();
  EXPECT_EQ(m.substr(0, 4), std::string("Q12") + static_cast<char>(n));
  EXPECT_EQ(m.substr(4, n), "159919");
  EXPECT_EQ(static_cast<unsigned char>(m[4 + n + 7]), 0x3F);
  EXPECT_EQ(static_cast<unsigned char>(m[4 + n + 6]), 0xF0);
  EXPECT_EQ(static_cast<unsigned char>(m[92 + n]), 0x04);
  EXPECT_EQ(static_cast<unsigned char>(m[95 + n]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(m[132 + n]), 0x88);
  EXPECT_EQ(static_cast<unsigned char>(m[139 + n]), 0x11);
}

// Each case breaks a valid message in one way, and the expected fragment of the error shows that
// the intended check refused it.
TEST(QuoteMessage, MalformedMessagesAreRefused) {
  const std::string good = quotelink::EncodeQuoteMessage(Sample());
  std::string nan_price = good;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The code has 8 bytes, so last_price is at 12, bid_price1 at 20 and bid_price2 at 28.
  std::memcpy(&nan_price[4 + 8 + 8 * 2], &nan, sizeof nan);  // bid_price2
  std::string zero_in_code = good;
  // The code starts at byte 4, so this is its third character.
  zero_in_code[6] = '\0';
  std::string zero_length = good;
  zero_length[3] = 0;
  std::string long_code = good;
  // One above the limit. The size no longer fits either, but the length is checked first, so the
  // error is about the length.
  long_code[3] = 32;
  const struct {
    const char* name;
    std::string message;
    const char* error;
  } cases[] = {
      {"empty", "", "tag Q1"},
      {"another tag", "Q2" + good.substr(2), "tag Q1"},
      {"cut short", good.substr(0, good.size() - 1), "wrong size"},
      {"one byte more", good + "x", "wrong size"},
      {"no code", zero_length, "length"},
      {"code too long", long_code, "length"},
      {"zero byte in the code", zero_in_code, "zero byte"},
      {"a price that is not a number", nan_price, "finite"},
  };
  for (const auto& c : cases) {
    QuoteUpdate q;
    std::string error;
    EXPECT_FALSE(quotelink::DecodeQuoteMessage(c.message, &q, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  QuoteUpdate too_long = Sample();
  // The encoder has the same limit and answers 32 characters with an empty string.
  too_long.code = std::string(32, '9');
  EXPECT_EQ(quotelink::EncodeQuoteMessage(too_long), "");
}

TEST(QuoteMessage, SubjectsAreValidTokens) {
  QuoteUpdate q = Sample();
  EXPECT_EQ(quotelink::QuoteSubject("md", q), "md.1.10004321");
  q.code = "IO2506-C-3800.CFE";
  q.market = '7';
  // Only the dot inside the code is replaced; the one in the prefix still separates tokens.
  EXPECT_EQ(quotelink::QuoteSubject("feed.md", q), "feed.md.7.IO2506-C-3800_CFE");
  q.code = "a b*>";
  // The space, '*' and '>' each become one '_', so the length is kept.
  EXPECT_EQ(quotelink::QuoteSubject("md", q), "md.7.a_b__");
}

}  // namespace
