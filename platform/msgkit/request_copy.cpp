/*
 * Replays the first dataset of a request into another packer, first the column definitions, then
 * the cells row by row, each read and written by its column's type. A refused column still ends
 * the pack.
 */
#include "platform/msgkit/request_copy.h"

#include <cctype>

namespace msgkit {

namespace {

// Types match in either case, and a type not listed is copied as text. The cast keeps a negative
// char out of toupper, where it would be undefined.
void CopyCell(UnpackerInterface* request, int column, char type, PackerInterface* target) {
  switch (std::toupper(static_cast<unsigned char>(type))) {
    case 'I':
      target->AddInt(request->GetIntByIndex(column));
      break;
    case 'D':
    case 'F':
      target->AddDouble(request->GetDoubleByIndex(column));
      break;
    case 'C':
      target->AddChar(request->GetCharByIndex(column));
      break;
    case 'R': {
      int length = 0;
      const void* data = request->GetRawByIndex(column, &length);
      // Missing data becomes an empty cell, so later cells stay in their columns.
      target->AddRaw(data, data == nullptr || length < 0 ? 0 : length);
      break;
    }
    default: {
      const char* text = request->GetStrByIndex(column);
      target->AddStr(text == nullptr ? "" : text);
      break;
    }
  }
}

}  // namespace

int CopyRequest(UnpackerInterface* request, PackerInterface* target) {
  target->BeginPack();
  if (request == nullptr || request->IsEmpty() != 0 || request->GetDatasetCount() < 1) {
    target->EndPack();
    return 0;
  }
  request->SetCurrentDatasetByIndex(0);
  request->First();
  const int columns = request->GetColCount();
  int rc = 0;
  for (int c = 0; c < columns && rc == 0; ++c) {
    const char* name = request->GetColName(c);
    char type = request->GetColType(c);
    if (type == 'F') type = 'D';
    if (target->AddField(name == nullptr ? "" : name, type, request->GetColWidth(c), request->GetColScale(c)) != 0) {
      rc = -1;
    }
  }
  // Rows are skipped after a refused column, as their cells would no longer match the columns.
  if (rc == 0) {
    for (; request->IsEOF() == 0; request->Next()) {
      for (int c = 0; c < columns; ++c) CopyCell(request, c, request->GetColType(c), target);
    }
  }
  request->First();
  target->EndPack();
  return rc;
}

}  // namespace msgkit
