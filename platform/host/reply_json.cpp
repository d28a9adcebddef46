/*
 * Turns an unpacker's datasets into a JSON tree and recognises error replies in that form. Both
 * entry points go through Decode, which selects each dataset in turn and has DecodeDataset read
 * its columns and rows. A raw cell may itself be a pack, so RawCell calls back into Decode one
 * level deeper, with Base64 as the fallback. Decoding moves the reply's own dataset and row
 * cursors, so one unpacker must not be read elsewhere meanwhile.
 */
#include "platform/host/reply_json.h"

#include <cmath>

#include "platform/host/gbk_text.h"
#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"

namespace hostkit {

namespace {

// The outer reply is depth 0 and nested packs are decoded down to depth 8; a raw cell inside a
// depth 8 pack becomes base64 even if it holds a pack. This bounds the recursion. The text writer
// has its own copy of the limit, which must match for the two outputs to agree.
constexpr int kMaxNesting = 8;

nlohmann::json Decode(UnpackerInterface* reply, int depth);

// JSON has no NaN or infinity, so those become null.
nlohmann::json Number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json RawCell(const void* data, int length, int depth) {
  if (data == nullptr || length <= 0) return "";
  if (depth < kMaxNesting) {
    // Opening the bytes is also the test for a pack: a null result falls through to base64.
    arbi::HostPtr<UnpackerInterface> nested(arbi::pack::SharedPackService().GetUnPacker(data, length));
    if (nested) return Decode(nested.get(), depth + 1);
  }
  return Base64(data, static_cast<std::size_t>(length));
}

// The current dataset of `reply`, from its first row.
nlohmann::json DecodeDataset(UnpackerInterface* reply, int depth) {
  nlohmann::json columns = nlohmann::json::array();
  int count = reply->GetColCount();
  std::vector<std::string> names;
  for (int c = 0; c < count; ++c) {
    const char* name = reply->GetColName(c);
    names.push_back(GbkToUtf8(name != nullptr ? name : ""));
    char type = reply->GetColType(c);
    columns.push_back({{"name", names.back()},
                       {"type", std::string(1, type)},
                       {"width", reply->GetColWidth(c)},
                       {"scale", reply->GetColScale(c)}});
  }
  nlohmann::json rows = nlohmann::json::array();
  for (reply->First(); !reply->IsEOF(); reply->Next()) {
    nlohmann::json row = nlohmann::json::object();
    for (int c = 0; c < count; ++c) {
      switch (reply->GetColType(c)) {
        // Cells are keyed by name, so when two columns share one the later cell replaces the
        // earlier, while "columns" still lists both.
        case 'I': row[names[c]] = reply->GetIntByIndex(c); break;
        case 'D':
        case 'F': row[names[c]] = Number(reply->GetDoubleByIndex(c)); break;
        case 'R': {
          int length = 0;
          const void* raw = reply->GetRawByIndex(c, &length);
          row[names[c]] = RawCell(raw, length, depth);
          break;
        }
        // Every type other than I, D, F and R is read as text.
        default: {
          const char* text = reply->GetStrByIndex(c);
          row[names[c]] = GbkToUtf8(text != nullptr ? text : "");
        }
      }
    }
    rows.push_back(std::move(row));
  }
  reply->First();
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

nlohmann::json Decode(UnpackerInterface* reply, int depth) {
  int datasets = reply->GetDatasetCount();
  if (datasets <= 1) return DecodeDataset(reply, depth);
  nlohmann::json all = nlohmann::json::array();
  for (int d = 0; d < datasets; ++d) {
    reply->SetCurrentDatasetByIndex(d);
    all.push_back(DecodeDataset(reply, depth));
  }
  reply->SetCurrentDatasetByIndex(0);
  // The first dataset is copied before `all` is moved from, so it appears both at the top level
  // and as the first entry of "datasets".
  nlohmann::json top = all[0];
  top["datasets"] = std::move(all);
  return top;
}

}  // namespace

nlohmann::json ReplyToJson(UnpackerInterface* reply) {
  if (reply == nullptr) return nullptr;
  return Decode(reply, 0);
}

nlohmann::json PackBytesToJson(const void* data, int length) {
  arbi::HostPtr<UnpackerInterface> reply(arbi::pack::SharedPackService().GetUnPacker(data, length));
  if (!reply) return nullptr;
  return Decode(reply.get(), 0);
}

std::string Base64(const void* data, std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < length; i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, padded with zero bits and filled up to four characters: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (i < length) {
    unsigned v = bytes[i] << 16;
    if (i + 1 < length) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Expects the tree ReplyToJson builds for a single dataset; a null reply or one without rows gives
// false.
bool IsErrorReply(const nlohmann::json& reply) {
  if (!reply.is_object() || !reply.contains("columns") || !reply.contains("rows")) return false;
  const nlohmann::json& columns = reply["columns"];
  const nlohmann::json& rows = reply["rows"];
  if (!columns.is_array() || columns.size() != 2 || !rows.is_array() || rows.empty()) return false;
  static const char* const kPairs[][2] = {{"error_no", "error_info"}, {"error_code", "error_msg"}};
  for (const auto& pair : kPairs) {
    bool code = false;
    bool text = false;
    for (const nlohmann::json& column : columns) {
      const std::string name = column.value("name", "");
      code = code || name == pair[0];
      text = text || name == pair[1];
    }
    // With exactly two columns at most one pair can match, so the first match decides the result.
    if (!code || !text) continue;
    // A code missing from the row becomes null, and a code held as text is not a number; both give
    // false.
    const nlohmann::json& value = rows[0].contains(pair[0]) ? rows[0][pair[0]] : nlohmann::json();
    return value.is_number() && value.get<double>() != 0;
  }
  return false;
}

}  // namespace hostkit
