// QueryResultTable: the rows and named columns of one dbgate answer (the result-set XML), read as texts
// through a row cursor. Every database reader of the plug-in loads a successful fetch's answer into one.
//
// Result-set XML (written by platform/dbgate/result_xml.cpp, read here):
//   <DATAPACKET>
//     <METADATA><FIELD attrname="COL" fieldtype="1" WIDTH="10"/>...</METADATA>   one per column, in order
//     <ROWDATA><ROW c1="v" c2="v" .../>...</ROWDATA>                               one per row, in order
//   </DATAPACKET>
// Root and child names other than METADATA/ROWDATA are not checked; cells are a row's attributes taken by
// position (names unread); a row with fewer attributes has empty trailing cells, surplus ones are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct QueryColumn {
  std::string name;
  int32_t field_type = 0;
  int32_t width = 0;
};

// The record a successful read hands out: the column and a copy of the cell text.
struct QueryValue {
  QueryColumn column;
  std::string text;
};

class QueryResultTable {
 public:
  QueryResultTable() = default;
  QueryResultTable(const QueryResultTable&) = delete;
  QueryResultTable& operator=(const QueryResultTable&) = delete;

  // Replaces the contents with the answer `xml`; the cursor is then 1 (also with no rows). Returns false,
  // leaving the table empty with cursor 0, when the text is not well-formed XML or has no root element;
  // callers treat that as a failed query. Never throws.
  bool Load(const std::string& xml);

  size_t RowCount() const { return rows_.size(); }
  size_t ColumnCount() const { return columns_.size(); }
  const std::vector<QueryColumn>& Columns() const { return columns_; }
  size_t Cursor() const { return cursor_; }
  bool CursorValid() const { return cursor_ >= 1 && cursor_ <= rows_.size(); }

  // Moves on one row; stops at RowCount() + 1.
  void Next();

  // The cell of the current row, or nullptr when the cursor is invalid or there is no such column.
  // The record stays valid until the next read. Names are compared ignoring ASCII case.
  const QueryValue* ValueAt(size_t column);
  const QueryValue* Value(const char* name);

  // The cell text by name, or "" when absent (so that an absent value converts to 0).
  std::string Text(const char* name);
  // Conversions of Text(): the leading digits (none gives 0, clamped to int; port::LeadingInt) and strtod.
  int Int(const char* name);
  double Double(const char* name);

 private:
  void Clear();

  std::vector<QueryColumn> columns_;
  std::vector<std::string> upper_names_;
  std::vector<std::vector<std::string>> rows_;
  size_t cursor_ = 0;
  QueryValue last_;
};
