#include "platform/quotelink/quotes_csv.h"
#include "port/number_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace quotelink {
namespace {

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
  for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  std::vector<std::string> wanted = {"market_no", "stock_code", "last_price"};
  for (const char* side : {"bid_price", "ask_price", "bid_volume", "ask_volume"})
    for (int n = 1; n <= 5; ++n) wanted.push_back(side + std::to_string(n));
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
  while (std::getline(in, line)) {
    ++line_number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::vector<std::string> f = SplitCsv(line);
    auto skip = [&](const std::string& why) {
      std::fprintf(stderr, "%s:%d: row skipped: %s\n", path.c_str(), line_number, why.c_str());
      ++result.skipped;
    };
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
    on_row(q, line_number);
    ++result.rows;
  }
  return result;
}

}  // namespace quotelink
