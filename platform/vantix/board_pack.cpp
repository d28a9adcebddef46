/*
 * Writes board rows into a packer as one dataset: the columns from kFields first, then the values
 * row by row.
 */
#include "platform/vantix/board_pack.h"

#include "arbi/board_record.h"

namespace vantix {

int PackBoard(PackerInterface* packer, const std::vector<BoardRow>& rows) {
  packer->BeginPack();
  int rc = 0;
  // Results are gathered with OR, so one refusal is remembered while packing runs on to EndPack.
  for (const auto& c : arbi::board_record::kFields) rc |= packer->AddField(c.name, c.type, 255, 4);
  for (const auto& r : rows) {
    // Values carry no names, so these calls must follow the order of kFields exactly.
    rc |= packer->AddStr(r.stock_code.c_str());
    rc |= packer->AddStr(r.market_no.c_str());
    rc |= packer->AddStr(r.target_inter_code.c_str());
    rc |= packer->AddStr(r.target_report_code.c_str());
    rc |= packer->AddStr(r.warrant_type.c_str());
    rc |= packer->AddStr(r.vc_target_type.c_str());
    rc |= packer->AddDouble(r.exercise_price);
    rc |= packer->AddDouble(r.margin_ratio_param1);
    rc |= packer->AddDouble(r.margin_ratio_param2);
    rc |= packer->AddDouble(r.last_square_price);
    rc |= packer->AddDouble(r.en_yesterday_close_price);
    rc |= packer->AddInt(r.exercise_date);
    rc |= packer->AddInt(r.multiplier_unit);
  }
  packer->EndPack();
  return rc == 0 ? 0 : -1;
}

}  // namespace vantix
