/*
 * Compares the dump of fake requests with exact strings, covering type letters, several datasets,
 * the rewind afterwards and requests without content.
 */
#include "plugin/request_dump.h"

#include <gtest/gtest.h>

#include "testing/push_service_test_doubles.h"

namespace {

using namespace testing_doubles;

TEST(RequestDump, OneRowOfIntAndStringDumpsWithoutSeparators) {
  FakeUnpacker request(OneRow({{"SleepMs", 'I', "1000"}, {"operator_no", 'S', "7"}}), false);
  EXPECT_EQ(DumpRequest(&request), "[SleepMs=1000][operator_no=7]");
}

TEST(RequestDump, EveryTypeLetterDatasetAndRowInOrderThenRewoundToTheStart) {
  // Lower-case f and s check that letter case does not matter, and X that an unknown type is left
  // out.
  FakeTable table = OneRow({{"d", 'D', "3.14159265"}, {"f", 'f', "0.5"}, {"c", 'C', "B"},
                            {"r", 'R', std::string("\x01\x02\x03", 3)}, {"x", 'X', "skipped"}, {"s", 's', ""}});
  table.datasets[0].rows.push_back({"2", "1e7", "Z", "", "y", "two"});
  table.datasets.push_back(OneRow({{"n", 'I', "-5"}}).datasets[0]);
  FakeUnpacker request(table, false);
  // Streams print six significant digits by default, so 3.14159265 becomes 3.14159 and 1e7 becomes
  // 1e+07.
  EXPECT_EQ(DumpRequest(&request),
            "[d=3.14159][f=0.5][c=B][r=二进制数据,数据长度:3][s=]"
            "[d=2][f=1e+07][c=Z][r=二进制数据,数据长度:0][s=two]"
            "[n=-5]");
  EXPECT_EQ(request.current_dataset(), 0);
  EXPECT_EQ(request.current_row(), 0);
}

TEST(RequestDump, NullOrEmptyRequestDumpsNothing) {
  EXPECT_EQ(DumpRequest(nullptr), "");
  FakeUnpacker empty(FakeTable{}, false);
  EXPECT_EQ(DumpRequest(&empty), "");
}

}  // namespace
