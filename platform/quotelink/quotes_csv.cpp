/*
 * Turns a quotes CSV into checked QuoteUpdates and hands them to a callback one at a time. Column
 * positions are looked up by header name once; each row then passes the same gates in order: field
 * count, market and code, number parsing, value range, duplicate. A row that fails a gate is
 * reported, counted and dropped while reading goes on, whereas an unreadable file or an incomplete
 * header ends the read with an error. Rows are delivered as they are read, so the callback has
 * already acted on earlier ones when a later row turns out bad.
 */
#include "platform/quotelink/quotes_csv.h"
#include "port/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace quotelink {
namespace {

// Quote marks are plain text here, so a value cannot contain a comma. A line with n commas gives n
// + 1 fields: "1, A ,\r" becomes "1", "A" and "".
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::string current;
  for (char c : line) {
    if (c == ',') {
      fields.push_back(current);
      current.clear();
    } else if (c != '\r') {
      current += c;
    }
  }
  fields.push_back(current);
  for (auto& f : fields) {
    size_t b = f.find_first_not_of(" \t");
    size_t e = f.find_last_not_of(" \t");
    f = b == std::string::npos ? std::string() : f.substr(b, e - b + 1);
  }
  return fields;
}

bool ParseDouble(const std::string& text, double* out) { return port::ParseWholeDouble(text, out); }

bool ParseInt(const std::string& text, int32_t* out) { return port::ParseWholeInt(text, out); }

// The first field of a parsed row that is negative or not finite (nan, inf), or null.
const char* BadQuoteField(const QuoteUpdate& q) {
  static const char* const kBid[5] = {"bid_price1", "bid_price2", "bid_price3", "bid_price4", "bid_price5"};
  static const char* const kAsk[5] = {"ask_price1", "ask_price2", "ask_price3", "ask_price4", "ask_price5"};
  static const char* const kBidVolume[5] = {"bid_volume1", "bid_volume2", "bid_volume3", "bid_volume4",
                                            "bid_volume5"};
  static const char* const kAskVolume[5] = {"ask_volume1", "ask_volume2", "ask_volume3", "ask_volume4",
                                            "ask_volume5"};
  // NaN compares false with 0.0, so the sign test alone would let it through.
  auto bad_price = [](double v) { return !std::isfinite(v) || v < 0.0; };
  if (bad_price(q.last)) return "last_price";
  for (int n = 0; n < 5; ++n) {
    if (bad_price(q.bid[n])) return kBid[n];
    if (bad_price(q.ask[n])) return kAsk[n];
    if (q.bid_volume[n] < 0) return kBidVolume[n];
    if (q.ask_volume[n] < 0) return kAskVolume[n];
  }
  return nullptr;
}

}  // namespace

CsvReadResult ReadQuotesCsv(const std::string& path,
                            const std::function<void(const QuoteUpdate&, int line)>& on_row) {
  CsvReadResult result;
  std::ifstream in(path);
  if (!in) {
    result.error = "cannot read " + path;
    return result;
  }
  std::string line;
  int line_number = 0;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    header = SplitCsv(line);
    break;
  }
  std::map<std::string, size_t> column;
  // When a name occurs twice in the header, the later column wins. An empty file leaves the map
  // empty and is refused below for lacking market_no.
  for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  std::vector<std::string> wanted = {"market_no", "stock_code", "last_price"};
  for (const char* side : {"bid_price", "ask_price", "bid_volume", "ask_volume"})
    for (int n = 1; n <= 5; ++n) wanted.push_back(side + std::to_string(n));
  // Follows the order of `wanted`: 0 market, 1 code, 2 last price, 3-7 bids, 8-12 asks, 13-17 bid
  // volumes, 18-22 ask volumes. The k offsets below rely on it.
  std::vector<size_t> at;
  for (const auto& name : wanted) {
    auto it = column.find(name);
    if (it == column.end()) {
      result.error = path + ": header lacks column " + name;
      return result;
    }
    at.push_back(it->second);
  }
  result.opened = true;
  std::map<std::pair<int, std::string>, int> first_line;  // (market, code) -> line of its first row
  while (std::getline(in, line)) {
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::vector<std::string> f = SplitCsv(line);
    auto skip = [&](const std::string& why) {
      std::fprintf(stderr, "%s:%d: row skipped: %s\n", path.c_str(), line_number, why.c_str());
      ++result.skipped;
    };
    // Equal counts keep every f[at[i]] in range; extra columns are accepted if the rows fill them
    // too.
    if (f.size() != header.size()) {
      skip("expected " + std::to_string(header.size()) + " fields, found " + std::to_string(f.size()));
      continue;
    }
    QuoteUpdate q;
    const std::string& market = f[at[0]];
    q.code = f[at[1]];
    if (market.empty() || q.code.empty() || q.code.size() > kMaxCodeLength) {
      skip("market_no and stock_code must be present (code at most 31 characters)");
      continue;
    }
    // Only the first character counts: "1" and "15" both give market 49, and so share one key in
    // the duplicate check.
    q.market = static_cast<unsigned char>(market[0]);
    bool ok = ParseDouble(f[at[2]], &q.last);
    size_t k = 3;
    for (int n = 0; n < 5 && ok; ++n) ok = ParseDouble(f[at[k + n]], &q.bid[n]);
    for (int n = 0; n < 5 && ok; ++n) ok = ParseDouble(f[at[k + 5 + n]], &q.ask[n]);
    for (int n = 0; n < 5 && ok; ++n) ok = ParseInt(f[at[k + 10 + n]], &q.bid_volume[n]);
    for (int n = 0; n < 5 && ok; ++n) ok = ParseInt(f[at[k + 15 + n]], &q.ask_volume[n]);
    if (!ok) {
      skip("a price or volume does not parse");
      continue;
    }
    if (const char* bad = BadQuoteField(q)) {
      skip(std::string(bad) + " must be a finite number, 0 or more");
      continue;
    }
    // A key is recorded only after the other checks passed, so a malformed row does not block a
    // later good row of the same contract.
    auto [first, fresh] = first_line.emplace(std::make_pair(q.market, q.code), line_number);
    if (!fresh) {
      skip("duplicate of market " + market.substr(0, 1) + " code " + q.code + " (line " +
           std::to_string(first->second) + " kept)");
      continue;
    }
    on_row(q, line_number);
    ++result.rows;
  }
  return result;
}

}  // namespace quotelink
