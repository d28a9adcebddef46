/*
 * Builds the result-set XML in one growing string. Begin starts the document and closes the
 * metadata, each Row appends one element, and Finish closes the document and hands the string
 * over. Cell values pass through CellText and then AppendEscaped; CellText also serves the packer
 * writer.
 */
#include "platform/dbgate/result_xml.h"

#include <charconv>

namespace dbgate {

void AppendEscaped(std::string& out, const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (u == 0) break;
        // Written as a decimal reference: a line feed (10) becomes "&#10;", which attribute
        // normalization in an XML reader would otherwise turn into a space.
        if (u < 0x20) {
          out += "&#";
          out += std::to_string(u);
          out += ';';
        } else {
          out += c;
        }
    }
  }
}

std::string CellText(const Cell& cell) {
  // Large enough for the longest 64-bit integer (20 characters) and the longest shortest-form
  // double (24).
  char buffer[64];
  switch (cell.kind) {
    case CellKind::kNull: return {};
    case CellKind::kInteger: {
      auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
      return std::string(buffer, result.ptr);
    }
    case CellKind::kReal: {
      auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.real);
      return std::string(buffer, result.ptr);
    }
    case CellKind::kText: return cell.text;
  }
  return {};
}

void XmlResultWriter::Begin(const std::vector<ColumnInfo>& columns) {
  out_ = "<DATAPACKET><METADATA>";
  for (const ColumnInfo& column : columns) {
    out_ += "<FIELD attrname=\"";
    AppendEscaped(out_, column.name);
    out_ += "\" fieldtype=\"" + std::to_string(column.field_type) + "\" WIDTH=\"" + std::to_string(column.width) +
            "\"/>";
  }
  out_ += "</METADATA><ROWDATA>";
}

void XmlResultWriter::Row(const std::vector<Cell>& cells) {
  out_ += "<ROW";
  for (size_t i = 0; i < cells.size(); ++i) {
    out_ += " c" + std::to_string(i + 1) + "=\"";
    AppendEscaped(out_, CellText(cells[i]));
    out_ += '"';
  }
  out_ += "/>";
}

std::string XmlResultWriter::Finish() {
  // Without a Begin call the document still gets its opening tags, with no fields.
  if (out_.empty()) Begin({});
  out_ += "</ROWDATA></DATAPACKET>";
  return std::move(out_);
}

}  // namespace dbgate
