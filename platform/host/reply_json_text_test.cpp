// ReplyJsonText against the tree it replaces: for every reply shape the text is the tree's dump,
// byte for byte, and the reply is left where the tree leaves it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "arbi/host_ptr.h"
#include "platform/host/reply_json.h"
#include "platform/pack/pack_writer.h"

namespace hostkit {
namespace {

using arbi::HostPtr;
using arbi::pack::PackWriter;

// Compact output, with non-ASCII text left as UTF-8. The replace handler puts U+FFFD where the
// bytes are not valid UTF-8; the default handler would throw on the broken GBK case.
std::string TreeText(UnpackerInterface* reply) {
  return ReplyToJson(reply).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds a one-row pack that holds another in its "below" cell, and so on down. Nested(2) gives
// three packs with depth 2, 1 and 0; the innermost has no "below" column, which ends the
// recursion.
std::vector<std::uint8_t> Nested(int levels) {
  HostPtr<PackerInterface> inner(new PackWriter());
  inner->AddField("leg_code");
  inner->AddField("depth", 'I');
  inner->AddStr("10001");
  inner->AddInt(levels);
  if (levels > 0) {
    inner->AddField("below", 'R', 4096);
    std::vector<std::uint8_t> below = Nested(levels - 1);
    inner->AddRaw(below.data(), static_cast<int>(below.size()));
  }
  inner->EndPack();
  // Copied out because inner goes out of scope on return.
  const auto* data = static_cast<const std::uint8_t*>(inner->GetPackBuf());
  return std::vector<std::uint8_t>(data, data + inner->GetPackLen());
}

// One reply shape: `what` labels a failure, and `fill` writes columns and cells into a fresh
// writer. `fill` must not call EndPack, since the loop below does.
struct Case {
  const char* what;
  std::function<void(PackWriter&)> fill;
};

TEST(ReplyJsonText, IsTheTreesDumpByteForByte) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"no columns", [](PackWriter&) {}},
      {"columns, no rows",
       [](PackWriter& p) {
         p.AddField("a", 'I');
         p.AddField("b", 'S');
       }},
      {"every cell type, nested and plain raw cells, GBK texts",
       [](PackWriter& p) {
         p.AddField("n", 'I');
         p.AddField("\xc3\xfb");
         p.AddField("p", 'D');
         p.AddField("f", 'F');
         p.AddField("c", 'C');
         p.AddField("legs", 'R', 4096);
         p.AddField("blob", 'R', 512);
         p.AddField("none", 'R', 512);
         for (int row = 0; row < 3; ++row) {
           p.AddInt(row == 0 ? INT_MIN : row == 1 ? INT_MAX : 0);
           p.AddStr("\xb2\xe2\xca\xd4");
           // -0.0 has to keep its sign, and 0.1 has no exact binary form, so shortest-digits
           // printing is tested too.
           p.AddDouble(row == 0 ? 1.25 : row == 1 ? -0.0 : 0.1);
           p.AddDouble(row == 0 ? 1e21 : row == 1 ? 1e-7 : 123456789012345678.0);
           p.AddChar(row == 2 ? '\x01' : '1');
           // The nesting grows with the row: one pack in row 0, two in row 1, three in row 2.
           std::vector<std::uint8_t> legs = Nested(row);
           p.AddRaw(legs.data(), static_cast<int>(legs.size()));
           // The lengths 5, 4 and 3 leave 2, 1 and 0 bytes over a multiple of three, the three
           // padding cases of base64. The explicit length matters because the first byte is zero.
           p.AddRaw("\x00\x01\x02\x03\xff", 5 - row);
           p.AddRaw(nullptr, 0);
         }
       }},
      {"numbers that are no numbers",
       [&](PackWriter& p) {
         p.AddField("x", 'D');
         // JSON has no NaN or infinity; the tree's dump writes null for them.
         p.AddDouble(nan);
         p.AddDouble(inf);
         p.AddDouble(-inf);
         // The smallest and the largest positive double, then a whole number that the dump still
         // writes with ".0".
         p.AddDouble(5e-324);
         p.AddDouble(1.7976931348623157e308);
         p.AddDouble(100.0);
       }},
      {"texts that need escaping, and broken GBK",
       [](PackWriter& p) {
         p.AddField("t");
         p.AddField("quote\"name\\");
         p.AddStr("a\"b\\c\nd\re\tf\bg\fh\x01i\x1fj\x7fk/");
         // A lead byte with nothing after it; the next text has a whole pair, then stray bytes,
         // then a cut-off lead byte.
         p.AddStr("\x81");
         p.AddStr("\xb2\xe2\xff\xfe\xca");
         p.AddStr("");
       }},
      {"a column name given twice keeps the last cell, in sorted place",
       [](PackWriter& p) {
         p.AddField("z", 'S');
         p.AddField("dup", 'I');
         p.AddField("a", 'D');
         // The second "dup" wins, so the object holds "second" and not 7. Keys sort by byte value:
         // Z, a, dup, z.
         p.AddField("dup", 'S');
         p.AddField("Z", 'I');
         p.AddStr("last");
         p.AddInt(7);
         p.AddDouble(2.5);
         p.AddStr("second");
         p.AddInt(-1);
       }},
      {"nesting deeper than the limit turns to base64",
       [](PackWriter& p) {
         p.AddField("deep", 'R', 65536);
         // Twelve packs, one inside the other.
         std::vector<std::uint8_t> deep = Nested(11);
         p.AddRaw(deep.data(), static_cast<int>(deep.size()));
       }},
      {"more kinds of nested datasets than the writer keeps layouts for",
       [](PackWriter& p) {
         p.AddField("k", 'I');
         p.AddField("legs", 'R', 4096);
         for (int kind = 0; kind < 12; ++kind) {
           HostPtr<PackerInterface> inner(new PackWriter());
           // Kind k has the columns c0 to ck, alternating text and integer, so the twelve packs
           // have twelve different layouts.
           for (int c = 0; c <= kind; ++c) inner->AddField(("c" + std::to_string(c)).c_str(), c % 2 ? 'I' : 'S');
           for (int c = 0; c <= kind; ++c) {
             if (c % 2) {
               inner->AddInt(c);
             } else {
               inner->AddStr("v");
             }
           }
           inner->EndPack();
           p.AddInt(kind);
           p.AddRaw(inner->GetPackBuf(), inner->GetPackLen());
         }
       }},
      {"several datasets, nested cells in the first",
       [](PackWriter& p) {
         p.AddField("a", 'I');
         p.AddField("legs", 'R', 4096);
         p.AddInt(1);
         std::vector<std::uint8_t> legs = Nested(1);
         p.AddRaw(legs.data(), static_cast<int>(legs.size()));
         p.NewDataset();
         p.AddField("b");
         p.AddStr("x");
         p.AddStr("y");
         // The last dataset stays without columns or rows.
         p.NewDataset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* writer = new PackWriter();
    // Takes over the raw pointer, which is kept only because `fill` needs the PackWriter type.
    HostPtr<PackerInterface> reply(writer);
    c.fill(*writer);
    reply->EndPack();
    UnpackerInterface* unpacker = reply->UnPack();
    const std::string expected = TreeText(unpacker);
    // The column count tells the datasets apart and the first cell the rows. A dataset without
    // columns gives "0/-", and the guard keeps GetStrByIndex from being called without a current
    // row.
    auto position = [&] {
      const char* cell = unpacker->GetColCount() > 0 && !unpacker->IsEOF() ? unpacker->GetStrByIndex(0) : nullptr;
      return std::to_string(unpacker->GetColCount()) + "/" + (cell != nullptr ? cell : "-");
    };
    const std::string start = position();
    // Moves off the first row, so the text version has to go back to the start by itself.
    unpacker->Next();
    EXPECT_EQ(ReplyJsonText(unpacker), expected);
    // The text already in the string must survive, and this second run starts from where
    // ReplyJsonText left the reply.
    std::string appended = "data: ";
    AppendReplyJsonText(unpacker, &appended);
    EXPECT_EQ(appended, "data: " + expected);
    // Left as the tree leaves it: the first dataset, on its first row.
    EXPECT_EQ(position(), start);
  }
  EXPECT_EQ(ReplyJsonText(nullptr), nlohmann::json(nullptr).dump());
}

}  // namespace
}  // namespace hostkit
