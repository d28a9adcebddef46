// Reading option-board.csv: one row per listed option contract, columns found by the header's
// thirteen field names. Malformed rows are skipped, each with one line on stderr naming file and line:
// fields that do not parse, prices or margin parameters that are negative or not finite, a
// multiplier_unit of 0 or less, and a second row of a (market_no, stock_code) already read.
#pragma once

#include <string>
#include <vector>

namespace vantix {

struct BoardRow {
  std::string stock_code;
  std::string market_no;
  std::string target_inter_code;
  std::string target_report_code;
  std::string warrant_type;
  std::string vc_target_type;
  double exercise_price = 0.0;
  double margin_ratio_param1 = 0.0;
  double margin_ratio_param2 = 0.0;
  double last_square_price = 0.0;
  double en_yesterday_close_price = 0.0;
  int exercise_date = 0;
  int multiplier_unit = 0;
};

struct BoardReadResult {
  bool ok = false;  // false: the file cannot be read or its header lacks a field (see error)
  std::string error;
  std::vector<BoardRow> rows;
  int skipped = 0;
};

// VANTIX_BOARD when set, else "option-board.csv" in the working directory.
std::string DefaultBoardPath();

// Reads the board, keeping only rows whose target_report_code is in `filter`, a comma-separated list
// of underlying codes (blanks around codes ignored); an empty filter keeps every row.
BoardReadResult ReadBoard(const std::string& path, const std::string& filter);

}  // namespace vantix
