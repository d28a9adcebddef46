/*
 * Turns the board's text into checked rows. ReadBoard finds the header, maps each known field to
 * its column, and then takes every further line through the same gates: field count, number
 * parsing, value ranges, duplicate code and finally the filter. A file that cannot be opened or a
 * header lacking a field ends the read with an error, while a bad row costs only that row. Trim
 * and Split do the text work for the header, the rows and the filter list alike.
 */
#include "platform/vantix/board_csv.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "arbi/board_record.h"
#include "port/number_text.h"

namespace vantix {
namespace {

// Carriage returns count as blanks, so a file with CRLF line ends parses the same as one with LF.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Gives one field more than there are commas, empty ones included: "a,,b" gives three and an empty
// line gives one empty field. Quotes have no special meaning, so a comma inside them still splits.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    fields.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool ParseDouble(const std::string& text, double* out) { return port::ParseWholeDouble(text, out); }

bool ParseInt(const std::string& text, int* out) { return port::ParseWholeInt(text, out); }

const char* FieldName(size_t index) { return arbi::board_record::kFields[index].name; }
constexpr size_t kFieldCount = arbi::board_record::kFieldCount;

}  // namespace

std::string DefaultBoardPath() {
  const char* env = std::getenv("VANTIX_BOARD");
  if (env != nullptr && *env != '\0') return env;
  return "option-board.csv";
}

BoardReadResult ReadBoard(const std::string& path, const std::string& filter) {
  BoardReadResult result;
  std::ifstream in(path);
  if (!in) {
    result.error = "cannot read " + path;
    return result;
  }
  std::set<std::string> wanted;
  // Empty entries are dropped, so "510050,," asks for one code and a list of nothing but commas
  // leaves `wanted` empty, which keeps every row.
  for (const auto& code : Split(filter))
    if (!code.empty()) wanted.insert(code);

  std::string line;
  int line_number = 0;
  std::vector<std::string> header;
  // Blank lines before the header are passed over but counted, which keeps the line numbers in
  // messages right. If the file holds nothing else, `header` stays empty and the field lookup
  // below reports the first field as lacking.
  while (header.empty() && std::getline(in, line)) {
    ++line_number;
    if (!Trim(line).empty()) header = Split(line);
  }
  std::map<std::string, size_t> column;
  // When a header name occurs twice, the later column wins.
  for (size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
  // at[f] is the column of field f in the file, so columns may stand in any order and unknown ones
  // are ignored.
  size_t at[kFieldCount];
  for (size_t f = 0; f < kFieldCount; ++f) {
    auto it = column.find(FieldName(f));
    if (it == column.end()) {
      result.error = path + ": header lacks field " + FieldName(f);
      return result;
    }
    at[f] = it->second;
  }
  result.ok = true;
  std::map<std::pair<std::string, std::string>, int> first_line;  // (market, code) -> line of its first row
  while (std::getline(in, line)) {
    ++line_number;
    if (Trim(line).empty()) continue;
    std::vector<std::string> v = Split(line);
    // This check also guards the indexing below: each at[f] is less than header.size(), so
    // v[at[f]] exists only if the row is as long as the header.
    if (v.size() != header.size()) {
      std::fprintf(stderr, "vantix: %s:%d: row skipped: expected %zu fields, found %zu\n", path.c_str(),
                   line_number, header.size(), v.size());
      ++result.skipped;
      continue;
    }
    BoardRow row;
    // The literal indexes here and in the table below are positions in kFields; reordering that
    // list would load values into the wrong members.
    row.stock_code = v[at[0]];
    row.market_no = v[at[1]];
    row.target_inter_code = v[at[2]];
    row.target_report_code = v[at[3]];
    row.warrant_type = v[at[4]];
    row.vc_target_type = v[at[5]];
    // Pairs each member with its field index so that the parsing pass and the range pass walk the
    // same list and can name the failing field.
    struct {
      double* out;
      size_t field;
    } doubles[] = {{&row.exercise_price, 6},      {&row.margin_ratio_param1, 7}, {&row.margin_ratio_param2, 8},
                   {&row.last_square_price, 9},   {&row.en_yesterday_close_price, 10}};
    // Holds the name of the first field that fails; once set, the later checks are skipped, so a
    // row gives one message.
    const char* bad = nullptr;
    for (auto& d : doubles)
      if (bad == nullptr && !ParseDouble(v[at[d.field]], d.out)) bad = FieldName(d.field);
    if (bad == nullptr && !ParseInt(v[at[11]], &row.exercise_date)) bad = FieldName(11);
    if (bad == nullptr && !ParseInt(v[at[12]], &row.multiplier_unit)) bad = FieldName(12);
    if (bad != nullptr) {
      std::fprintf(stderr, "vantix: %s:%d: row skipped: %s is not a number\n", path.c_str(), line_number, bad);
      ++result.skipped;
      continue;
    }
    // Prices and margin parameters that no market quotes (nan, inf, below 0) and a contract unit that
    // is not positive would price phantom opportunities.
    for (auto& d : doubles)
      if (bad == nullptr && (!std::isfinite(*d.out) || *d.out < 0.0)) bad = FieldName(d.field);
    if (bad != nullptr) {
      std::fprintf(stderr, "vantix: %s:%d: row skipped: %s must be a finite number, 0 or more\n", path.c_str(),
                   line_number, bad);
      ++result.skipped;
      continue;
    }
    if (row.multiplier_unit <= 0) {
      std::fprintf(stderr, "vantix: %s:%d: row skipped: multiplier_unit must be above 0\n", path.c_str(), line_number);
      ++result.skipped;
      continue;
    }
    // One contract code once per market: the first row is kept, a later one is named and skipped.
    auto [first, fresh] = first_line.emplace(std::make_pair(row.market_no, row.stock_code), line_number);
    // The code is recorded only after the checks above, so a malformed row does not claim it and a
    // later valid row with the same code is still kept.
    if (!fresh) {
      std::fprintf(stderr, "vantix: %s:%d: row skipped: duplicate contract code %s of market %s (line %d kept)\n",
                   path.c_str(), line_number, row.stock_code.c_str(), row.market_no.c_str(), first->second);
      ++result.skipped;
      continue;
    }
    // The filter comes last, so bad rows of unwanted underlyings are still reported and counted,
    // while a row that is merely filtered out does not count as skipped.
    if (!wanted.empty() && wanted.count(row.target_report_code) == 0) continue;
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace vantix
