#include "combination/arbitrage_combi_info.h"
#include "combination/combination_names.h"

#include "arbitrage/cost_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "combination/test_host.h"
#include "platform/pack/pack_service.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "runtime/host_services.h"

namespace {

// What the vantix double answers, and what it was asked.
struct FakeVantix {
  std::vector<unsigned char> reply;  // the packed board
  int result = 0;
  int return_code = 0;
  bool null_buffer = false;
  bool throws = false;
  // Counted before the fake throws, so a failing query counts too.
  int calls = 0;
  int init_calls = 0;
  IKnown* init_root = nullptr;
  std::optional<std::string> last_filter;  // nullopt: a null pointer was passed
};
// A global, because the registry calls the fakes through plain function pointers that carry no
// state.
FakeVantix g_vantix;

int FakeGetOptionInfo(const char* filter, void** buffer, int* length, int* return_code) {
  ++g_vantix.calls;
  if (g_vantix.throws) throw std::runtime_error("board unreadable");
  // The registry must hand over cleared outputs, so that a library which leaves them alone is not
  // mistaken for one that answered.
  EXPECT_EQ(*buffer, nullptr);
  EXPECT_EQ(*length, 0);
  EXPECT_EQ(*return_code, 0);
  g_vantix.last_filter = filter != nullptr ? std::optional<std::string>(filter) : std::nullopt;
  *buffer = g_vantix.null_buffer ? nullptr : g_vantix.reply.data();
  *length = static_cast<int>(g_vantix.reply.size());
  *return_code = g_vantix.return_code;
  // The outputs are filled even when this is non-zero, so a test with result 5 also shows that the
  // registry judges the result before it looks at the buffer.
  return g_vantix.result;
}

int FakeInit(IKnown* root) {
  ++g_vantix.init_calls;
  g_vantix.init_root = root;
  return 0;
}

// Its three switches decide which step of init() fails. The address of handle_ serves as the
// library handle, and Resolve checks that the same handle comes back.
class FakeLoader final : public LibraryLoader {
 public:
  bool loads = true;
  bool has_get_option_info = true;
  bool has_init = true;
  int* frees = nullptr;

  void* Load(const std::string& name) override {
    EXPECT_EQ(name, "vantix.dll");
    return loads ? &handle_ : nullptr;
  }
  void* Resolve(void* library, const char* symbol) override {
    EXPECT_EQ(library, &handle_);
    const std::string s = symbol;
    if (s == "GetOptionInfo" && has_get_option_info) return reinterpret_cast<void*>(&FakeGetOptionInfo);
    if (s == "init" && has_init) return reinterpret_cast<void*>(&FakeInit);
    // An unknown or switched-off symbol resolves to null, which init() reports as a missing entry.
    return nullptr;
  }
  void Free(void*) override {
    if (frees != nullptr) ++*frees;
  }

 private:
  int handle_ = 0;
};

std::vector<unsigned char> PackRows(const std::vector<vantix::BoardRow>& rows) {
  PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
  EXPECT_EQ(vantix::PackBoard(packer, rows), 0);
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  // The bytes are copied out before Release(), so the returned vector does not depend on the
  // packer's buffer.
  std::vector<unsigned char> bytes(data, data + packer->GetPackLen());
  packer->Release();
  return bytes;
}

std::vector<vantix::BoardRow> FixtureRows() {
  // The path is relative, so the tests have to run from the directory that holds testdata.
  vantix::BoardReadResult board = vantix::ReadBoard("testdata/small_board.csv", "");
  EXPECT_TRUE(board.ok) << board.error;
  return board.rows;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // Clears switches and counters left by an earlier test, then supplies the fixture board as the
    // default reply.
    g_vantix = FakeVantix{};
    g_vantix.reply = PackRows(FixtureRows());
    auto loader = std::make_unique<FakeLoader>();
    // The raw pointer is taken before the move, so tests can flip switches on a loader the
    // registry owns. It is valid as long as registry_ holds that registry.
    loader_ = loader.get();
    registry_ = std::make_unique<CArbitrageCombiInfo>(std::move(loader), &GetSktoptDeposit);
  }

  // Takes no lock; on a registry that could be rebuilt meanwhile the caller must hold one.
  size_t Contracts(const ContractIndex& index) {
    size_t n = 0;
    for (const auto& [key, months] : index)
      for (const auto& [month, strikes] : months) n += strikes.size();
    return n;
  }

  bool Empty() {
    // Locks by itself, so a test must not call this while it holds a registry lock: one thread may
    // not lock a std::shared_mutex twice.
    auto lock = registry_->ReadLock();
    for (CombinationFamily f : {CombinationFamily::kVertical, CombinationFamily::kButterfly,
                                CombinationFamily::kCondor, CombinationFamily::kDeviation,
                                CombinationFamily::kParity, CombinationFamily::kBox, CombinationFamily::kRolling})
      if (!registry_->list(f).empty()) return false;
    return registry_->call_index().empty() && registry_->put_index().empty();
  }

  // Declared first and so destroyed last: the registry is torn down while the host still exists.
  TestHost host_;
  FakeLoader* loader_ = nullptr;
  std::unique_ptr<CArbitrageCombiInfo> registry_;
};

// Counts on testdata/small_board.csv, worked by hand (ticks of 0.0001 for the gaps):
//  510050 March calls 2.25 2.30 2.35 2.40(x10265) 2.45 2.50: 6 deviation; verticals among the five
//    of multiplier 10000: 10; butterflies (2.25,2.30,2.35) (2.25,2.35,2.45): 2; condors
//    (2.25,2.30,2.45,2.50) (2.30,2.35,2.45,2.50): 2.
//  510050 March puts 2.25 2.30 2.35 2.40(x10265) 2.45(28th): 5 deviation, 6 verticals, butterflies
//    (2.25,2.30,2.35) (2.25,2.35,2.45): 2, condor (2.25,2.30,2.35,2.45) has gaps 0.05/0.10: 0.
//  510050 June calls 2.30 2.50: 2 deviation, 1 vertical; June put 2.30: 1 deviation.
//  510300 March call 3.00 (two rows, the later kept) and put 3.00: 1 + 1 deviation.
//  Rows of warrant_type "3" and "" are dropped.
//  Parity: March 2.25 2.30 2.35 2.40 (2.45's put expires on another day, 2.50 has none), June 2.30,
//    510300 3.00: 6. Boxes: pairs of the four March 510050 pairs: 6. Rolling: 2.30 March/June: 1.
//  Totals: deviation 6+2+1+5+1+1 = 16, vertical 10+1+6 = 17, butterfly 4, condor 2.
TEST_F(RegistryTest, LoadsTheFixtureBoard) {
  ASSERT_EQ(registry_->init(), 0);
  EXPECT_EQ(g_vantix.init_calls, 1);
  EXPECT_EQ(g_vantix.init_root, ProcessHostServices().root);
  EXPECT_FALSE(g_vantix.last_filter.has_value());  // empty filter: null pointer, never ""

  auto lock = registry_->ReadLock();
  // 6 March and 2 June calls of 510050 plus one of 510300 make 9. The puts are 5 + 1 + 1 = 7.
  EXPECT_EQ(Contracts(registry_->call_index()), 9u);
  EXPECT_EQ(Contracts(registry_->put_index()), 7u);
  // One entry for each contract: 9 calls + 7 puts = 16.
  EXPECT_EQ(registry_->deviation_list().size(), 16u);
  EXPECT_EQ(registry_->vertical_list().size(), 17u);
  EXPECT_EQ(registry_->butterfly_list().size(), 4u);
  EXPECT_EQ(registry_->condor_list().size(), 2u);
  EXPECT_EQ(registry_->parity_list().size(), 6u);
  EXPECT_EQ(registry_->box_list().size(), 3u);  // 2.25, 2.30, 2.35; the adjusted 2.40 pair boxes with none
  EXPECT_EQ(registry_->rolling_list().size(), 1u);

  // The later of two rows for one place wins; the deposit is recomputed from it:
  // S = 3.10 > K: 0.20 + max(0.12 x 3.10, 0.07 x 3.10) = 0.572 per unit, x 10000.
  const OptionContract& c = registry_->call_index().at("510300").at(209903).at(3.0);
  // The code of the later row, which shows that the whole contract was overwritten and not just
  // its price.
  EXPECT_EQ(c.stock_code, "10000052");
  EXPECT_DOUBLE_EQ(c.last_square_price, 0.20);
  EXPECT_NEAR(c.deposit, 5720.0, 1e-6);
  EXPECT_EQ(c.deposit_interest, 0.0);
  // Compared with 0 and not with a fixed number, because the days are counted from the clock at
  // load time. The expiry lies in 2099.
  EXPECT_GT(c.expiration_days, 0);
  EXPECT_EQ(c.vc_target_type, "02");
  EXPECT_EQ(c.market_no, "1");
  EXPECT_EQ(c.target_report_code, "510300");
  EXPECT_EQ(c.exercise_date, 20990327);
  EXPECT_EQ(c.multiplier_unit, 10000);
  EXPECT_EQ(FirstNameOf(registry_->rolling_list()[0]), "510050(2.30)<购3月(B),沽3月(S),购6月(S),沽6月(B)>");

  const auto debug = host_.LinesAt(0);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "[update]开始调用GetOptionInfo"), debug.end());
  const std::string finished = "[update]结束调用GetOptionInfo，返回数据包长度:" + std::to_string(g_vantix.reply.size());
  EXPECT_NE(std::find(debug.begin(), debug.end(), finished), debug.end());
  // Level 3 holds the error lines, 2 the warnings, 1 the info lines and 0 the debug lines.
  EXPECT_TRUE(host_.LinesAt(3).empty());
  // The adjusted 2.40 call pairs with none of its five standard neighbours (nor the 2.40 put with its
  // four), and the 2.40 pair with none of the three standard March pairs: one line for each family
  // that left something out.
  const auto info = host_.LinesAt(1);
  EXPECT_NE(std::find(info.begin(), info.end(), "[CArbitrageCombiInfo::update]垂直价差:合约单位不一致的候选组合9个未构建"),
            info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "[CArbitrageCombiInfo::update]箱式:合约单位不一致的候选组合3个未构建"),
            info.end());
  // A deviation entry stands on a single contract, so there are no two multipliers to differ and
  // no line may name that family.
  for (const std::string& line : info) EXPECT_EQ(line.find("偏离价格"), std::string::npos) << line;
}

TEST_F(RegistryTest, CodeFilterIsPassedAsText) {
  // Set before init(), whose first rebuild already uses it. The fake answers with the same board
  // whatever the filter, so the test covers what is passed and not what comes back.
  registry_->set_code_filter("510300");
  ASSERT_EQ(registry_->init(), 0);
  ASSERT_TRUE(g_vantix.last_filter.has_value());
  EXPECT_EQ(*g_vantix.last_filter, "510300");
  registry_->set_code_filter("");
  // Going back to an empty filter must bring back the null pointer, not an empty text.
  EXPECT_EQ(registry_->Rebuild(), 0);
  EXPECT_FALSE(g_vantix.last_filter.has_value());
}

TEST_F(RegistryTest, LibraryFailures) {
  struct Case {
    bool loads, has_get_option_info, has_init;
    const char* error;
  };
  // The second case lacks both entries and still expects the GetOptionInfo message, because init()
  // checks that entry first.
  const Case cases[] = {
      {false, true, true, "Load vantix.dll ERROR!"},
      {true, false, false, "Get OptionFunc ERROR!"},
      {true, false, true, "Get OptionFunc ERROR!"},
      {true, true, false, "Get init ERROR!"},
  };
  // One registry goes through the cases in turn. None of them reaches a load, so it stays empty
  // throughout.
  for (const Case& c : cases) {
    host_.ClearLines();
    g_vantix.calls = g_vantix.init_calls = 0;
    loader_->loads = c.loads;
    loader_->has_get_option_info = c.has_get_option_info;
    loader_->has_init = c.has_init;
    EXPECT_EQ(registry_->init(), -1) << c.error;
    EXPECT_EQ(host_.LinesAt(3), std::vector<std::string>{c.error});
    EXPECT_EQ(g_vantix.init_calls, 0) << c.error;
    // init() returns before Rebuild(), so the board must not have been asked for.
    EXPECT_EQ(g_vantix.calls, 0) << c.error;  // update not run
    EXPECT_TRUE(Empty());
  }
}

// A board that cannot be read at a rebuild leaves the last good registry in use, not an empty one.
TEST_F(RegistryTest, QueryFailuresKeepTheLastGoodRegistry) {
  struct Case {
    int result, return_code;
    bool null_buffer;
    int expected;
    const char* error;
  };
  // The library's own result 5 comes back unchanged, whereas a bad return code or a null buffer
  // turns into -1.
  const Case cases[] = {
      {5, 0, false, 5, "[CArbitrageCombiInfo::update]查询个股期权信息失败！"},
      {0, 7, false, -1, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=7"},
      {0, 0, true, -1, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=0"},
  };
  for (const Case& c : cases) {
    // Each pass starts with a good load, so there is a registry to keep when the next query fails.
    ASSERT_EQ(registry_->init(), 0);
    ASSERT_FALSE(Empty());
    host_.ClearLines();
    g_vantix.result = c.result;
    g_vantix.return_code = c.return_code;
    g_vantix.null_buffer = c.null_buffer;
    // Through init: update's line, then init's own.
    EXPECT_EQ(registry_->init(), c.expected) << c.error;
    EXPECT_EQ(host_.LinesAt(3),
              (std::vector<std::string>{c.error, "[CArbitrageCombiInfo::init]更新套利组合信息失败。"}));
    // The warning appears because the indexes still hold contracts; with an empty registry
    // update() would not write it.
    EXPECT_TRUE(host_.LinesAt(2) == std::vector<std::string>{
                                        "[CArbitrageCombiInfo::update]board not read: the last good registry stays in use"});
    {
      auto lock = registry_->ReadLock();
      EXPECT_EQ(registry_->vertical_list().size(), 17u);
      EXPECT_EQ(Contracts(registry_->call_index()), 9u);
    }
    // Back to good answers, or the init() at the top of the next pass would fail.
    g_vantix.result = g_vantix.return_code = 0;
    g_vantix.null_buffer = false;
  }
}

TEST_F(RegistryTest, MissingPackServiceLeavesTheRegistryUnchanged) {
  ASSERT_EQ(registry_->init(), 0);
  // Remembered so that the unchanged count below proves the library was not asked at all.
  const int calls = g_vantix.calls;
  host_.ClearLines();
  ProcessHostServices().pack_service = nullptr;
  EXPECT_EQ(registry_->Rebuild(), -1);
  EXPECT_EQ(host_.LinesAt(3), std::vector<std::string>{"[CArbitrageCombiInfo::update]g_lpZ6PackSvr为空"});
  EXPECT_EQ(g_vantix.calls, calls);
  auto lock = registry_->ReadLock();
  EXPECT_EQ(registry_->vertical_list().size(), 17u);
  EXPECT_EQ(Contracts(registry_->call_index()), 9u);
}

TEST_F(RegistryTest, EmptyAndMalformedReplies) {
  g_vantix.reply = PackRows({});
  // A well-formed pack without rows is a success: the result is 0 and the registry is empty.
  EXPECT_EQ(registry_->init(), 0);
  EXPECT_TRUE(Empty());
  EXPECT_TRUE(host_.LinesAt(3).empty());

  // Bytes that are no pack are an error, not an empty board.
  g_vantix.reply = {1, 2, 3, 4, 5};
  EXPECT_EQ(registry_->Rebuild(), -1);
  EXPECT_EQ(host_.LinesAt(3),
            std::vector<std::string>{"[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=0"});
  // Empty because the load before it was an empty board. The failed rebuild kept that state and
  // did not clear anything.
  EXPECT_TRUE(Empty());
}

TEST_F(RegistryTest, RowsOfOtherTypesAreDroppedAndMonthsGroupByYyyymm) {
  std::vector<vantix::BoardRow> rows(5);
  // Rows 1 and 2 carry the types to drop. Rows 0 and 3 fall in 202412 and row 4 in 202501, and
  // their strikes differ, so no row overwrites another.
  const char* types[] = {"1", "3", "", "1", "1"};
  const int dates[] = {20241225, 20241226, 20241227, 20241201, 20250122};
  const double strikes[] = {2.5, 2.6, 2.7, 2.8, 2.9};
  for (int i = 0; i < 5; ++i) {
    rows[i].stock_code = "C" + std::to_string(i);
    rows[i].market_no = "1";
    rows[i].target_inter_code = "510050";
    rows[i].target_report_code = "510050";
    rows[i].warrant_type = types[i];
    rows[i].vc_target_type = "01";
    rows[i].exercise_price = strikes[i];
    rows[i].exercise_date = dates[i];
    rows[i].multiplier_unit = 10000;
  }
  g_vantix.reply = PackRows(rows);
  ASSERT_EQ(registry_->init(), 0);
  auto lock = registry_->ReadLock();
  const auto& months = registry_->call_index().at("510050");
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months.begin()->first, 202412);  // December 2024 before January 2025
  EXPECT_EQ(months.at(202412).size(), 2u);   // the 25th and the 1st share one month map
  EXPECT_EQ(months.at(202501).size(), 1u);
  EXPECT_TRUE(registry_->put_index().empty());
  // One entry for each of the three calls kept.
  EXPECT_EQ(registry_->deviation_list().size(), 3u);
}

TEST_F(RegistryTest, ExceptionDuringARebuildKeepsTheLastGoodRegistry) {
  ASSERT_EQ(registry_->init(), 0);
  ASSERT_FALSE(Empty());
  host_.ClearLines();
  g_vantix.throws = true;
  // The exception leaves LoadContracts before update() reaches Clear(). update() catches it, logs
  // its text and returns -1.
  EXPECT_EQ(registry_->Rebuild(), -1);
  EXPECT_EQ(host_.LinesAt(3), std::vector<std::string>{"[CArbitrageCombiInfo::update]board unreadable"});
  EXPECT_FALSE(Empty());
  g_vantix.throws = false;
  // A failed rebuild leaves the entries bound, so the next one works without another init().
  EXPECT_EQ(registry_->Rebuild(), 0);
  EXPECT_FALSE(Empty());
}

TEST_F(RegistryTest, UpdateBeforeInitFailsCleanly) {
  // No entry is bound yet, so the load stops before a query is made.
  EXPECT_EQ(registry_->Rebuild(), -1);
  EXPECT_TRUE(Empty());
}

}  // namespace
