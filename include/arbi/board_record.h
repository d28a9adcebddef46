// One row of the option board as vantix answers GetOptionInfo (and as option-board.csv's header
// names it): thirteen fields in this order, texts 'S', prices 'D', exercise_date and
// multiplier_unit 'I'. vantix writes the rows, the plug-in's registry reads them by name.
#pragma once

#include <cstddef>

namespace arbi::board_record {

struct Field {
  const char* name;
  char type;  // pack column type
};

inline constexpr Field kFields[] = {
    {"stock_code", 'S'},          {"market_no", 'S'},          {"target_inter_code", 'S'},
    {"target_report_code", 'S'},  {"warrant_type", 'S'},       {"vc_target_type", 'S'},
    {"exercise_price", 'D'},      {"margin_ratio_param1", 'D'}, {"margin_ratio_param2", 'D'},
    {"last_square_price", 'D'},   {"en_yesterday_close_price", 'D'}, {"exercise_date", 'I'},
    {"multiplier_unit", 'I'}};
inline constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// Positions in kFields.
enum FieldIndex : std::size_t {
  kStockCode, kMarketNo, kTargetInterCode, kTargetReportCode, kWarrantType, kVcTargetType, kExercisePrice,
  kMarginRatioParam1, kMarginRatioParam2, kLastSquarePrice, kYesterdayClosePrice, kExerciseDate, kMultiplierUnit
};
static_assert(kMultiplierUnit + 1 == kFieldCount);

}  // namespace arbi::board_record
