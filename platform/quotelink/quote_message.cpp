/*
 * Packs a QuoteUpdate into the binary layout given in the header, unpacks it again, and builds the
 * subject it travels under. Integers are written and read byte by byte with shifts, so the format
 * does not depend on the host's byte order, and doubles travel as their 64-bit patterns. The
 * fields carry no tags: encoder, decoder and kFixedSize must change together.
 */
#include "platform/quotelink/quote_message.h"

#include <cmath>
#include <cstring>

#include "platform/quotelink/nats_client.h"

namespace quotelink {

namespace {

// 4 bytes of tag, market and length, 8 + 40 + 40 of prices, 20 + 20 of volumes and 8 of time; the
// code's bytes come on top.
constexpr size_t kFixedSize = 140;

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void PutDouble(std::string& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU64(out, bits);
}

uint64_t GetU64(const unsigned char* p) {
  uint64_t value = 0;
  // Starts at the highest byte, so p[0] ends in the low eight bits. The bytes must be unsigned, or
  // one above 127 would sign-extend over those already read.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
uint32_t GetU32(const unsigned char* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
double GetDouble(const unsigned char* p) {
  const uint64_t bits = GetU64(p);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::string EncodeQuoteMessage(const QuoteUpdate& quote) {
  // Prices are not checked here: a NaN is encoded, and DecodeQuoteMessage refuses it.
  if (quote.code.empty() || quote.code.size() > kMaxCodeLength) return {};
  std::string out;
  out.reserve(kFixedSize + quote.code.size());
  out += "Q1";
  out += static_cast<char>(quote.market);
  out += static_cast<char>(quote.code.size());
  out += quote.code;
  PutDouble(out, quote.last);
  for (double v : quote.bid) PutDouble(out, v);
  for (double v : quote.ask) PutDouble(out, v);
  // The cast keeps the bits, so -20 travels as 0xFFFFFFEC and is -20 again after decoding.
  for (int32_t v : quote.bid_volume) PutU32(out, static_cast<uint32_t>(v));
  for (int32_t v : quote.ask_volume) PutU32(out, static_cast<uint32_t>(v));
  PutU64(out, static_cast<uint64_t>(quote.update_time_ns));
  return out;
}

// Fields go into a local q that is moved out after the last check, so a refused message leaves
// *quote untouched.
bool DecodeQuoteMessage(std::string_view message, QuoteUpdate* quote, std::string* error) {
  auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (message.size() < 5 || message[0] != 'Q' || message[1] != '1') return fail("not a quote message (tag Q1)");
  const size_t n = static_cast<unsigned char>(message[3]);
  if (n == 0 || n > kMaxCodeLength) return fail("stock code length outside 1..31");
  // The exact size keeps every later read in bounds: with n = 8 the message has 148 bytes and the
  // time fills 140 to 147.
  if (message.size() != kFixedSize + n) return fail("quote message of the wrong size");
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  QuoteUpdate q;
  q.market = static_cast<unsigned char>(message[2]);
  q.code.assign(message.data() + 4, n);
  if (q.code.find('\0') != std::string::npos) return fail("stock code holds a zero byte");
  size_t at = 4 + n;
  auto next_double = [&] {
    const double v = GetDouble(p + at);
    at += 8;
    return v;
  };
  q.last = next_double();
  for (double& v : q.bid) v = next_double();
  for (double& v : q.ask) v = next_double();
  for (int32_t& v : q.bid_volume) {
    v = static_cast<int32_t>(GetU32(p + at));
    at += 4;
  }
  for (int32_t& v : q.ask_volume) {
    v = static_cast<int32_t>(GetU32(p + at));
    at += 4;
  }
  q.update_time_ns = static_cast<int64_t>(GetU64(p + at));
  if (!std::isfinite(q.last)) return fail("a price is not a finite number");
  for (int i = 0; i < 5; ++i) {
    if (!std::isfinite(q.bid[i]) || !std::isfinite(q.ask[i])) return fail("a price is not a finite number");
  }
  *quote = std::move(q);
  return true;
}

std::string QuoteSubject(std::string_view prefix, const QuoteUpdate& quote) {
  std::string out(prefix);
  out += '.';
  // The market byte is used as a character, so '1' with code 10004321 gives "md.1.10004321". The
  // prefix is copied as it is and may contain dots.
  const char market = static_cast<char>(quote.market);
  out += natslink::SubjectToken(std::string_view(&market, 1));
  out += '.';
  out += natslink::SubjectToken(quote.code);
  return out;
}

}  // namespace quotelink
