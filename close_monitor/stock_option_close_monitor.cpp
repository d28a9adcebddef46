/*
 * Answers one request by turning it into eight tasks, running each as a pool job that queries,
 * prices and sums positions, and packing what arrived in time. closeMonitor fixes the order:
 * parse, start, wait, release, check for failures, pack. The jobs share a result store and a
 * completion count with the monitor, both through shared_ptr, so a job that outlasts the request
 * still has them. The log and quote source are plain pointers inside the copied parts, so they
 * must outlive a late job too.
 */
#include "close_monitor/stock_option_close_monitor.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include "arbitrage/price_ladder.h"
#include "close_monitor/position_query.h"
#include "database/query_result_table.h"
#include "port/clock.h"
#include "port/int_text.h"
#include "port/mutex.h"
#include "runtime/quote_source.h"
#include "runtime/qz_log.h"

namespace {

constexpr const char* kParseMarker =
    "[CStockOptionCloseMonitor::closeMonitor]解析个股期权平仓信息监控功能输入参数。";

// Selling and buying price at price type t, empty depths taking the level above.
ClosePrices LadderPrices(const QuoteSnapshot& quote, int price_type) {
  // price_type indexes the ladder unchecked. ParseRequest lets only 0 to 5 through; a direct
  // caller of EvaluateClosePositions has to keep to that range itself.
  const PriceLadder ladder = BuildPriceLadder(quote);
  return ClosePrices{quote.last, ladder.bid[price_type], ladder.ask[price_type]};
}

// The text is used as a printf format with one int argument, the seconds, so a new line needs
// exactly one %d. Type '4' falls to the default and gets null, for which the caller logs nothing.
const char* FinishedLine(char plan_type) {
  switch (plan_type) {
    case '1': return " 平仓监控-垂直价差监控结束 运行 %d s";
    case '2': return " 平仓监控-蝶式价差监控结束 运行 %d s";
    case '3': return " 平仓监控-飞鹰式价差监控结束 运行 %d s";
    case '5': return " 平仓监控-偏离价格套利结束 运行 %d s";
    case '6': return " 平仓监控-平价关系套利结束 运行 %d s";
    case '7': return " 平仓监控-箱式套利结束 运行 %d s";
    case '8': return " 平仓监控-滚动套利结束 运行 %d s";
    default: return nullptr;
  }
}

PositionRow ReadPositionRow(QueryResultTable& table) {
  PositionRow row;
  row.instance_id = table.Int("l_instance_id");
  row.investplan_id = table.Int("l_investplan_id");
  row.current_amount = table.Int("l_current_amount");
  row.buy_amount = table.Int("l_buy_amount");
  row.sale_amount = table.Int("l_sale_amount");
  // The cast drops a fraction: 10000.0 becomes 10000.
  row.multiplier = static_cast<int32_t>(table.Double("l_multiplier_unit"));
  row.begin_invest = table.Double("en_begin_invest");
  row.begin_total_profit = table.Double("en_begin_total_profit");
  row.buy_balance = table.Double("en_buy_balance");
  row.sale_balance = table.Double("en_sale_balance");
  row.buy_fee = table.Double("en_buy_fee");
  row.sale_fee = table.Double("en_sale_fee");
  row.shareout_right = table.Double("en_shareout_right");
  row.dividend_right_amount = table.Double("l_dividend_right_amount");
  row.instance_no = table.Text("vc_instance_no");
  row.investplan_name = table.Text("vc_investplan_name");
  row.investplan_type = table.Text("c_investplan_type");
  row.market_no = table.Text("c_market_no");
  row.report_code = table.Text("vc_report_code");
  row.position_flag = table.Text("c_position_flag");
  row.stock_type = table.Text("c_stock_type");
  return row;
}

}  // namespace

namespace {
// Raised once per worker before it is submitted and lowered once, in one of three places: by the
// job as it ends, by StartWorkers when no job was created, or by ReleaseWorkers when a queued job
// is cancelled. Missing one of them would keep CloseWorkersRunning above 0 for good.
std::atomic<int> g_workers_running{0};
}  // namespace

struct CStockOptionCloseMonitor::Worker {
  CloseMonitorTask task;
  port::WorkerPool::JobPtr job;  // null when it could not be queued
};

// The workers of one call that have not ended; the waiting thread sleeps on it.
struct CStockOptionCloseMonitor::Completion {
  port::Mutex mutex;
  port::CondVar all_done;
  int remaining ARBI_GUARDED_BY(mutex) = 0;

  void OneDone() {
    port::MutexLock lock(mutex);
    // Lowered and signalled under the mutex, so the waiter cannot miss the signal between testing
    // the count and going to sleep.
    if (--remaining == 0) all_done.NotifyAll();
  }
  // True when every worker ended before `deadline`.
  bool WaitAll(std::chrono::steady_clock::time_point deadline) {
    port::MutexLock lock(mutex);
    while (remaining > 0) {
      // The count is tested again after a wait that ran out, so a last worker ending right at the
      // deadline still counts as in time. The loop takes care of wake-ups that come while workers
      // remain.
      if (!all_done.WaitUntil(mutex, deadline) && remaining > 0) return false;
    }
    return true;
  }
};

int CloseWorkersRunning() { return g_workers_running.load(std::memory_order_acquire); }

CloseResultStore::Entries EvaluateClosePositions(const CloseMonitorTask& task, const MonitorParts& parts,
                                                 std::string* failure) {
  const uint32_t start = port::TickCountMs();
  CloseResultStore::Entries results;
  std::string answer;
  QueryResultTable table;
  // A null fetch is tested first and never called. On a non-zero return `answer` holds the error
  // text instead of a result set, which is why it is not loaded below.
  const bool fetched = parts.fetch && parts.fetch(BuildPositionQuery(task.plan_type, task.operator_no), &answer) == 0;
  if (!fetched || !table.Load(answer)) {
    // Not an operator without positions: the database did not answer.
    const std::string why = !parts.fetch ? std::string("no database session")
                            : fetched    ? std::string("the answer could not be read")
                                         : answer;
    qzWriteError(parts.log, "[CStockOptionCloseMonitor::closeMonitor]方案类型%c的持仓查询失败:%s", task.plan_type,
                 why.c_str());
    if (failure != nullptr) *failure = why;
  } else {
    for (; table.CursorValid(); table.Next()) {
      PositionRow row = ReadPositionRow(table);
      QuoteSnapshot quote;
      // Skipped before the entry is created, so an instance without a single quoted row does not
      // appear in the answer at all, while one with some quoted rows is summed from those alone.
      if (!parts.quotes->ReadQuote(row.market_no.c_str(), row.report_code.c_str(), &quote)) continue;
      // Rows of one instance share one entry: the first quoted row creates it and supplies the
      // names and numbers that identify it, later rows only add to the sums.
      auto [it, inserted] = results.try_emplace(row.instance_id);
      InstanceCloseResult& result = it->second;
      if (inserted) {
        result.instance_id = row.instance_id;
        result.investplan_id = row.investplan_id;
        result.instance_no = row.instance_no;
        result.investplan_name = row.investplan_name;
        result.investplan_type = row.investplan_type;
      }
      AddPositionRow(row, LadderPrices(quote, task.price_type), &result);
    }
  }
  if (const char* line = FinishedLine(task.plan_type)) {
    qzWriteDebug(parts.log, line, static_cast<int>((port::TickCountMs() - start) / 1000));
  }
  return results;
}

CStockOptionCloseMonitor::CStockOptionCloseMonitor(MonitorParts parts, CloseMonitorTiming timing)
    : parts_(std::move(parts)), timing_(timing), store_(std::make_shared<CloseResultStore>()) {
  // Only the plan type is fixed here; ParseRequest fills in the operator and price type for each
  // request.
  for (int i = 0; i < 8; ++i) tasks_[i].plan_type = kPlanTypes[i];
}

// After a completed closeMonitor the worker list is empty and this does nothing. It matters when a
// call was left by an exception with workers already started.
CStockOptionCloseMonitor::~CStockOptionCloseMonitor() { ReleaseWorkers(); }

void CStockOptionCloseMonitor::ClearResults() { store_->Clear(); }

int CStockOptionCloseMonitor::closeMonitor(UnpackerInterface* request, PackerInterface* answer) {
  CQZLog* log = parts_.log;
  if (answer == nullptr) {
    qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]输出包地址为空。");
    return -1;
  }
  qzWriteDebug(log, " 平仓监控开始");
  if (int rc = ParseRequest(request); rc != 0) return rc;
  StartWorkers();
  WaitForWorkers();
  ReleaseWorkers();
  // Checked after the release, because by then the store is sealed and a late Fail is ignored:
  // this check and Pack see the same final state. One failed plan type voids the whole answer,
  // even if the other seven delivered.
  if (store_->Failed(&database_error_)) return kCloseMonitorDatabaseError;
  Pack(answer);
  return 0;
}

int CStockOptionCloseMonitor::ParseRequest(UnpackerInterface* request) {
  CQZLog* log = parts_.log;
  try {
    if (request == nullptr || request->GetRowCount() <= 0) {
      qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]没有输入记录。");
      return -1;
    }
    const char* operator_text = request->GetStr("operator_no");
    if (operator_text == nullptr) {
      qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]未解析到操作员编号。");
      return -1;
    }
    // Reads the digits at the front, so "42abc" gives 42 and text without leading digits gives 0.
    // Too large a number is clamped to the int32 range.
    const int32_t operator_no = port::LeadingInt(operator_text);
    const char* price_text = request->GetStr("price_type");
    if (price_text == nullptr) {
      qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]未解析到计算价格类型。");
      return -1;
    }
    const int32_t price_type = port::LeadingInt(price_text);
    // Thanks to the clamping, "99999999999" arrives as 2147483647 and is refused here instead of
    // wrapping to some small value.
    if (price_type < 0 || price_type > 5) {
      qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]计算价格类型的参数值不正确。");
      return -1;
    }
    // Reached only when both values passed, so a refused request leaves the tasks as they were.
    for (auto& task : tasks_) {
      task.operator_no = operator_no;
      task.price_type = price_type;
    }
    return 0;
  } catch (...) {
    qzWriteError(log, "[CStockOptionCloseMonitor::closeMonitor]解析传入报文出错，出错标志=%s", kParseMarker);
    return -1;
  }
}

void CStockOptionCloseMonitor::StartWorkers() {
  completion_ = std::make_shared<Completion>();
  port::WorkerPool& pool = port::CloseWorkerPool();
  for (const auto& task : tasks_) {
    auto worker = std::make_unique<Worker>();
    worker->task = task;
    {
      port::MutexLock lock(completion_->mutex);
      // Counted before Submit, since the job may end before Submit returns. The count may touch 0
      // between two submissions; that does no harm, as WaitForWorkers runs only after the loop.
      ++completion_->remaining;
    }
    g_workers_running.fetch_add(1, std::memory_order_acq_rel);
    // The job owns what it touches: its task copy, the completion count and the store.
    worker->job = pool.Submit([task, completion = completion_, store = store_, parts = parts_] {
      // Being declared ahead of the try block, it is destroyed after it, so the results are in the
      // store before the count falls, also when an exception was caught.
      struct Done {
        Completion& completion;
        ~Done() {
          // Lowered before OneDone, so once the waiter sees all workers done, CloseWorkersRunning
          // no longer includes them.
          g_workers_running.fetch_sub(1, std::memory_order_acq_rel);
          completion.OneDone();
        }
      } done{*completion};
      try {
        std::string failure;
        CloseResultStore::Entries entries = EvaluateClosePositions(task, parts, &failure);
        if (failure.empty()) {
          // The return value is not needed: false means the store is sealed, and the late entries
          // are simply dropped.
          store->Merge(std::move(entries));
        } else {
          store->Fail(failure);
        }
      } catch (const std::exception& e) {
        qzWriteError(parts.log, "[CStockOptionCloseMonitor::closeMonitor]%s", e.what());
      } catch (...) {
      }
    });
    if (worker->job == nullptr) {
      // No thread: this plan type contributes nothing and is not waited for.
      g_workers_running.fetch_sub(1, std::memory_order_acq_rel);
      completion_->OneDone();
      qzWriteError(parts_.log, "[CStockOptionCloseMonitor::closeMonitor]创建线程失败:%c", task.plan_type);
    }
    workers_.push_back(std::move(worker));
  }
}

void CStockOptionCloseMonitor::WaitForWorkers() {
  const uint32_t start = port::TickCountMs();
  const bool all_done =
      completion_->WaitAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.timeout_ms));
  // A timeout is logged but is no error: closeMonitor goes on and packs the plan types that did
  // arrive.
  if (!all_done) {
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 704 it
    // gives 1000 ms.
    const uint32_t waited = port::TickCountMs() - start;
    qzWriteDebug(parts_.log, " 平仓监控超时 %d s", static_cast<int>(waited / 1000));
  }
}

void CStockOptionCloseMonitor::ReleaseWorkers() {
  if (workers_.empty()) return;
  // From here on a late worker's results are refused: what is packed is what has arrived.
  store_->Seal();
  qzWriteDebug(parts_.log, " 平仓监控释放开始");
  for (auto& worker : workers_) {
    if (worker->job == nullptr || worker->job->done()) continue;
    // Never started (the pool was busy): it never will. Running: awaited a little, then left to
    // end on its own; it holds only shared state and its results are refused.
    if (worker->job->CancelIfQueued()) {
      // A cancelled job never runs its body, so its Done object never lowers the two counts; that
      // is made up for here.
      g_workers_running.fetch_sub(1, std::memory_order_acq_rel);
      completion_->OneDone();
      continue;
    }
    // The waits follow one another, so with the default timing eight stuck workers add up to 8 s
    // to the 100 s already waited.
    worker->job->WaitFor(timing_.release_wait_ms);
  }
  workers_.clear();
  qzWriteDebug(parts_.log, " 平仓监控释放结束");
}

// Sealing a second time changes nothing; the call is made for the reference to the entries.
void CStockOptionCloseMonitor::Pack(PackerInterface* answer) { PackCloseAnswer(store_->Seal(), answer, parts_.log); }

// Columns are matched to values by position alone: the Add calls in the loop must follow kFields
// in order, number and type. Without entries the answer still carries all 27 column definitions,
// with no rows.
void PackCloseAnswer(const CloseResultStore::Entries& entries, PackerInterface* answer, CQZLog* log) {
  static constexpr struct {
    const char* name;
    char type;
  } kFields[] = {
      {"instance_id", 'I'},           {"instance_no", 'S'},           {"investplan_id", 'I'},
      {"invest_plan_name", 'S'},      {"invest_plan_type", 'C'},      {"long_current_amount", 'I'},
      {"short_current_amount", 'I'},  {"stock_current_amount", 'I'},  {"long_cost", 'D'},
      {"short_cost", 'D'},            {"stock_cost", 'D'},            {"total_cost", 'D'},
      {"long_market_balance", 'D'},   {"short_market_balance", 'D'},  {"stock_market_balance", 'D'},
      {"total_market_balance", 'D'},  {"long_float_profit", 'D'},     {"short_float_profit", 'D'},
      {"stock_float_profit", 'D'},    {"total_float_profit", 'D'},    {"long_realized_profit", 'D'},
      {"short_realized_profit", 'D'}, {"stock_realized_profit", 'D'}, {"total_realized_profit", 'D'},
      {"uplimit_exercise_profit", 'D'}, {"lowlimit_exercise_profit", 'D'}, {"close_profit", 'D'},
  };
  answer->BeginPack();
  for (const auto& field : kFields) answer->AddField(field.name, field.type, 255, 4);
  for (const auto& [id, r] : entries) {
    answer->AddInt(r.instance_id);
    answer->AddStr(r.instance_no.c_str());
    answer->AddInt(r.investplan_id);
    answer->AddStr(r.investplan_name.c_str());
    // An empty plan type is packed as a zero character, which keeps the later values in their
    // columns.
    answer->AddChar(r.investplan_type.empty() ? '\0' : r.investplan_type[0]);
    answer->AddInt(r.long_amount);
    answer->AddInt(r.short_amount);
    answer->AddInt(r.stock_amount);
    answer->AddDouble(r.long_cost);
    answer->AddDouble(r.short_cost);
    answer->AddDouble(r.stock_cost);
    answer->AddDouble(r.short_cost + r.long_cost + r.stock_cost);
    answer->AddDouble(r.long_market_balance);
    answer->AddDouble(r.short_market_balance);
    answer->AddDouble(r.stock_market_balance);
    answer->AddDouble(r.long_market_balance + r.short_market_balance + r.stock_market_balance);
    answer->AddDouble(r.long_float_profit);
    answer->AddDouble(r.short_float_profit);
    answer->AddDouble(r.stock_float_profit);
    answer->AddDouble(r.long_float_profit + r.short_float_profit + r.stock_float_profit);
    answer->AddDouble(r.long_realized_profit);
    answer->AddDouble(r.short_realized_profit);
    answer->AddDouble(r.stock_realized_profit);
    answer->AddDouble(r.long_realized_profit + r.short_realized_profit + r.stock_realized_profit);
    // These two zeros fill uplimit_exercise_profit and lowlimit_exercise_profit. Without them
    // close_profit would land two columns too early.
    answer->AddDouble(0.0);
    answer->AddDouble(0.0);
    answer->AddDouble(r.close_profit);
  }
  qzWriteDebug(log, "[平仓监控]打包结束[%d]", static_cast<int>(entries.size()));
}
