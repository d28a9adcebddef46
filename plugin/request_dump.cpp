/*
 * Renders a request as bracketed cells by walking its datasets and rows with the request's own
 * cursor, then rewinds that cursor, because the handlers read the same object afterwards.
 */
#include "plugin/request_dump.h"

#include <cctype>
#include <sstream>

namespace {

void AppendCell(UnpackerInterface* request, int column, std::ostringstream& out) {
  const char* raw_name = request->GetColName(column);
  const char* name = raw_name == nullptr ? "" : raw_name;
  // Type letters match in either case; the cast keeps a negative char from being undefined
  // behaviour in toupper.
  switch (std::toupper(static_cast<unsigned char>(request->GetColType(column)))) {
    case 'I':
      out << '[' << name << '=' << request->GetIntByIndex(column) << ']';
      break;
    case 'C':
      out << '[' << name << '=' << request->GetCharByIndex(column) << ']';
      break;
    case 'S': {
      const char* text = request->GetStrByIndex(column);
      out << '[' << name << '=' << (text == nullptr ? "" : text) << ']';
      break;
    }
    case 'D':
    case 'F':
      out << '[' << name << '=' << request->GetDoubleByIndex(column) << ']';
      break;
    case 'R': {
      int length = 0;
      request->GetRawByIndex(column, &length);
      out << '[' << name << "=二进制数据,数据长度:" << length << ']';
      break;
    }
    // A column of another type leaves no trace in the dump, not even its name.
    default:
      break;
  }
}

}  // namespace

std::string DumpRequest(UnpackerInterface* request) {
  if (request == nullptr || request->IsEmpty() != 0) return "";
  std::ostringstream out;
  request->First();
  const int datasets = request->GetDatasetCount();
  for (int d = 0; d < datasets; ++d) {
    // Skipping here keeps a failed selection from dumping whichever dataset happens to be current.
    if (request->SetCurrentDatasetByIndex(d) != 0) continue;
    const int columns = request->GetColCount();
    for (; request->IsEOF() == 0; request->Next()) {
      for (int c = 0; c < columns; ++c) AppendCell(request, c, out);
    }
  }
  // Back to where the handlers start reading: dataset 0, first row.
  if (datasets > 0) request->SetCurrentDatasetByIndex(0);
  request->First();
  return out.str();
}
