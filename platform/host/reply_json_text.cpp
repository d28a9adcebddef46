// The Reply JSON text written straight from the pack. A push to an SSE stream needs only the text,
// and building the tree first (a map per row, a node per cell) costs several times the writing.
// The bytes are those of ReplyToJson(reply).dump(-1, ' ', false, replace): keys in the tree's
// order (sorted, a repeated column name keeping its last cell), numbers by the library's own
// formatter, and any string that is not well-formed UTF-8 handed to the library to escape.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "arbi/host_ptr.h"
#include "platform/host/gbk_text.h"
#include "platform/host/reply_json.h"
#include "platform/pack/pack_service.h"

namespace hostkit {

namespace {

constexpr int kMaxNesting = 8;  // as ReplyToJson

// Length of the well-formed UTF-8 sequence at `s` (at most `n` bytes), 0 when it is not one.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && s[i] >= lo && s[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

bool WellFormedUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(s + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(*out) {}
  // A writer into `out` that shares `parent`'s layouts.
  Writer(std::string* out, Writer& parent) : out_(*out), layouts_(parent.layouts_) {}

  void String(std::string_view text) {
    // Most texts are plain ASCII with nothing to escape: one pass, one append.
    bool plain = true;
    bool ascii = true;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == '"' || c == '\\') plain = false;
      if (c >= 0x80) ascii = false;
    }
    if (plain && ascii) {
      out_ += '"';
      out_ += text;
      out_ += '"';
      return;
    }
    if (!ascii && !WellFormedUtf8(text)) {
      // The library's replacement rules for broken sequences, exactly.
      out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    Escaped(text);
  }

  // A GBK cell text as UTF-8; ASCII (most cells) without a copy.
  void GbkString(const char* text) {
    std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
    for (const char ch : view) {
      if (static_cast<unsigned char>(ch) >= 0x80) {
        String(GbkToUtf8(view));
        return;
      }
    }
    String(view);
  }

  // `text` is well-formed UTF-8: quotes, backslashes and control characters escaped, the rest as is.
  void Escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.data() + plain_from, i - plain_from);
      plain_from = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 15];
      }
    }
    out_.append(text.data() + plain_from, text.size() - plain_from);
    out_ += '"';
  }

  void Int(long value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, static_cast<std::size_t>(end - buffer));
  }

  void Double(double value) {
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, static_cast<std::size_t>(end - buffer));
  }

  void Raw(const void* data, int length, int depth) {
    if (data == nullptr || length <= 0) {
      out_ += "\"\"";
      return;
    }
    if (depth < kMaxNesting) {
      arbi::HostPtr<UnpackerInterface> nested(arbi::pack::SharedPackService().GetUnPacker(data, length));
      if (nested) {
        Reply(nested.get(), depth + 1);
        return;
      }
    }
    String(Base64(data, static_cast<std::size_t>(length)));
  }

  // The current dataset, from its first row: {"columns":[..],"rows":[..]}, with
  // "datasets":`datasets` between the two when given.
  void Dataset(UnpackerInterface* reply, int depth, const std::string* datasets = nullptr) {
    std::unique_ptr<Layout> uncached;
    const Layout& layout = LayoutOf(reply, &uncached);
    out_ += layout.columns;
    if (datasets != nullptr) {
      out_ += ",\"datasets\":";
      out_ += *datasets;
    }
    out_ += ",\"rows\":[";
    bool first_row = true;
    for (reply->First(); !reply->IsEOF(); reply->Next()) {
      if (!first_row) out_ += ',';
      first_row = false;
      out_ += '{';
      for (std::size_t k = 0; k < layout.keys.size(); ++k) {
        const int c = layout.keys[k];
        out_ += layout.key_texts[k];
        switch (layout.types[c]) {
          case 'I': Int(reply->GetIntByIndex(c)); break;
          case 'D':
          case 'F': Double(reply->GetDoubleByIndex(c)); break;
          case 'R': {
            int length = 0;
            const void* raw = reply->GetRawByIndex(c, &length);
            Raw(raw, length, depth);
            break;
          }
          default: GbkString(reply->GetStrByIndex(c));
        }
      }
      out_ += '}';
    }
    reply->First();
    out_ += "]}";
  }

  void Reply(UnpackerInterface* reply, int depth) {
    const int datasets = reply->GetDatasetCount();
    if (datasets <= 1) {
      Dataset(reply, depth);
      return;
    }
    // The first dataset's members with "datasets", the list of every one, between them.
    std::string all = "[";
    Writer list(&all, *this);
    for (int d = 0; d < datasets; ++d) {
      reply->SetCurrentDatasetByIndex(d);
      if (d > 0) all += ',';
      list.Dataset(reply, depth);
    }
    all += ']';
    reply->SetCurrentDatasetByIndex(0);
    Dataset(reply, depth, &all);
    reply->SetCurrentDatasetByIndex(0);
  }

 private:
  // What a dataset's columns give every row: the "columns" text, the keys in sorted order (of a name
  // given twice, the last column) and each key as written. The nested legs of every row of a reply
  // share one layout, so it is made once per reply. Kept layouts live until the reply is written
  // (a dataset's rows may hold nested datasets that look up layouts of their own).
  struct Layout {
    std::vector<std::string> raw_names;  // as the pack gives them
    std::vector<char> types;
    std::vector<int> widths;
    std::vector<int> scales;
    std::string columns;  // {"columns":[..]
    std::vector<int> keys;
    std::vector<std::string> key_texts;  // "name": (with the comma before all but the first)
  };
  static constexpr std::size_t kLayoutsKept = 8;

  // The layout of the current dataset: a kept one, else a new one kept (or, once kLayoutsKept are,
  // left in `uncached` for the caller).
  const Layout& LayoutOf(UnpackerInterface* reply, std::unique_ptr<Layout>* uncached) {
    const int count = std::max(0, reply->GetColCount());
    const std::size_t n = static_cast<std::size_t>(count);
    for (const std::unique_ptr<Layout>& kept : *layouts_) {
      if (kept->raw_names.size() != n) continue;
      bool same = true;
      for (int c = 0; c < count && same; ++c) {
        const char* name = reply->GetColName(c);
        same = kept->raw_names[c] == (name != nullptr ? name : "") && kept->types[c] == reply->GetColType(c) &&
               kept->widths[c] == reply->GetColWidth(c) && kept->scales[c] == reply->GetColScale(c);
      }
      if (same) return *kept;
    }
    auto layout = std::make_unique<Layout>();
    std::vector<std::string> names;
    names.reserve(n);
    layout->columns = "{\"columns\":[";
    Writer columns(&layout->columns);
    for (int c = 0; c < count; ++c) {
      const char* name = reply->GetColName(c);
      layout->raw_names.emplace_back(name != nullptr ? name : "");
      names.push_back(GbkToUtf8(layout->raw_names.back()));
      layout->types.push_back(reply->GetColType(c));
      layout->widths.push_back(reply->GetColWidth(c));
      layout->scales.push_back(reply->GetColScale(c));
      if (c > 0) layout->columns += ',';
      layout->columns += "{\"name\":";
      columns.String(names.back());
      layout->columns += ",\"scale\":";
      columns.Int(layout->scales.back());
      layout->columns += ",\"type\":";
      columns.String(std::string_view(&layout->types.back(), 1));
      layout->columns += ",\"width\":";
      columns.Int(layout->widths.back());
      layout->columns += '}';
    }
    layout->columns += ']';
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && names[order[i]] == names[order[i + 1]]) continue;
      layout->keys.push_back(order[i]);
    }
    layout->key_texts.resize(layout->keys.size());
    for (std::size_t k = 0; k < layout->keys.size(); ++k) {
      Writer key(&layout->key_texts[k]);
      if (k > 0) layout->key_texts[k] += ',';
      key.String(names[layout->keys[k]]);
      layout->key_texts[k] += ':';
    }
    if (layouts_->size() >= kLayoutsKept) {
      *uncached = std::move(layout);
      return **uncached;
    }
    layouts_->push_back(std::move(layout));
    return *layouts_->back();
  }

  std::string& out_;
  std::vector<std::unique_ptr<Layout>> own_layouts_;
  std::vector<std::unique_ptr<Layout>>* layouts_ = &own_layouts_;  // shared with the writers it makes
};

}  // namespace

void AppendReplyJsonText(UnpackerInterface* reply, std::string* out) {
  if (reply == nullptr) {
    *out += "null";
    return;
  }
  Writer(out).Reply(reply, 0);
}

std::string ReplyJsonText(UnpackerInterface* reply) {
  std::string out;
  AppendReplyJsonText(reply, &out);
  return out;
}

}  // namespace hostkit
