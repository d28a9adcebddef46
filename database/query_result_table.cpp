// Parsing a dbgate answer into a QueryResultTable. The format is described in query_result_table.h.
#include "database/query_result_table.h"

#include <rapidxml/rapidxml.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "port/int_text.h"

namespace {

std::string ToUpper(const char* text) {
  std::string out(text);
  // toupper is undefined for negative values, so bytes above 127 have to pass through unsigned
  // char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string NodeText(const rapidxml::xml_attribute<>* attribute) {
  // Copies by length, so the cell outlives the parse buffer that the attribute points into.
  return std::string(attribute->value(), attribute->value_size());
}

}  // namespace

// last_ is left alone, so a record handed out earlier keeps its text until the next read.
void QueryResultTable::Clear() {
  columns_.clear();
  upper_names_.clear();
  rows_.clear();
  cursor_ = 0;
}

bool QueryResultTable::Load(const std::string& xml) {
  Clear();
  try {
    // rapidxml parses in place: it needs a writable, zero-terminated buffer and its nodes point
    // into it, so a copy is parsed and must live as long as document.
    std::vector<char> text(xml.begin(), xml.end());
    text.push_back('\0');
    rapidxml::xml_document<> document;
    document.parse<0>(text.data());
    const rapidxml::xml_node<>* root = document.first_node();
    if (root == nullptr) return false;

    if (const rapidxml::xml_node<>* metadata = root->first_node("METADATA")) {
      // Declared outside the loop so that a description lacking fieldtype or WIDTH takes the value
      // of the one before it; after fieldtype 3 and WIDTH 64, a bare field also gets 3 and 64.
      int32_t field_type = 0;
      int32_t width = 0;
      for (auto* field = metadata->first_node(); field != nullptr; field = field->next_sibling()) {
        if (field->type() != rapidxml::node_element) continue;  // text between descriptions
        QueryColumn column;
        for (auto* a = field->first_attribute(); a != nullptr; a = a->next_attribute()) {
          if (std::strcmp(a->name(), "attrname") == 0) {
            column.name = NodeText(a);
          } else if (std::strcmp(a->name(), "fieldtype") == 0) {
            field_type = port::LeadingInt(a->value());
          } else if (std::strcmp(a->name(), "WIDTH") == 0) {
            width = port::LeadingInt(a->value());
          }
        }
        column.field_type = field_type;
        column.width = width;
        // Pushed together with the column to keep both vectors parallel, and before the move below
        // empties column.name.
        upper_names_.push_back(ToUpper(column.name.c_str()));
        columns_.push_back(std::move(column));
      }
    }

    if (const rapidxml::xml_node<>* rowdata = root->first_node("ROWDATA")) {
      for (auto* row_node = rowdata->first_node(); row_node != nullptr; row_node = row_node->next_sibling()) {
        if (row_node->type() != rapidxml::node_element) continue;
        // Sized by the columns already read, so short rows end in empty cells; without METADATA a
        // row has no cells but still counts.
        std::vector<std::string> row(columns_.size());
        size_t cell = 0;
        for (auto* a = row_node->first_attribute(); a != nullptr && cell < row.size(); a = a->next_attribute()) {
          row[cell++] = NodeText(a);
        }
        rows_.push_back(std::move(row));
      }
    }
  } catch (const std::exception&) {  // rapidxml::parse_error, bad_alloc
    // Drops the columns and rows collected before the error, so a refused answer leaves nothing
    // half loaded.
    Clear();
    return false;
  }
  cursor_ = 1;
  return true;
}

void QueryResultTable::Next() {
  if (cursor_ <= rows_.size()) ++cursor_;
}

const QueryValue* QueryResultTable::ValueAt(size_t column) {
  if (!CursorValid() || column >= columns_.size()) return nullptr;
  last_.column = columns_[column];
  // The cursor counts from 1, the vector from 0.
  last_.text = rows_[cursor_ - 1][column];
  return &last_;
}

const QueryValue* QueryResultTable::Value(const char* name) {
  if (name == nullptr || !CursorValid()) return nullptr;
  const std::string wanted = ToUpper(name);
  // With duplicate column names the first one wins; the others can be read only by position.
  for (size_t i = 0; i < upper_names_.size(); ++i) {
    if (upper_names_[i] == wanted) return ValueAt(i);
  }
  return nullptr;
}

std::string QueryResultTable::Text(const char* name) {
  const QueryValue* value = Value(name);
  return value != nullptr ? value->text : std::string();
}

int QueryResultTable::Int(const char* name) { return port::LeadingInt(Text(name)); }

double QueryResultTable::Double(const char* name) { return std::strtod(Text(name).c_str(), nullptr); }
