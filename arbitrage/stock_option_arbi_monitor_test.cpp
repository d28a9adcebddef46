#include "arbitrage/stock_option_arbi_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "testing/monitor_test_support.h"
#include "port/clock.h"
#include "port/worker_pool.h"
#include "runtime/qz_log.h"

using namespace monitor_test;
using scan_test::Quote;

namespace {

// Two calls 2.5 / 2.6 whose quotes break the vertical upper bound (B1 - A2 = 0.11), and a butterfly
// body so that strategy "2" has work as well.
std::vector<vantix::BoardRow> SmallBoard() {
  return {Row("C25", "1", 2.5), Row("C26", "1", 2.6), Row("C27", "1", 2.7), Row("P25", "2", 2.5)};
}

void QuoteSmallBoard(scan_test::FakeQuotes& q) {
  q.Set("C25", Quote(0.20, 0.21, 7, 8));
  q.Set("C26", Quote(0.08, 0.09, 6, 5));
  q.Set("C27", Quote(0.02, 0.03, 6, 5));
  q.Set("P25", Quote(0.02, 0.03, 6, 5));
  q.Set("510050", Quote(2.49, 2.50, 100000, 100000));
}

struct Row_ {
  std::string name;
  char type;
  double low, high;
  int open_amount;
  int arbi_type;
};

std::vector<Row_> Rows(UnpackerInterface* reply) {
  std::vector<Row_> rows;
  for (reply->First(); !reply->IsEOF(); reply->Next()) {
    rows.push_back(Row_{reply->GetStr("invest_plan_name"), reply->GetStr("invest_plan_type")[0],
                        reply->GetDouble("low_yield"), reply->GetDouble("high_yield"), reply->GetInt("open_amount"),
                        reply->GetInt("arbi_type")});
  }
  return rows;
}

struct ErrorCase {
  const char* field;
  const char* value;  // "<absent>" drops the field
  const char* message;
};

class RequestErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RequestErrors, FailWithTheirMessage) {
  const ErrorCase& c = GetParam();
  MonitorFixture f(SmallBoard());
  EXPECT_EQ(f.Run(Request({{c.field, c.value}})), -1);
  EXPECT_TRUE(f.host.Logged(3, std::string("[CStockOptionArbiMonitor::arbitrageMonitor]") + c.message)) << c.field
                                                                                                         << "=" << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestErrors,
    ::testing::Values(ErrorCase{"price_type", "<absent>", "未解析到计算价格类型。"},
                      ErrorCase{"price_type", "-1", "计算价格类型的参数值不正确。"},
                      ErrorCase{"price_type", "6", "计算价格类型的参数值不正确。"},
                      ErrorCase{"price_type", "99999999999", "计算价格类型的参数值不正确。"},
                      ErrorCase{"price_type", "4294967297", "计算价格类型的参数值不正确。"},
                      ErrorCase{"amount_type", "<absent>", "未解析到份数统计类型。"},
                      ErrorCase{"amount_type", "6", "份数统计类型的参数值不正确。"},
                      ErrorCase{"show_amount", "<absent>", "未解析到显示行数。"},
                      ErrorCase{"show_amount", "2147483648", "显示行数的参数值不正确。"},
                      ErrorCase{"invest_plan_type", "<absent>", "未解析到方案类别。"},
                      ErrorCase{"deposit_rule", "2", "保证金计算规则的参数值不正确。"},
                      ErrorCase{"deposit_rule", "-1", "保证金计算规则的参数值不正确。"}));

TEST(ArbitrageMonitorTest, NoReplyAndNoRecords) {
  MonitorFixture f(SmallBoard());
  CStockOptionArbiMonitor monitor(&f.registry(), &f.quotes);
  EXPECT_EQ(monitor.arbitrageMonitor(nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(f.host.Logged(3, "[CStockOptionArbiMonitor::arbitrageMonitor]输出包地址为空。"));
  EXPECT_EQ(f.Run({}), -1);
  EXPECT_TRUE(f.host.Logged(3, "[CStockOptionArbiMonitor::arbitrageMonitor]没有输入记录。"));
}

TEST(ArbitrageMonitorTest, BadTextsNeverCrash) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  std::string separators(10000, '|');
  std::string commas(10000, ',');
  std::string filter(100 * 1024, 'x');
  EXPECT_EQ(f.Run(Request({{"price_type", "x9"}})), 0);  // converts to 0
  EXPECT_EQ(f.Run(Request({{"opkt_fee_rate", separators}, {"stock_fee_rate", commas + separators},
                           {"future_fee_rate", "\xff\xfe garbage|1e999|nan"}})),
            0);
  EXPECT_EQ(f.Run(Request({{"invest_plan_type", commas}})), 0);
  EXPECT_EQ(f.Run(Request({{"code_filter", filter}})), 0);
  EXPECT_EQ(f.registry().code_filter(), "");  // a request's filter never reaches the registry
}

TEST(ArbitrageMonitorTest, ReplyRowsAndStockDetail) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request({{"invest_plan_type", "1"}})), 0);
  UnpackerInterface* reply = f.reply();
  const char* columns[] = {"invest_plan_name", "invest_plan_type", "low_yield",        "high_yield",  "open_amount",
                           "deposit_Interest", "deposit_value",    "total_fee",        "total_cost",  "low_yield_ratio",
                           "heigh_yield_ratio", "stock_detail",    "arbi_type",        "days_to_expiry", "capital",
                           "annual_yield_ratio"};
  const char types[] = {'S', 'C', 'D', 'D', 'I', 'D', 'D', 'D', 'D', 'D', 'D', 'R', 'I', 'I', 'D', 'D'};
  ASSERT_GE(reply->GetColCount(), 16);  // columns appended later stand after these
  for (int i = 0; i < 16; ++i) {
    EXPECT_STREQ(reply->GetColName(i), columns[i]);
    EXPECT_EQ(reply->GetColType(i), types[i]);
  }
  auto rows = Rows(reply);
  ASSERT_EQ(rows.size(), 1u);  // C25/C26 only
  reply->First();
  EXPECT_EQ(rows[0].name, "510050购3月<2.50(S)2.60(B)>");
  const double fee = reply->GetDouble("total_fee");
  const double interest = reply->GetDouble("deposit_Interest");
  const double deposit = reply->GetDouble("deposit_value");
  EXPECT_NEAR(fee, 4.6, 1e-9);
  EXPECT_GT(interest, 0.0);
  EXPECT_GT(deposit, 0.0);
  EXPECT_NEAR(rows[0].high, 1100 - interest - fee, 1e-6);
  EXPECT_NEAR(rows[0].low, 100 - interest - fee, 1e-6);
  const double cost = reply->GetDouble("total_cost");
  EXPECT_NEAR(cost, 900 + fee + deposit, 1e-6);
  EXPECT_NEAR(reply->GetDouble("low_yield_ratio"), rows[0].low / cost, 1e-9);
  EXPECT_EQ(rows[0].open_amount, 5);
  EXPECT_EQ(rows[0].arbi_type, 1);
  // Sell C25 at 0.20 (deposit), buy C26 at 0.09: capital = the premium paid 900 + the deposit; the
  // low yield after interest and fee over it, for a year.
  const int days = CalcExpirationDays(20990327);
  EXPECT_EQ(reply->GetInt("days_to_expiry"), days);
  EXPECT_NEAR(reply->GetDouble("capital"), 900 + deposit, 1e-6);
  EXPECT_NEAR(reply->GetDouble("annual_yield_ratio"), rows[0].low / (900 + deposit) * 365 / days, 1e-9);

  int length = 0;
  const void* raw = reply->GetRaw("stock_detail", &length);
  ASSERT_NE(raw, nullptr);
  UnpackerInterface* detail = f.host.PackService()->GetUnPacker(raw, length);
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(detail->GetRowCount(), 2);
  EXPECT_STREQ(detail->GetStr("stock_code"), "C25");
  EXPECT_EQ(detail->GetCharByIndex(2), '2');
  EXPECT_EQ(detail->GetInt("entrust_unit"), 1);
  EXPECT_DOUBLE_EQ(detail->GetDouble("entrust_price"), 0.20);
  EXPECT_EQ(detail->GetInt("exercise_date"), 20990327);
  EXPECT_GT(detail->GetInt("expiration_days"), 0);
  detail->Next();
  EXPECT_STREQ(detail->GetStr("stock_code"), "C26");
  EXPECT_EQ(detail->GetCharByIndex(2), '1');
  detail->Release();
}

TEST(ArbitrageMonitorTest, PlanTypesSelectScanners) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  // Everything the small board offers: a vertical row, deviation rows for the calls ...
  ASSERT_EQ(f.Run(Request()), 0);
  auto all = Rows(f.reply());
  bool other = false;
  for (auto& r : all) other = other || r.type != '1';
  ASSERT_TRUE(other);
  // ... but "1, 2" starts only the vertical scanner (" 2" matches nothing).
  ASSERT_EQ(f.Run(Request({{"invest_plan_type", "1, 2"}})), 0);
  auto rows = Rows(f.reply());
  ASSERT_FALSE(rows.empty());
  for (auto& r : rows) EXPECT_EQ(r.type, '1');
  for (const char* none : {"4", "", "1 ", ",,"}) {
    ASSERT_EQ(f.Run(Request({{"invest_plan_type", none}})), 0);
    EXPECT_TRUE(Rows(f.reply()).empty()) << none;
  }
  for (const char* show : {"0", "-3"}) {
    ASSERT_EQ(f.Run(Request({{"show_amount", show}})), 0);
    EXPECT_TRUE(Rows(f.reply()).empty()) << show;
  }
}

// Every pair of equal quotes breaks the non-strict vertical lower bound: 45 verticals, 45 rows.
std::vector<vantix::BoardRow> TenCalls() {
  std::vector<vantix::BoardRow> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(Row("C" + std::to_string(i), "1", 2.0 + 0.1 * i));
  return rows;
}

TEST(ArbitrageMonitorTest, ShowAmountPerStrategyInWalkOrder) {
  MonitorFixture f(TenCalls());
  for (int i = 0; i < 10; ++i) f.quotes.Set("C" + std::to_string(i), Quote(0.5, 0.5, 10 + i, 10 + i));
  f.quotes.Set("510050", Quote(0.1, 0.1));  // every call dearer than the stock: deviation rows
  ASSERT_EQ(f.Run(Request({{"show_amount", "2"}, {"invest_plan_type", "1,5"}})), 0);
  auto rows = Rows(f.reply());
  int vertical = 0, deviation = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    vertical += rows[i].type == '1';
    deviation += rows[i].type == '5';
  }
  EXPECT_EQ(vertical, 2);
  EXPECT_EQ(deviation, 2);
  EXPECT_EQ(rows.size(), 4u);
}

// Calls 2.5, 2.6, 2.7: selling 2.5 and buying 2.6 locks in 1000 but fills 2 units; selling 2.5 and
// buying 2.7 locks in 700 and fills 3.
TEST(ArbitrageMonitorTest, MinOpenAmountHidesRowsWithoutTakingTheirPlaces) {
  MonitorFixture f({Row("C25", "1", 2.5), Row("C26", "1", 2.6), Row("C27", "1", 2.7)});
  f.quotes.Set("C25", Quote(0.30, 0.31, 3, 50));
  f.quotes.Set("C26", Quote(0.09, 0.10, 50, 2));
  f.quotes.Set("C27", Quote(0.02, 0.03, 50, 50));
  struct {
    const char* min_open_amount;  // "<absent>": today's answer
    const char* shown;            // the one row of show_amount 1, or "" for none
  } cases[] = {{"<absent>", "510050购3月<2.50(S)2.60(B)>"},
               {"0", "510050购3月<2.50(S)2.60(B)>"},
               {"3", "510050购3月<2.50(S)2.70(B)>"},
               {"4", ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(f.Run(Request({{"invest_plan_type", "1"}, {"show_amount", "1"}, {"min_open_amount", c.min_open_amount}})),
              0);
    auto rows = Rows(f.reply());
    if (c.shown[0] == '\0') {
      EXPECT_TRUE(rows.empty()) << c.min_open_amount;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.min_open_amount;
    EXPECT_EQ(rows[0].name, c.shown) << c.min_open_amount;
  }
}

// deposit_rule 1 through the request: the bear call spread's margin is its width, and the packed
// yields, ratios and capital follow it.
TEST(ArbitrageMonitorTest, DepositRuleOneReachesTheReply) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request({{"invest_plan_type", "1"}, {"deposit_rule", "1"}})), 0);
  UnpackerInterface* reply = f.reply();
  ASSERT_EQ(reply->GetRowCount(), 1);
  reply->First();
  const double deposit = reply->GetDouble("deposit_value");
  const double interest = reply->GetDouble("deposit_Interest");
  const double fee = reply->GetDouble("total_fee");
  const int days = CalcExpirationDays(20990327);
  EXPECT_NEAR(deposit, 0.1 * 10000, 1e-6);  // (2.6 - 2.5) x 10000
  EXPECT_NEAR(interest, CalcDepositInterest(1000.0, days, 0.03), 1e-6);
  EXPECT_NEAR(reply->GetDouble("low_yield"), 100 - interest - fee, 1e-6);
  EXPECT_NEAR(reply->GetDouble("total_cost"), 900 + fee + 1000, 1e-6);
  EXPECT_NEAR(reply->GetDouble("capital"), 900 + 1000, 1e-6);
}

TEST(ArbitrageMonitorTest, ACodeFilterNeedsNoRebuildAndItsChangeIsLoggedOnce) {
  MonitorFixture f(SmallBoard());
  const std::string changed = "[arbitrageMonitor]代码过滤字段有变化，重新构建方案：";
  ArbitrageSubscription subscription;
  auto run = [&](std::map<std::string, std::string> fields) {
    auto bytes = arbi::pack::BuildRequestBytes(Request(std::move(fields)));
    UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* reply = f.host.PackService()->GetPacker(2);
    CStockOptionArbiMonitor monitor(&f.registry(), &f.quotes);
    EXPECT_EQ(monitor.arbitrageMonitor(nullptr, request, reply, &subscription), 0);
    request->Release();
    reply->Release();
  };
  auto count = [&](const std::string& line) {
    const auto info = f.host.LinesAt(1);
    return std::count(info.begin(), info.end(), line);
  };
  run({{"code_filter", "510050"}});
  run({{"code_filter", "510050"}});
  run({});
  EXPECT_EQ(count(changed + "510050"), 1);
  run({{"code_filter", "510300"}});
  EXPECT_EQ(count(changed + "510300"), 1);
  EXPECT_EQ(g_option_info_calls.load(), 0);  // no filter rebuilds the registry
  EXPECT_EQ(f.registry().code_filter(), "");
}

// Calls 2.5 / 2.6 of 510050 and of 510300, both breaking the vertical upper bound.
std::vector<vantix::BoardRow> TwoUnderlyingBoard() {
  return {Row("A25", "1", 2.5), Row("A26", "1", 2.6), Row("B25", "1", 2.5, 20990327, "510300"),
          Row("B26", "1", 2.6, 20990327, "510300")};
}

// The underlyings of the rows of one request run on a monitor of its own.
std::set<std::string> UnderlyingsShown(MonitorFixture& f, const std::vector<arbi::pack::RequestField>& fields) {
  auto bytes = arbi::pack::BuildRequestBytes(fields);
  UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
  PackerInterface* packer = f.host.PackService()->GetPacker(2);
  std::set<std::string> shown;
  {
    CStockOptionArbiMonitor monitor(&f.registry(), &f.quotes);
    ArbitrageSubscription subscription;
    if (monitor.arbitrageMonitor(nullptr, request, packer, &subscription) == 0) {
      packer->EndPack();
      UnpackerInterface* reply = packer->UnPack();
      for (reply->First(); !reply->IsEOF(); reply->Next()) shown.insert(std::string(reply->GetStr("invest_plan_name"), 6));
    }
  }
  request->Release();
  packer->Release();
  return shown;
}

TEST(ArbitrageMonitorTest, EachRequestSeesItsOwnUnderlyingsAlsoWhileAnotherRuns) {
  MonitorFixture f(TwoUnderlyingBoard());
  for (const char* code : {"A25", "B25"}) f.quotes.Set(code, Quote(0.20, 0.21, 7, 8));
  for (const char* code : {"A26", "B26"}) f.quotes.Set(code, Quote(0.08, 0.09, 6, 5));
  const auto filtered = Request({{"invest_plan_type", "1"}, {"code_filter", " 510300 ,"}});
  const auto everything = Request({{"invest_plan_type", "1"}});
  const std::set<std::string> both = {"510050", "510300"};
  const std::set<std::string> only = {"510300"};
  ASSERT_EQ(UnderlyingsShown(f, everything), both);
  ASSERT_EQ(UnderlyingsShown(f, filtered), only);
  ASSERT_EQ(UnderlyingsShown(f, everything), both);  // the filter left nothing behind

  std::atomic<int> wrong{0};
  auto subscriber = [&](const std::vector<arbi::pack::RequestField>& fields, const std::set<std::string>& expected) {
    for (int cycle = 0; cycle < 30; ++cycle) {
      if (UnderlyingsShown(f, fields) != expected) ++wrong;
    }
  };
  std::thread a(subscriber, filtered, only);
  std::thread b(subscriber, everything, both);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g_option_info_calls.load(), 0);
}

// Rows of one reply by strategy code, in reply order, with everything a row shows but its legs.
std::map<char, std::vector<std::string>> RowsByStrategy(UnpackerInterface* reply) {
  std::map<char, std::vector<std::string>> out;
  for (reply->First(); !reply->IsEOF(); reply->Next()) {
    char line[512];
    std::snprintf(line, sizeof line, "%s|%.6f|%.6f|%d|%.6f|%.6f|%.6f|%d", reply->GetStr("invest_plan_name"),
                  reply->GetDouble("low_yield"), reply->GetDouble("high_yield"), reply->GetInt("open_amount"),
                  reply->GetDouble("total_fee"), reply->GetDouble("total_cost"), reply->GetDouble("deposit_Interest"),
                  reply->GetInt("arbi_type"));
    out[reply->GetStr("invest_plan_type")[0]].push_back(line);
  }
  return out;
}

TEST(ArbitrageMonitorTest, FewRowsAreTheLeadingRowsOfEachStrategy) {
  // Equal quotes: every vertical breaks its lower bound with low yield 0 and a high yield by its
  // strike gap, so places tie on both yields and a later one can win by its open amount; every call
  // is dearer than the stock.
  MonitorFixture f(TenCalls());
  for (int i = 0; i < 10; ++i) f.quotes.Set("C" + std::to_string(i), Quote(0.5, 0.5, 10 + i, 10 + i));
  f.quotes.Set("510050", Quote(0.1, 0.1));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  ASSERT_EQ(f.Run(Request({{"show_amount", "1000"}})), 0);
  auto all = RowsByStrategy(f.reply());
  ASSERT_GT(all['1'].size(), 10u);
  ASSERT_GT(all['5'].size(), 5u);
  // With Debug lines off too, where the scanners may leave out what cannot be shown.
  for (int debug_level : {0, 1}) {
    log->SetLevelForTest(debug_level);
    for (const char* show : {"1", "2", "3", "7"}) {
      ASSERT_EQ(f.Run(Request({{"show_amount", show}})), 0);
      auto few = RowsByStrategy(f.reply());
      const size_t n = static_cast<size_t>(std::atoi(show));
      for (auto& [code, rows] : all) {
        std::vector<std::string> leading(rows.begin(), rows.begin() + std::min(n, rows.size()));
        EXPECT_EQ(few[code], leading) << code << " show_amount " << show << " level " << debug_level;
      }
    }
  }
  log->SetLevelForTest(level);
}

void SlowVertical(char strategy) {
  if (strategy == '1') port::SleepMs(5);
}

TEST(ArbitrageMonitorTest, OverrunningScannerIsStoppedAndWhatItFoundIsPacked) {
  MonitorFixture f(TenCalls());
  for (int i = 0; i < 10; ++i) f.quotes.Set("C" + std::to_string(i), Quote(0.5, 0.5));
  SetScanHookForTest(&SlowVertical);
  int rc = f.Run(Request({{"show_amount", "100"}, {"invest_plan_type", "1"}}), 40);
  SetScanHookForTest(nullptr);
  ASSERT_EQ(rc, 0);
  auto rows = Rows(f.reply());
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LT(rows.size(), 45u);  // stopped before the end of its 45 combinations
  EXPECT_TRUE(f.host.Logged(2, "[CStockOptionArbiMonitor::arbitrageMonitor]方案1遍历超时，已停止"));
  // The log writer and the store are free again: another request runs normally.
  ASSERT_EQ(f.Run(Request({{"show_amount", "100"}, {"invest_plan_type", "1"}})), 0);
  EXPECT_EQ(Rows(f.reply()).size(), 45u);
}

// Every thread of the scan pool held by other work until released.
class BusyScanPool {
 public:
  BusyScanPool() {
    port::WorkerPool& pool = port::ScanPool();
    pool.Start();
    for (int i = 0; i < pool.thread_count(); ++i) {
      blockers_.push_back(pool.Submit([this] {
        ++holding_;
        while (!release_.load()) std::this_thread::yield();
      }));
    }
    while (holding_.load() < static_cast<int>(blockers_.size())) std::this_thread::yield();
  }
  ~BusyScanPool() {
    release_ = true;
    for (auto& job : blockers_) job->Wait();
  }

 private:
  std::atomic<bool> release_{false};
  std::atomic<int> holding_{0};
  std::vector<port::WorkerPool::JobPtr> blockers_;
};

// The request thread scans too: with every pool thread busy elsewhere, a request still gets all
// seven strategies scanned at once, the same reply as with the pool free.
TEST(ArbitrageMonitorTest, WithEveryPoolThreadBusyTheRequestThreadScansEveryStrategy) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request()), 0);
  const std::string free_pool = f.reply_bytes();
  {
    BusyScanPool busy;
    ASSERT_EQ(f.Run(Request(), 60000), 0);
    EXPECT_EQ(f.reply_bytes(), free_pool);
    EXPECT_FALSE(f.host.Logged(2, "[CStockOptionArbiMonitor::arbitrageMonitor]方案1遍历超时，已停止"));
  }
}

// A scanner that the request thread runs itself is held to its wait as well: stopped, logged, and
// what it found by then is packed.
TEST(ArbitrageMonitorTest, AScannerOnTheRequestThreadIsStoppedAtItsWaitToo) {
  MonitorFixture f(TenCalls());
  for (int i = 0; i < 10; ++i) f.quotes.Set("C" + std::to_string(i), Quote(0.5, 0.5));
  int rc = 0;
  {
    BusyScanPool busy;  // no pool thread can take it
    SetScanHookForTest(&SlowVertical);
    rc = f.Run(Request({{"show_amount", "100"}, {"invest_plan_type", "1"}}), 40);
    SetScanHookForTest(nullptr);
  }
  ASSERT_EQ(rc, 0);
  auto rows = Rows(f.reply());
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LT(rows.size(), 45u);
  EXPECT_TRUE(f.host.Logged(2, "[CStockOptionArbiMonitor::arbitrageMonitor]方案1遍历超时，已停止"));
}

// Holds a scanner at its first combination until the driver has logged that its wait ran out.
TestHost* g_overrun_host = nullptr;
const std::string kOverrunPrefix = "[CStockOptionArbiMonitor::arbitrageMonitor]方案";
void HoldUntilTimedOut(char strategy) {
  const std::string line = kOverrunPrefix + strategy + "遍历超时，已停止";
  for (int i = 0; i < 5000 && !g_overrun_host->Logged(2, line); ++i) port::SleepMs(1);
}

TEST(ArbitrageMonitorTest, OverrunScannersAreAwaitedInTheirOrder) {
  // Calls and puts at four strikes in two months: every strategy has combinations.
  std::vector<vantix::BoardRow> rows;
  for (int i = 0; i < 4; ++i) {
    for (int date : {20990327, 20990626}) {
      const std::string tail = std::to_string(i) + "_" + std::to_string(date);
      rows.push_back(Row("C" + tail, "1", 2.0 + 0.1 * i, date));
      rows.push_back(Row("P" + tail, "2", 2.0 + 0.1 * i, date));
    }
  }
  MonitorFixture f(rows);
  g_overrun_host = &f.host;
  SetScanHookForTest(&HoldUntilTimedOut);
  const int rc = f.Run(Request(), 40);
  SetScanHookForTest(nullptr);
  ASSERT_EQ(rc, 0);
  std::string order;
  for (const std::string& line : f.host.LinesAt(2)) {
    if (line.rfind(kOverrunPrefix, 0) == 0) order += line[kOverrunPrefix.size()];
  }
  EXPECT_EQ(order, "1235687");
}

TEST(ArbitrageMonitorTest, DebugLinesOfTheVerticalScanner) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request({{"invest_plan_type", "1"}})), 0);
  auto debug = f.host.LinesAt(0);
  auto has = [&](const std::string& line) {
    for (auto& l : debug)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(has("tdz 开仓监控开始"));
  EXPECT_TRUE(has("遍历[垂直价差组合]"));
  EXPECT_TRUE(has("[垂直价差套利]:0.200,0.090,0.080,0.210"));
  EXPECT_TRUE(has("[认购,垂直价差上限套利]:0.200,0.090,2.600,2.500"));
  EXPECT_TRUE(has("[认购,垂直价差上限套利]510050购3月<2.50(S)2.60(B)>,10000,10000"));
  EXPECT_TRUE(has("[垂直价差] 遍历完毕 运行 0 s"));
  EXPECT_TRUE(has("[arbitrageMonitor]方案遍历结束,开始打包"));
  EXPECT_TRUE(has("[arbitrageMonitor]监控结束,打包结束[1]"));
  EXPECT_TRUE(has("tdz 开仓监控结束"));
}

}  // namespace

namespace {

TEST(ArbitrageMonitorTest, EveryScannerLogsItsFrameLines) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request()), 0);
  auto debug = f.host.LinesAt(0);
  auto has = [&](const std::string& line) {
    for (auto& l : debug)
      if (l == line) return true;
    return false;
  };
  const char* names[][2] = {{"垂直价差组合", "垂直价差"},       {"蝶式价差组合", "蝶式价差"},
                            {"飞鹰式价差组合", "飞鹰式价差"},   {"偏离价格套利组合", "偏离价格价差"},
                            {"平价关系套利组合", "平价关系套利"}, {"箱体套利组合", "箱体套利"},
                            {"滚动套利组合", "滚动套利"}};
  for (auto& n : names) {
    EXPECT_TRUE(has(std::string("遍历[") + n[0] + "]")) << n[0];
    EXPECT_TRUE(has(std::string("[") + n[1] + "] 遍历完毕 运行 0 s")) << n[1];
  }
  // With Debug lines on, each option leg's fee comes with its CalcOpktFee line.
  EXPECT_TRUE(has(" opkt fee rate = 2|2.5|0.3|0.3"));
  EXPECT_TRUE(has("[CalcOpktFee]01,2.300000"));
}

}  // namespace

TEST(ArbitrageMonitorTest, ACondorListSharedByTwoThreadsPacksWhatOneThreadPacks) {
  // 80 calls at one month, 0.05 apart: over 40,000 condors, enough for the walk to hand half of the
  // list to a second thread; with sharing switched off one thread walks the list alone, in order.
  std::vector<vantix::BoardRow> rows;
  for (int i = 0; i < 80; ++i) rows.push_back(Row("K" + std::to_string(i), "1", 2.0 + 0.05 * i));
  MonitorFixture f(rows);
  // Prices falling with the strike, with an uneven wobble so that many condors break a bound.
  for (int i = 0; i < 80; ++i) {
    const double mid = 2.0 - 0.024 * i + 0.004 * ((i * 7919) % 11);
    f.quotes.Set("K" + std::to_string(i), Quote(mid - 0.0005, mid + 0.0005, 5 + i % 9, 5 + i % 7));
  }
  SetWalkSharingForTest(false);
  ASSERT_EQ(f.Run(Request({{"show_amount", "40"}, {"invest_plan_type", "3"}})), 0);
  auto alone = RowsByStrategy(f.reply());
  const std::string alone_bytes = f.reply_bytes();
  SetWalkSharingForTest(true);
  ASSERT_EQ(f.Run(Request({{"show_amount", "40"}, {"invest_plan_type", "3"}})), 0);
  auto shared = RowsByStrategy(f.reply());
  ASSERT_EQ(alone['3'].size(), 40u);
  EXPECT_EQ(shared, alone);
  EXPECT_EQ(f.reply_bytes(), alone_bytes);
}

// Debug lines are written from what was computed: every log level packs the same bytes, on a board
// where the scanners leave out what cannot be shown and the condor list is long enough to be shared.
TEST(ArbitrageMonitorTest, EveryLogLevelPacksTheSameBytes) {
  std::vector<vantix::BoardRow> rows;
  for (int i = 0; i < 80; ++i) rows.push_back(Row("K" + std::to_string(i), "1", 2.0 + 0.05 * i));
  for (int i = 0; i < 12; ++i) rows.push_back(Row("P" + std::to_string(i), "2", 2.0 + 0.05 * i));
  MonitorFixture f(rows);
  for (int i = 0; i < 80; ++i) {
    const double mid = 2.0 - 0.024 * i + 0.004 * ((i * 7919) % 11);
    f.quotes.Set("K" + std::to_string(i), Quote(mid - 0.0005, mid + 0.0005, 5 + i % 9, 5 + i % 7));
  }
  for (int i = 0; i < 12; ++i) {
    const double mid = 0.05 + 0.03 * i + 0.002 * (i % 3);
    f.quotes.Set("P" + std::to_string(i), Quote(mid - 0.001, mid + 0.001, 9, 9));
  }
  f.quotes.Set("510050", Quote(2.49, 2.51));
  struct Case {
    const char* plan_types;
    const char* show_amount;
  } cases[] = {{"1,2,3,5,6,7,8", "3"}, {"3", "40"}, {"1,5,6", "1"}, {"2,7,8", "1000"}};
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  for (const Case& c : cases) {
    std::string at_error;
    for (int l : {3, 2, 1, 0}) {
      log->SetLevelForTest(l);
      ASSERT_EQ(f.Run(Request({{"invest_plan_type", c.plan_types}, {"show_amount", c.show_amount}})), 0);
      if (l == 3) {
        at_error = f.reply_bytes();
        EXPECT_GT(f.reply()->GetRowCount(), 0) << c.plan_types;
      } else {
        EXPECT_EQ(f.reply_bytes(), at_error) << c.plan_types << " show_amount " << c.show_amount << " level " << l;
      }
    }
  }
  // The scanners build only what can be shown at Debug too: fewer fee lines for one row than for all.
  log->SetLevelForTest(0);
  auto fee_lines = [&](const char* show_amount) {
    f.host.ClearLines();
    EXPECT_EQ(f.Run(Request({{"invest_plan_type", "3"}, {"show_amount", show_amount}})), 0);
    size_t n = 0;
    for (const std::string& line : f.host.LinesAt(0)) n += line.rfind("[CalcOpktFee]", 0) == 0 ? 1 : 0;
    return n;
  };
  const size_t few = fee_lines("1");
  const size_t all = fee_lines("100000");
  EXPECT_GT(few, 0u);
  EXPECT_LT(few * 10, all);
  log->SetLevelForTest(level);
}

namespace {

void ThrowInVertical(char strategy) {
  if (strategy == '1') throw std::runtime_error("vertical scanner failed");
}

// The scanners run as jobs of the scan pool: one that throws ends its own job only; the other
// strategies are packed, and the next requests find the pool's threads all there.
TEST(ArbitrageMonitorTest, PoolThreadsSurviveAScannerThatThrows) {
  MonitorFixture f(SmallBoard());
  QuoteSmallBoard(f.quotes);
  ASSERT_EQ(f.Run(Request()), 0);
  auto whole = Rows(f.reply());
  const int threads = port::ScanPool().thread_count();
  ASSERT_GT(threads, 0);
  SetScanHookForTest(&ThrowInVertical);
  for (int i = 0; i < 3 * threads; ++i) {
    ASSERT_EQ(f.Run(Request()), 0);
    auto rows = Rows(f.reply());
    for (auto& r : rows) EXPECT_NE(r.type, '1');
    EXPECT_EQ(rows.size() + 1, whole.size());  // all but the one vertical row
  }
  SetScanHookForTest(nullptr);
  EXPECT_TRUE(f.host.Logged(3, "[CStockOptionArbiMonitor::scan]1: vertical scanner failed"));
  EXPECT_EQ(port::ScanPool().thread_count(), threads);
  ASSERT_EQ(f.Run(Request()), 0);
  EXPECT_EQ(Rows(f.reply()).size(), whole.size());
}

}  // namespace
