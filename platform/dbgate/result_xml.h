// Writing a result as the result-set XML that the plug-in's QueryResultTable reads:
//   <DATAPACKET>
//     <METADATA><FIELD attrname="COL" fieldtype="1" WIDTH="10"/>...</METADATA>   one per column, in order
//     <ROWDATA><ROW c1="v" c2="v" .../>...</ROWDATA>                               one per row, every cell
//   </DATAPACKET>
// fieldtype: 0 unknown, 1 integer, 2 number, 3 text, 4 blob. NULL is an empty text; numbers are in their
// shortest exact decimal form; & < > " ' and control characters are written as entities; bytes >= 0x80
// pass unchanged (GBK texts stay GBK); a zero byte is dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/dbgate/backend.h"

namespace dbgate {

class XmlResultWriter : public ResultSink {
 public:
  void Begin(const std::vector<ColumnInfo>& columns) override;
  void Row(const std::vector<Cell>& cells) override;
  // The finished document.
  std::string Finish();

 private:
  std::string out_;
};

// Appends `text` to `out` escaped for an attribute value.
void AppendEscaped(std::string& out, const std::string& text);

// The cell's text: "" for NULL, shortest decimal for numbers, the bytes for text.
std::string CellText(const Cell& cell);

}  // namespace dbgate
