// libvantix.so loaded by name, answering packs built with our pack service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pack/pack_service.h"
#include "platform/vantix/board_csv.h"
#include "port/library.h"

namespace {

using InitFunc = int (*)(IKnown*);
using OptionFunc = int (*)(const char*, void**, int*, int*);

// Resolves the two exported functions by name, as a host would. The constructor checks nothing;
// SetUp asserts on the three members before a test body runs.
struct Vantix {
  Vantix() {
    lib = port::LoadLibrary("vantix.dll");
    init = reinterpret_cast<InitFunc>(port::GetProcAddress(lib, "init"));
    get = reinterpret_cast<OptionFunc>(port::GetProcAddress(lib, "GetOptionInfo"));
  }
  void* lib;
  InitFunc init;
  OptionFunc get;
};

// Stock codes of the reply, in order; fails the test when the call does not succeed.
std::vector<std::string> Codes(Vantix& v, const char* filter, UnpackerInterface** keep = nullptr) {
  // The -1 values show whether the call really wrote its results, since GetOptionInfo sets both on
  // success.
  void* buffer = nullptr;
  int length = -1, rc = -1;
  EXPECT_EQ(v.get(filter, &buffer, &length, &rc), 0);
  EXPECT_EQ(rc, 0);
  // EXPECT records a failure but does not stop, so the null cases must return here before the
  // unpacker is used.
  if (buffer == nullptr) return {};
  UnpackerInterface* u = arbi::pack::SharedPackService().GetUnPacker(buffer, length);
  EXPECT_NE(u, nullptr);
  if (u == nullptr) return {};
  std::vector<std::string> codes;
  for (; !u->IsEOF(); u->Next()) codes.push_back(u->GetStr("stock_code"));
  // With `keep` the unpacker is handed over, rewound to the first row because the loop ran it to
  // the end, and the caller must release it. Otherwise it is released here.
  if (keep != nullptr) {
    u->First();
    *keep = u;
  } else {
    u->Release();
  }
  return codes;
}

class VantixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library reads this variable on every call, and one test points it elsewhere, so it is
    // set anew for each test. The path is relative: the tests must run in the directory that holds
    // testdata.
    setenv("VANTIX_BOARD", "testdata/option-board.csv", 1);
    ASSERT_NE(v.lib, nullptr) << port::LastLoadErrorText();
    ASSERT_NE(v.init, nullptr);
    ASSERT_NE(v.get, nullptr);
  }
  Vantix v;
};

// Checks the row count, both ends of the order, the messages for malformed rows, and then one row
// field by field.
TEST_F(VantixTest, AnswersTheWholeBoardWithTheThirteenFields) {
  ASSERT_EQ(v.init(&arbi::pack::SharedPackService()), 0);
  // Capturing starts before the call because the board is read, and its rows reported, inside
  // GetOptionInfo.
  testing::internal::CaptureStderr();
  UnpackerInterface* u = nullptr;
  std::vector<std::string> codes = Codes(v, nullptr, &u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_EQ(codes.front(), "10007001");
  EXPECT_EQ(codes.back(), "90005005");
  // The two malformed rows are named with their lines and left out.
  EXPECT_NE(err.find("testdata/option-board.csv:10:"), std::string::npos) << err;
  EXPECT_NE(err.find("testdata/option-board.csv:14: row skipped: exercise_date"), std::string::npos) << err;
  ASSERT_NE(u, nullptr);
  // An adjusted contract, row 7.
  for (int i = 0; i < 6; ++i) u->Next();
  // Six steps from the first row lead to the seventh; this works because Codes rewound the
  // unpacker.
  EXPECT_STREQ(u->GetStr("stock_code"), "10007007");
  EXPECT_STREQ(u->GetStr("market_no"), "1");
  EXPECT_STREQ(u->GetStr("target_inter_code"), "510050");
  EXPECT_STREQ(u->GetStr("target_report_code"), "510050");
  EXPECT_STREQ(u->GetStr("warrant_type"), "1");
  EXPECT_STREQ(u->GetStr("vc_target_type"), "01");
  EXPECT_DOUBLE_EQ(u->GetDouble("exercise_price"), 2.629);
  EXPECT_DOUBLE_EQ(u->GetDouble("margin_ratio_param1"), 0.12);
  EXPECT_DOUBLE_EQ(u->GetDouble("margin_ratio_param2"), 0.07);
  EXPECT_DOUBLE_EQ(u->GetDouble("last_square_price"), 0.0998);
  EXPECT_DOUBLE_EQ(u->GetDouble("en_yesterday_close_price"), 2.701);
  EXPECT_EQ(u->GetInt("exercise_date"), 20270224);
  EXPECT_EQ(u->GetInt("multiplier_unit"), 10265);
  u->Release();
}

// The single codes split the board into 4 and 8 rows, and naming both gives all 12 despite the
// blanks. Trailing commas add nothing, and an unknown code is a successful reply with no rows.
TEST_F(VantixTest, FilterSelectsUnderlyings) {
  ASSERT_EQ(v.init(&arbi::pack::SharedPackService()), 0);
  // Each call reports the malformed rows again; capturing keeps those lines out of the test
  // output.
  testing::internal::CaptureStderr();
  struct Case {
    const char* filter;
    size_t rows;
  } cases[] = {{"", 12}, {"159919", 4}, {"510050", 8}, {" 510050 , 159919 ", 12}, {"510050,,", 8}, {"600000", 0}};
  for (const auto& c : cases) EXPECT_EQ(Codes(v, c.filter).size(), c.rows) << "filter '" << c.filter << "'";
  testing::internal::GetCapturedStderr();
}

TEST_F(VantixTest, MissingBoardOrNoPackServiceAnswersAReturnCode) {
  // Both start with values that are not the cleared ones, so the checks below prove that a failing
  // call resets them.
  void* buffer = reinterpret_cast<void*>(1);
  int length = 7, rc = 0;
  // Before init.
  testing::internal::CaptureStderr();
  // The library keeps the pack service in a global, so this answer depends on no init having
  // succeeded before in the loaded library. The result is 0 all the same: the failure is told
  // through `rc`.
  EXPECT_EQ(v.get(nullptr, &buffer, &length, &rc), 0);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 0);
  // A root without the service and an exception inside init both come back as -1.
  EXPECT_NE(v.init(nullptr), 0);

  ASSERT_EQ(v.init(&arbi::pack::SharedPackService()), 0);
  // Takes effect without another init, since the path is looked up on each call.
  setenv("VANTIX_BOARD", "testdata/no-such-board.csv", 1);
  EXPECT_EQ(v.get(nullptr, &buffer, &length, &rc), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(rc, 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_NE(err.find("no-such-board.csv"), std::string::npos) << err;
  // A null out-argument is refused before anything is written, and this is the case told by the
  // result instead of `rc`.
  EXPECT_EQ(v.get(nullptr, nullptr, &length, &rc), -1);
}

// Uses this source file as a readable file that is no board: its first line is taken as the header
// and holds none of the field names.
TEST(VantixBoard, HeaderWithoutAFieldIsRefused) {
  vantix::BoardReadResult r = vantix::ReadBoard("testdata/../vantix_test.cpp", "");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("header lacks field"), std::string::npos) << r.error;
}

// Rows that would make phantom contracts are refused at the edge, each named with file and line.
TEST(VantixBoard, BadRowsAreSkippedWithFileAndLineAndTheFirstOfADuplicateIsKept) {
  testing::internal::CaptureStderr();
  vantix::BoardReadResult r = vantix::ReadBoard("testdata/board_bad_rows.csv", "");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].stock_code, "10007001");
  EXPECT_DOUBLE_EQ(r.rows[0].last_square_price, 0.1215);  // the first row of the duplicate
  EXPECT_EQ(r.rows[1].market_no, "2");                     // the same code in another market is another contract
  EXPECT_EQ(r.skipped, 6);
  const char* const expected[] = {
      "board_bad_rows.csv:3: row skipped: duplicate contract code 10007001 of market 1 (line 2 kept)",
      "board_bad_rows.csv:4: row skipped: exercise_price must be a finite number, 0 or more",
      "board_bad_rows.csv:5: row skipped: margin_ratio_param1 must be a finite number, 0 or more",
      "board_bad_rows.csv:6: row skipped: last_square_price must be a finite number, 0 or more",
      "board_bad_rows.csv:7: row skipped: multiplier_unit must be above 0",
      "board_bad_rows.csv:8: row skipped: multiplier_unit must be above 0",
  };
  for (const char* line : expected) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

}  // namespace
