/*
 * Checks the request copy against fake packs: column types, widths, values and row order must
 * survive, and the source must end up rewound.
 */
#include "platform/msgkit/request_copy.h"

#include <gtest/gtest.h>

#include "testing/push_service_test_doubles.h"

namespace {

using namespace testing_doubles;

TEST(RequestCopy, EveryColumnAndRowOfTheFirstDatasetIsCopiedAndTheRequestRewound) {
  FakeTable source = OneRow({{"SleepMs", 'I', "1000"}, {"operator_no", 'S', "7"}, {"ratio", 'D', "0.25"},
                             {"side", 'C', "2"}, {"blob", 'R', std::string("a\0b", 3)}});
  // A width set by hand shows that the copy takes it from the source.
  source.datasets[0].columns[4].width = 512;
  source.datasets[0].rows.push_back({"600", "8", "1.5", "1", "zz"});
  FakeUnpacker request(source, false);
  // Starts the copy from the second row; without its own rewind it would miss the first.
  request.Next();

  auto* copy = new FakePacker();
  copy->AddRef();
  ASSERT_EQ(msgkit::CopyRequest(&request, copy), 0);
  EXPECT_TRUE(copy->ended());
  const FakeDataset& d = copy->table().first();
  ASSERT_EQ(d.columns.size(), 5u);
  EXPECT_EQ(d.columns[4].type, 'R');
  EXPECT_EQ(d.columns[4].width, 512);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0][0], "1000");
  EXPECT_EQ(d.rows[0][1], "7");
  EXPECT_EQ(d.rows[0][2], "0.25");
  EXPECT_EQ(d.rows[0][3], "2");
  // The zero byte inside shows that the length is used: copied as text, the cell would shrink to
  // "a".
  EXPECT_EQ(d.rows[0][4], std::string("a\0b", 3));
  EXPECT_EQ(d.rows[1][1], "8");
  EXPECT_EQ(request.current_row(), 0);
  copy->Release();
}

TEST(RequestCopy, NullOrEmptyRequestGivesAnEmptyPack) {
  auto* copy = new FakePacker();
  copy->AddRef();
  EXPECT_EQ(msgkit::CopyRequest(nullptr, copy), 0);
  FakeUnpacker empty(FakeTable{}, false);
  // A request without datasets takes the same early exit as a null one.
  EXPECT_EQ(msgkit::CopyRequest(&empty, copy), 0);
  EXPECT_TRUE(copy->ended());
  EXPECT_TRUE(copy->table().first().columns.empty());
  copy->Release();
}

}  // namespace
