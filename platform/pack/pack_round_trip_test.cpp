/*
 * Writes packs and reads them back, checking that values, column properties and the row position
 * survive the trip. Most tests add fields, then values in column order, then call EndPack, and
 * read through the packer's own unpacker or through a separate one opened over its buffer. The
 * rest compare a reused packer byte for byte with new ones and check how request words become a
 * one-row pack. The order of calls matters throughout, since fields are refused once values have
 * been added.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arbi/host_ptr.h"
#include "platform/pack/pack_reader.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/pack_writer.h"
#include "platform/pack/request_builder.h"

namespace arbi::pack {
namespace {

using Unpacker = HostPtr<UnpackerInterface>;
using Packer = HostPtr<PackerInterface>;

Packer NewPacker() { return Packer(SharedPackService().GetPacker(2)); }

// Opens the finished pack through the service, as a receiver would, so EndPack must have been
// called first. The holder releases this reader separately from the packer's own.
Unpacker Reopen(PackerInterface* packer) {
  return Unpacker(SharedPackService().GetUnPacker(packer->GetPackBuf(), packer->GetPackLen()));
}

// A packer's own unpacker reads the packer's buffer, not a copy of it, and still answers after the
// caller freed the buffer (a push hands the unpacker on, then frees and releases the packer).
TEST(PackRoundTrip, APackersUnpackerReadsItsBufferAndOutlivesFreeMem) {
  Packer packer = NewPacker();
  packer->AddField("plan_name");
  packer->AddField("profit", 'D');
  packer->AddStr("box 510050");
  packer->AddDouble(0.25);
  packer->EndPack();
  // The cast is needed because bytes() belongs to PackReader and not to the interface.
  auto* reader = dynamic_cast<PackReader*>(packer->UnPack());
  ASSERT_NE(reader, nullptr);
  // Equal addresses prove that no copy was made.
  EXPECT_EQ(static_cast<const void*>(reader->bytes().data()), packer->GetPackBuf());
  // Copied into a string before FreeMem, so that the comparison afterwards doesn't look at the
  // same memory twice.
  const std::string bytes(reader->bytes());
  packer->FreeMem(packer->GetPackBuf());
  EXPECT_EQ(packer->GetPackBuf(), nullptr);
  EXPECT_EQ(reader->bytes(), bytes);
  EXPECT_STREQ(reader->GetStr("plan_name"), "box 510050");
  EXPECT_DOUBLE_EQ(reader->GetDouble("profit"), 0.25);
  // Packed again: a new reader over the new bytes.
  packer->BeginPack();
  packer->AddField("plan_name");
  packer->AddStr("condor 510300");
  packer->EndPack();
  ASSERT_NE(packer->UnPack(), nullptr);
  EXPECT_STREQ(packer->UnPack()->GetStr("plan_name"), "condor 510300");
}

TEST(PackRoundTrip, EveryTypeLetterWithNestedPack) {
  Packer inner = NewPacker();
  inner->AddField("leg");
  inner->AddField("amount", 'I');
  inner->AddStr("10001");
  inner->AddInt(3);
  inner->AddStr("10002");
  inner->AddInt(-4);
  inner->EndPack();

  Packer outer = NewPacker();
  ASSERT_EQ(outer->AddField("name", 'S'), 0);
  ASSERT_EQ(outer->AddField("count", 'I'), 0);
  ASSERT_EQ(outer->AddField("flag", 'C'), 0);
  ASSERT_EQ(outer->AddField("price", 'D', 255, 3), 0);
  ASSERT_EQ(outer->AddField("ratio", 'F'), 0);
  ASSERT_EQ(outer->AddField("detail", 'R', 1024), 0);
  // The refused field must add no column: the count checked below is still 6.
  EXPECT_EQ(outer->AddField("bad", 'X'), -1);
  outer->AddStr("\xb2\xe2\xca\xd4");  // GBK bytes pass unchanged
  outer->AddInt(INT_MIN);
  outer->AddChar('2');
  outer->AddDouble(0.1234);
  outer->AddDouble(-2.5);
  outer->AddRaw(inner->GetPackBuf(), inner->GetPackLen());
  // A value has already been added, so the set of columns is closed and a late field is refused.
  EXPECT_EQ(outer->AddField("late"), -1);
  outer->EndPack();
  // The inner pack is freed before the outer one is read, so the nested reads below depend on the
  // outer pack's own bytes.
  inner->FreeMem(inner->GetPackBuf());
  EXPECT_EQ(inner->GetPackBuf(), nullptr);

  Unpacker reopened = Reopen(outer.get());
  // The same checks run on a separately opened reader and on the packer's own, which must not
  // differ.
  for (UnpackerInterface* reader : {reopened.get(), outer->UnPack()}) {
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetColCount(), 6);
    EXPECT_STREQ(reader->GetColName(3), "price");
    EXPECT_EQ(reader->GetColType(4), 'F');
    EXPECT_EQ(reader->GetColWidth(5), 1024);
    EXPECT_EQ(reader->GetColScale(3), 3);
    EXPECT_EQ(reader->GetColName(6), nullptr);
    EXPECT_EQ(reader->GetRowCount(), 1);
    EXPECT_STREQ(reader->GetStr("name"), "\xb2\xe2\xca\xd4");
    EXPECT_EQ(reader->GetInt("count"), INT_MIN);
    EXPECT_EQ(reader->GetCharByIndex(2), '2');
    EXPECT_DOUBLE_EQ(reader->GetDouble("price"), 0.1234);
    // Column names are found regardless of ASCII case.
    EXPECT_DOUBLE_EQ(reader->GetDouble("RATIO"), -2.5);
    int length = 0;
    const void* raw = reader->GetRaw("detail", &length);
    ASSERT_NE(raw, nullptr);
    // An R cell can hold a whole pack, and its bytes and length are all that is needed to open it.
    Unpacker nested(SharedPackService().GetUnPacker(raw, length));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetRowCount(), 2);
    nested->Next();
    EXPECT_STREQ(nested->GetStr("leg"), "10002");
    EXPECT_EQ(nested->GetInt("amount"), -4);
    nested->Next();
    EXPECT_TRUE(nested->IsEOF());
  }
}

TEST(PackRoundTrip, SeveralDatasetsAndRowCursor) {
  // The plain pointer is kept beside the holder because NewDataset is called on the writer itself;
  // the holder alone releases it.
  auto* writer = new PackWriter();
  Packer packer(writer);
  packer->AddField("a", 'I');
  // With a single column each value completes a row, so this makes three rows.
  for (int i = 0; i < 3; ++i) packer->AddInt(i);
  ASSERT_EQ(writer->NewDataset(), 0);
  packer->AddField("b");
  packer->AddField("c", 'D');
  packer->AddStr("x");  // the row is completed with an empty c
  ASSERT_EQ(writer->NewDataset(), 0);  // a dataset with no columns
  packer->EndPack();

  UnpackerInterface* own = packer->UnPack();  // belongs to the packer
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(own->GetDatasetCount(), 3);
  EXPECT_EQ(own->GetRowCount(), 3);
  int sum = 0;
  for (; !own->IsEOF(); own->Next()) sum += own->GetInt("a");
  // The rows hold 0, 1 and 2, so a skipped or repeated row would usually show in the sum.
  EXPECT_EQ(sum, 3);
  own->First();
  EXPECT_EQ(own->GetInt("a"), 0);
  ASSERT_EQ(own->SetCurrentDatasetByIndex(1), 0);
  EXPECT_STREQ(own->GetStr("b"), "x");
  EXPECT_DOUBLE_EQ(own->GetDouble("c"), 0.0);
  // The cell that filled up the row is a real 0.0, so its text is "0" and not null or empty.
  EXPECT_STREQ(own->GetStr("c"), "0");
  ASSERT_EQ(own->SetCurrentDatasetByIndex(2), 0);
  EXPECT_EQ(own->GetColCount(), 0);
  EXPECT_TRUE(own->IsEOF());
  EXPECT_EQ(own->SetCurrentDatasetByIndex(3), -1);
  EXPECT_EQ(own->SetCurrentDatasetByIndex(-1), -1);
  // The current dataset has no columns, but the answer covers the whole pack, and the other two
  // have some.
  EXPECT_EQ(own->IsEmpty(), 0);
  own->Release();  // does nothing: the packer owns it
  EXPECT_EQ(packer->UnPack(), own);

  packer->BeginPack();  // discards the pack
  EXPECT_EQ(packer->GetPackLen(), 0);
  // Ending a pack without fields still gives one that opens, with a dataset of no columns and so
  // no rows.
  packer->EndPack();
  Unpacker empty = Reopen(packer.get());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->IsEmpty(), 1);
  EXPECT_TRUE(empty->IsEOF());
  EXPECT_EQ(empty->GetStr("a"), nullptr);
}

// Getter conversions: one column of each type, read with every getter.
TEST(PackRoundTrip, GetterConversions) {
  Packer packer = NewPacker();
  packer->AddField("s_num");
  packer->AddField("s_text");
  packer->AddField("i", 'I');
  packer->AddField("d", 'D');
  packer->AddField("c", 'C');
  packer->AddField("r", 'R', 512);
  packer->AddStr("  -42.75abc");
  packer->AddStr("abc");
  packer->AddInt(1234);
  packer->AddDouble(3.1);
  packer->AddChar('7');
  packer->AddRaw("\x01\x02", 2);
  packer->EndPack();
  Unpacker r = Reopen(packer.get());
  ASSERT_NE(r, nullptr);

  // Leading blanks are skipped and reading stops at the first character that doesn't fit the
  // number: "  -42.75abc" gives -42.75, and -42 as an integer.
  EXPECT_EQ(r->GetInt("s_num"), -42);
  EXPECT_DOUBLE_EQ(r->GetDouble("s_num"), -42.75);
  EXPECT_EQ(r->GetInt("s_text"), 0);
  EXPECT_EQ(r->GetCharByIndex(1), 'a');
  EXPECT_STREQ(r->GetStr("i"), "1234");
  EXPECT_DOUBLE_EQ(r->GetDouble("i"), 1234.0);
  EXPECT_STREQ(r->GetStr("d"), "3.1");
  EXPECT_EQ(r->GetInt("d"), 3);
  EXPECT_STREQ(r->GetStr("c"), "7");
  EXPECT_EQ(r->GetInt("c"), 7);
  EXPECT_EQ(r->GetStr("r"), nullptr);
  // Starts at a value no getter would report, so the check below shows that the length was
  // written.
  int length = -1;
  EXPECT_NE(r->GetRaw("s_text", &length), nullptr);
  EXPECT_EQ(length, 3);
  // Absent fields.
  EXPECT_EQ(r->GetStr("missing"), nullptr);
  EXPECT_EQ(r->GetInt("missing"), 0);
  EXPECT_EQ(r->GetDouble("missing"), 0.0);
  EXPECT_EQ(r->GetCharByIndex(99), 0);
  // The length still holds 3 from the call above, so the 0 checked next shows that a failed lookup
  // clears it.
  EXPECT_EQ(r->GetRaw("missing", &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(r->GetStr(nullptr), nullptr);
  // Text pointers stay valid while other cells are read.
  const char* first = r->GetStr("i");
  // Makes a second cached text after the first pointer was taken, which must not move the first.
  r->GetStr("d");
  EXPECT_STREQ(first, "1234");
}

TEST(PackRoundTrip, WriterConvertsValuesToColumnType) {
  Packer packer = NewPacker();
  packer->AddField("i", 'I');
  packer->AddField("d", 'D');
  packer->AddField("s");
  packer->AddField("c", 'C');
  packer->AddStr("99999999999");  // clamped
  packer->AddStr("1e3");
  packer->AddDouble(-0.25);
  packer->AddStr(nullptr);
  packer->EndPack();
  Unpacker r = Reopen(packer.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetInt("i"), INT_MAX);
  EXPECT_DOUBLE_EQ(r->GetDouble("d"), 1000.0);
  EXPECT_STREQ(r->GetStr("s"), "-0.25");
  EXPECT_EQ(r->GetCharByIndex(3), '\0');
}

// No field was added and EndPack was not called, so there is neither a place for the value nor a
// buffer or reader to hand out.
TEST(PackRoundTrip, ValuesWithoutColumnsAreRefused) {
  Packer packer = NewPacker();
  EXPECT_EQ(packer->AddInt(1), -1);
  EXPECT_EQ(packer->GetPackBuf(), nullptr);
  EXPECT_EQ(packer->UnPack(), nullptr);
  EXPECT_EQ(SharedPackService().GetPacker(1), nullptr);
}

// A packer begun again after a pack (the reply packer reuses one for every row's nested pack) writes
// exactly the bytes a new packer writes, whatever it packed before: small and large cells, several
// datasets, an unfinished row, nothing at all.
TEST(PackRoundTrip, APackerUsedAgainWritesTheBytesOfANewOne) {
  const std::string long_text(6000, 'x');  // beyond what a finished pack keeps of its cell room
  const std::vector<std::function<void(PackWriter&)>> packs = {
      [](PackWriter& p) {
        p.AddField("stock_code");
        p.AddField("entrust_direction", 'C');
        p.AddField("entrust_price", 'D');
        p.AddStr("10004501");
        p.AddChar('1');
        p.AddDouble(0.0421);
        p.AddStr("10004502");
        p.AddChar('2');
        p.AddDouble(0.5);
      },
      [](PackWriter&) {},
      [&](PackWriter& p) {
        p.AddField("big", 'R');
        p.AddField("n", 'I');
        // Three rows with a 6000-byte cell each make this pack far larger than the others, so
        // whatever follows it in the reused packer starts after a big one.
        for (int i = 0; i < 3; ++i) {
          p.AddRaw(long_text.data(), static_cast<int>(long_text.size()));
          p.AddInt(i);
        }
      },
      [](PackWriter& p) {
        p.AddField("a", 'I');
        p.AddInt(7);
        p.NewDataset();
        p.AddField("b");
        p.AddField("c", 'D');
        p.AddStr("half a row");
      },
      [](PackWriter& p) {
        p.AddField("only");
        p.AddStr("one");
      },
  };
  // Returns a string copy because the packer, and its buffer with it, goes away when the lambda
  // ends.
  auto fresh_bytes = [](const std::function<void(PackWriter&)>& fill) {
    HostPtr<PackWriter> packer(new PackWriter());
    fill(*packer);
    packer->EndPack();
    return std::string(static_cast<const char*>(packer->GetPackBuf()), static_cast<size_t>(packer->GetPackLen()));
  };
  HostPtr<PackWriter> reused(new PackWriter());
  // The first round runs the packs 0 to 4 and the second 4 to 0, so each pack is written after
  // different predecessors, and pack 4 also directly after itself.
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < packs.size(); ++k) {
      const auto& fill = packs[round == 0 ? k : packs.size() - 1 - k];
      reused->BeginPack();
      fill(*reused);
      reused->EndPack();
      const std::string bytes(static_cast<const char*>(reused->GetPackBuf()),
                              static_cast<size_t>(reused->GetPackLen()));
      EXPECT_EQ(bytes, fresh_bytes(fill)) << "round " << round << ", pack " << k;
      // Making a reader here means that the next BeginPack also has to cope with one that exists
      // over the old bytes.
      ASSERT_NE(reused->UnPack(), nullptr);
    }
  }
}

TEST(RequestBuilder, ParsesWordsAndBuildsOneRow) {
  // A word splits at its first '=', so "a=b=c" has the value "b=c". The type is a single letter
  // after ':' in either case and is S when left out; an empty name or an unknown or longer type is
  // refused.
  struct Case {
    const char* word;
    bool ok;
    const char* name;
    char type;
    const char* value;
  } cases[] = {
      {"operator_no=1001", true, "operator_no", 'S', "1001"},
      {"SleepMs:I=500", true, "SleepMs", 'I', "500"},
      {"rate:d=0.5", true, "rate", 'D', "0.5"},
      {"empty=", true, "empty", 'S', ""},
      {"a=b=c", true, "a", 'S', "b=c"},
      {"noequals", false, "", 'S', ""},
      {"=x", false, "", 'S', ""},
      {"k:Q=1", false, "", 'S', ""},
      {"k:II=1", false, "", 'S', ""},
  };
  for (const Case& c : cases) {
    RequestField field;
    ASSERT_EQ(ParseRequestField(c.word, &field), c.ok) << c.word;
    // For a refused word only the return value is checked, as the field's contents are of no use
    // then.
    if (!c.ok) continue;
    EXPECT_EQ(field.name, c.name);
    EXPECT_EQ(field.type, c.type);
    EXPECT_EQ(field.value, c.value);
  }

  // Values are given as text whatever their type: "700" is stored as an integer because its field
  // has the letter I.
  std::vector<unsigned char> bytes = BuildRequestBytes({{"SleepMs", 'I', "700"}, {"code", 'S', "510050"}});
  Unpacker r(SharedPackService().GetUnPacker(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetRowCount(), 1);
  EXPECT_EQ(r->GetColType(0), 'I');
  EXPECT_EQ(r->GetInt("SleepMs"), 700);
  EXPECT_STREQ(r->GetStr("code"), "510050");
}

}  // namespace
}  // namespace arbi::pack
