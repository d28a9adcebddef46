/*
 * Copies a query result into a host packer: Begin declares one field per column and remembers its
 * type letter, and Row uses those letters to add each cell in the same order.
 */
#include "platform/dbgate/pack_sink.h"

#include <cstdlib>

#include "plugin/host_interfaces/pack.h"
#include "platform/dbgate/result_xml.h"
#include "port/int_text.h"

namespace dbgate {

void PackResultWriter::Begin(const std::vector<ColumnInfo>& columns) {
  types_.clear();
  for (const ColumnInfo& column : columns) {
    const char type = column.field_type == kFieldInteger ? 'I' : column.field_type == kFieldNumber ? 'D' : 'S';
    types_.push_back(type);
    packer_->AddField(column.name.c_str(), type, 255, 4);
  }
}

void PackResultWriter::Row(const std::vector<Cell>& cells) {
  // Cells past the declared columns are skipped, so Row adds nothing before Begin.
  for (size_t i = 0; i < cells.size() && i < types_.size(); ++i) {
    const std::string text = CellText(cells[i]);
    switch (types_[i]) {
      case 'I': packer_->AddInt(port::LeadingInt(text)); break;
      case 'D': packer_->AddDouble(std::strtod(text.c_str(), nullptr)); break;
      default: packer_->AddStr(text.c_str());
    }
  }
}

}  // namespace dbgate
