// Packing option-board rows as the reply of GetOptionInfo: one dataset, one row per contract, with
// the thirteen fields (texts 'S', prices 'D', exercise_date and multiplier_unit 'I').
#pragma once

#include <vector>

#include "platform/vantix/board_csv.h"
#include "plugin/host_interfaces/pack.h"

namespace vantix {

// Begins, fills and ends a pack on `packer`. 0, or -1 when the packer refuses a column or a value.
int PackBoard(PackerInterface* packer, const std::vector<BoardRow>& rows);

}  // namespace vantix
