/*
 * Checks that an answer text turns into columns, rows and a cursor, and that reads outside the
 * data give nullptr, an empty text or 0. The tests load either a short literal without rows or the
 * file qrt_positions.xml, then walk with Next() and compare what each read returns. A read must
 * follow a successful Load(), and its record has to be checked before the next read replaces it.
 */
#include "database/query_result_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFixture(const char* name) {
  // The path is relative to the working directory. A file that cannot be opened gives an empty
  // text, which Load() refuses, so the test stops at its first assertion.
  std::ifstream in(std::string("testdata/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* kThreeColumnsNoRows =
    "<DATAPACKET><METADATA><FIELD attrname=\"A\" fieldtype=\"1\" WIDTH=\"10\"/>"
    "<FIELD attrname=\"B\" fieldtype=\"3\" WIDTH=\"32\"/><FIELD attrname=\"C\" fieldtype=\"2\" WIDTH=\"20\"/>"
    "</METADATA><ROWDATA></ROWDATA></DATAPACKET>";

TEST(QueryResultTable, EmptyRowDataGivesColumnsNoRowsCursorOne) {
  QueryResultTable table;
  ASSERT_TRUE(table.Load(kThreeColumnsNoRows));
  EXPECT_EQ(table.ColumnCount(), 3u);
  EXPECT_EQ(table.RowCount(), 0u);
  // Cursor 1 with no rows is past the end, so the table counts as loaded while every read finds
  // nothing.
  EXPECT_EQ(table.Cursor(), 1u);
  EXPECT_FALSE(table.CursorValid());
  EXPECT_EQ(table.ValueAt(0), nullptr);
  EXPECT_EQ(table.Value("A"), nullptr);
  EXPECT_EQ(table.Text("A"), "");
  EXPECT_EQ(table.Int("A"), 0);
}

// The fixture is a dbgate answer: entities, a quote in a value, a short row, renamed attributes,
// a field description lacking fieldtype and WIDTH.
TEST(QueryResultTable, WalksRowsAndReadsByNameAndPosition) {
  QueryResultTable table;
  ASSERT_TRUE(table.Load(ReadFixture("qrt_positions.xml")));
  ASSERT_EQ(table.ColumnCount(), 3u);
  EXPECT_EQ(table.Columns()[2].name, "EN_PRICE");
  EXPECT_EQ(table.Columns()[2].field_type, 3);  // kept from the description before it
  EXPECT_EQ(table.Columns()[2].width, 64);
  ASSERT_EQ(table.RowCount(), 3u);

  // The lower-case name finds VC_USER_NAME, and the record carries the column's name as the answer
  // spells it.
  const QueryValue* value = table.Value("vc_user_name");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text, "a<b & \"c\" 'd'");
  EXPECT_EQ(value->column.name, "VC_USER_NAME");
  EXPECT_EQ(value->column.field_type, 3);
  EXPECT_EQ(table.Int("L_ID"), 7);
  EXPECT_DOUBLE_EQ(table.Double("en_price"), 2.5);
  EXPECT_EQ(table.Value("no_such_column"), nullptr);
  EXPECT_EQ(table.ValueAt(3), nullptr);

  table.Next();
  EXPECT_EQ(table.ValueAt(0)->text, "8");  // attributes named differently fill by position
  EXPECT_EQ(table.ValueAt(1)->text, "x;y");
  EXPECT_EQ(table.ValueAt(2)->text, "-0.125");

  table.Next();
  EXPECT_EQ(table.ValueAt(1)->text, "short");
  ASSERT_NE(table.ValueAt(2), nullptr);
  EXPECT_EQ(table.ValueAt(2)->text, "");  // missing trailing cell
  EXPECT_DOUBLE_EQ(table.Double("EN_PRICE"), 0.0);

  // Three rows put the end position at 4, where further Next() calls change nothing.
  table.Next();
  EXPECT_EQ(table.Cursor(), 4u);
  EXPECT_EQ(table.ValueAt(0), nullptr);
  table.Next();
  table.Next();
  EXPECT_EQ(table.Cursor(), 4u);
}

TEST(QueryResultTable, SecondLoadReplacesFirst) {
  QueryResultTable table;
  ASSERT_TRUE(table.Load(ReadFixture("qrt_positions.xml")));
  // Moves the cursor to 2, so the check for 1 below proves that the second load resets it.
  table.Next();
  ASSERT_TRUE(table.Load(kThreeColumnsNoRows));
  EXPECT_EQ(table.RowCount(), 0u);
  EXPECT_EQ(table.Cursor(), 1u);
  EXPECT_EQ(table.Columns()[0].name, "A");
}

TEST(QueryResultTable, MalformedOrIncompleteAnswers) {
  struct Case {
    const char* xml;
    bool loads;
    size_t columns;
    size_t rows;
  };
  const Case cases[] = {
      {"<DATAPACKET><METADATA><FIELD attrname=\"A\"", false, 0, 0},       // cut off
      {"<DATAPACKET><METADATA></DATAPACKET>", false, 0, 0},             // unclosed element
      {"<DATAPACKET><ROWDATA><ROW c1=\"x\" c1/></ROWDATA></DATAPACKET>", false, 0, 0},  // broken attribute
      {"ORA-00942: table or view does not exist", false, 0, 0},           // an error text, not XML
      {"", false, 0, 0},
      {"<DATAPACKET/>", true, 0, 0},                                       // neither section
      {"<DATAPACKET><ROWDATA><ROW c1=\"1\"/></ROWDATA></DATAPACKET>", true, 0, 1},  // rows, no columns
      {"<D><METADATA><F attrname='A'/></METADATA><ROWDATA><R c1='1' c2='2'/></ROWDATA></D>", true, 1, 1},
      // Text and CDATA beside the elements are neither columns nor rows.
      {"<D><METADATA>x<F attrname='A'/><![CDATA[y]]></METADATA><ROWDATA>t<R c1='1'/>u</ROWDATA></D>", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    QueryResultTable table;
    // Filling the table first makes a refused answer prove that it clears the three old columns
    // instead of leaving them.
    ASSERT_TRUE(table.Load(kThreeColumnsNoRows));
    EXPECT_EQ(table.Load(c.xml), c.loads);
    EXPECT_EQ(table.ColumnCount(), c.columns);
    EXPECT_EQ(table.RowCount(), c.rows);
    EXPECT_EQ(table.Cursor(), c.loads ? 1u : 0u);
  }
}

}  // namespace
