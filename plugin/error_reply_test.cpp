/*
 * Checks that the error replies discard a half-built pack and leave one dataset of two columns and
 * one row. The first test runs a table of cases against the fake packer, the second passes a null
 * packer, and the third goes through the 9701 handler with a monitor that fails.
 */
#include "plugin/error_reply.h"

#include <gtest/gtest.h>

#include <functional>

#include "arbitrage/scan_cache.h"
#include "combination/arbitrage_combi_info.h"
#include "plugin/handlers.h"
#include "runtime/quote_source.h"
#include "testing/push_service_test_doubles.h"

namespace {

using namespace testing_doubles;

// One call to a reply function with the column names and cell values it must leave; `pack` hides
// the differing parameter lists behind one signature.
struct ReplyCase {
  const char* label;
  std::function<void(PackerInterface*)> pack;
  const char* code_column;
  const char* text_column;
  const char* code;
  const char* text;
};

// Expected texts are GBK in this binary, like the replies.
TEST(ErrorReply, EachFunctionRestartsThePackWithTwoColumnsAndOneRow) {
  // The 2804 replies use other column names than the rest. A null or empty text gets the default
  // message in the parse reply, whereas the evaluation reply passes an empty text through
  // unchanged.
  const std::vector<ReplyCase> cases = {
      {"9701", PackArbitrageErrorReply, "error_no", "error_info", "-1000", "解传入报文失败"},
      {"2803", PackCloseMonitorErrorReply, "error_no", "error_info", "-1000", "解传入报文失败"},
      {"2804 parse, no text", [](PackerInterface* p) { PackCustomMonitorParseErrorReply(p, nullptr); }, "error_code",
       "error_msg", "-1000", "解传入报文失败"},
      {"2804 parse, empty text", [](PackerInterface* p) { PackCustomMonitorParseErrorReply(p, ""); }, "error_code",
       "error_msg", "-1000", "解传入报文失败"},
      {"2804 parse, text", [](PackerInterface* p) { PackCustomMonitorParseErrorReply(p, "operator_no missing"); },
       "error_code", "error_msg", "-1000", "operator_no missing"},
      {"2804 evaluation", [](PackerInterface* p) { PackCustomMonitorEvalErrorReply(p, -942, "ORA-00942"); },
       "error_code", "error_msg", "-942", "ORA-00942"},
      {"2804 evaluation, empty text", [](PackerInterface* p) { PackCustomMonitorEvalErrorReply(p, -1, ""); },
       "error_code", "error_msg", "-1", ""},
      {"2802", PackYieldCalReply, "error_no", "error_info", "-1", "收益计算服务还没实现...敬请期待!"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto* packer = new FakePacker();
    packer->AddRef();
    packer->BeginPack();
    packer->AddField("partial", 'S', 255, 4);  // what a failed monitor had packed
    // Once a value is in, AddField is refused with -1, so a reply function that skipped BeginPack
    // could not define its own columns.
    packer->AddStr("left over");
    c.pack(packer);
    const FakeDataset& d = packer->table().first();
    ASSERT_EQ(d.columns.size(), 2u);
    EXPECT_EQ(d.columns[0].name, c.code_column);
    EXPECT_EQ(d.columns[0].type, 'I');
    EXPECT_EQ(d.columns[1].name, c.text_column);
    EXPECT_EQ(d.columns[1].type, 'S');
    EXPECT_EQ(d.columns[1].width, 255);
    EXPECT_EQ(d.columns[1].scale, 4);
    ASSERT_EQ(d.rows.size(), 1u);
    // The fake keeps cells as text, so the int -942 is compared as "-942".
    EXPECT_EQ(d.rows[0][0], c.code);
    EXPECT_EQ(d.rows[0][1], c.text);
    packer->Release();
  }
}

// Has no expectations: it passes when the calls return without using the null pointer.
TEST(ErrorReply, NullPackerIsLeftAlone) {
  PackArbitrageErrorReply(nullptr);
  PackCustomMonitorParseErrorReply(nullptr, "x");
  PackYieldCalReply(nullptr);
}

TEST(ArbitrageMonitorHandler, AFailingMonitorLeavesOnlyTheErrorReply) {
  // The monitor fails on a request without any field it needs, before it reads board or quotes.
  struct NoQuotes final : QuoteSource {
    bool ReadQuote(const char*, const char*, QuoteSnapshot*) override { return false; }
  } quotes;
  CArbitrageCombiInfo registry;
  ScanCache scans(registry, quotes);
  FakeCallContext context;
  FakeUnpacker request(OneRow({{"SleepMs", 'I', "500"}}), false);
  auto* packer = new FakePacker();
  packer->AddRef();
  packer->BeginPack();
  EXPECT_NE(ArbitrageMonitorHandler(scans, &context, &request, packer), 0);
  const FakeDataset& d = packer->table().first();
  ASSERT_EQ(d.columns.size(), 2u);
  EXPECT_EQ(d.columns[0].name, "error_no");
  EXPECT_EQ(packer->table().Cell(0, "error_no"), "-1000");
  // Without a packer the failure still shows in the result.
  EXPECT_NE(ArbitrageMonitorHandler(scans, &context, &request, nullptr), 0);
  packer->Release();
}

}  // namespace
