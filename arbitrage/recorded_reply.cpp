/*
 * Keeps each pack call as one Op in a flat list, in call order. The table's shape is not stored
 * but worked out from that list: the leading field ops are the columns, and the values after them
 * run row by row, one per column. Apply turns an Op back into the call it came from, null pointers
 * included.
 */
#include "arbitrage/recorded_reply.h"

#include <cstring>

// Compares the members that matter to the kind. Doubles go by their bytes, so 0.0 and -0.0 differ
// while two NaNs of the same bits are equal.
bool RecordedReply::Op::operator==(const Op& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case kField: return type == o.type && width == o.width && scale == o.scale && text == o.text;
    case kStr: return text == o.text && int_value == o.int_value;
    case kInt: return int_value == o.int_value;
    // Bit for bit: the reply's bytes are what must match.
    case kDouble: return std::memcmp(&double_value, &o.double_value, sizeof double_value) == 0;
    case kChar: return char_value == o.char_value;
    case kRaw: return int_value == o.int_value && text == o.text;
  }
  return false;
}

int RecordedReply::AddField(const char* name, char type, int width, int scale) {
  Op op;
  op.kind = Op::kField;
  op.type = type;
  op.width = width;
  op.scale = scale;
  op.text = name != nullptr ? name : "";
  // A null name is kept as empty text plus this flag, so that Apply can pass null on again instead
  // of an empty string.
  op.int_value = name == nullptr;
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::AddStr(const char* value) {
  Op op;
  op.kind = Op::kStr;
  op.text = value != nullptr ? value : "";
  op.int_value = value == nullptr;
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::AddInt(int value) {
  Op op;
  op.kind = Op::kInt;
  op.int_value = value;
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::AddDouble(double value) {
  Op op;
  op.kind = Op::kDouble;
  op.double_value = value;
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::AddChar(char value) {
  Op op;
  op.kind = Op::kChar;
  op.char_value = value;
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::AddRaw(const void* data, int length) {
  Op op;
  op.kind = Op::kRaw;
  op.int_value = data == nullptr;
  if (data != nullptr && length > 0) op.text.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  op.double_value = length;  // the length as given (it may be passed with a null pointer)
  ops_.push_back(std::move(op));
  return 0;
}

int RecordedReply::column_count() const {
  int columns = 0;
  for (const Op& op : ops_) {
    if (op.kind != Op::kField) break;
    ++columns;
  }
  return columns;
}

// The first column wins when several share the name; `name` must not be null.
int RecordedReply::ColumnOf(const char* name) const {
  int column = 0;
  for (const Op& op : ops_) {
    if (op.kind != Op::kField) break;
    if (op.text == name) return column;
    ++column;
  }
  return -1;
}

// The division drops an unfinished last row: 3 columns and 11 ops give (11 - 3) / 3 = 2 rows.
int RecordedReply::row_count() const {
  const int columns = column_count();
  if (columns == 0) return 0;
  return static_cast<int>((ops_.size() - columns) / columns);
}

const RecordedReply::Op& RecordedReply::ValueAt(int row, int column) const {
  const int columns = column_count();
  // The columns fill the first stretch of ops, hence row + 1: with 3 columns, row 1, column 2 is
  // op 3 * 2 + 2 = 8.
  return ops_[static_cast<size_t>(columns) * (row + 1) + column];
}

void RecordedReply::Apply(const Op& op, PackerInterface* target) {
  switch (op.kind) {
    case Op::kField: target->AddField(op.int_value ? nullptr : op.text.c_str(), op.type, op.width, op.scale); break;
    case Op::kStr: target->AddStr(op.int_value ? nullptr : op.text.c_str()); break;
    case Op::kInt: target->AddInt(op.int_value); break;
    case Op::kDouble: target->AddDouble(op.double_value); break;
    case Op::kChar: target->AddChar(op.char_value); break;
    case Op::kRaw:
      target->AddRaw(op.int_value ? nullptr : op.text.data(), static_cast<int>(op.double_value));
      break;
  }
}
