#include "arbitrage/stock_option_arbi_monitor.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "arbitrage/reply_packer.h"
#include "arbitrage/request_parser.h"
#include "arbitrage/scan_watch.h"
#include "arbitrage/scanner_frame.h"
#include "combination/arbitrage_combi_info.h"
#include "port/worker_pool.h"
#include "runtime/host_services.h"
#include "runtime/plugin_stats.h"
#include "runtime/qz_log.h"

// One strategy's worker: the scanner to run, its job on the scan pool, its stop flag and when the
// job ended (ScanWatch's clock, 0 until then).
struct CStockOptionArbiMonitor::ScannerTask {
  int (CStockOptionArbiMonitor::*scan)();
  port::WorkerPool::JobPtr job;
  std::atomic<bool> stop{false};
  std::atomic<ScanWatch::Clock::rep> ended{0};

  // Tells the scanner to stop and waits until it has ended (a job still queued then ends at once).
  void StopAndJoin() {
    stop.store(true);
    if (job == nullptr) return;
    job->RunOrWait();
    job.reset();
  }
};

namespace {
constexpr int (CStockOptionArbiMonitor::*kScanners[kStrategyCount])() = {
    &CStockOptionArbiMonitor::scanVertical, &CStockOptionArbiMonitor::scanButterfly,
    &CStockOptionArbiMonitor::scanCondor,   &CStockOptionArbiMonitor::scanDeviation,
    &CStockOptionArbiMonitor::scanParity,   &CStockOptionArbiMonitor::scanBox,
    &CStockOptionArbiMonitor::scanRolling};
// Wait order of the tasks: 1, 2, 3, 5, 6, 8, 7.
constexpr int kWaitOrder[kStrategyCount] = {0, 1, 2, 3, 4, 6, 5};
// Order in which the tasks are queued and taken: the longest walks first (condor, box, vertical,
// butterfly), so that the threads that share them end together.
constexpr int kRunOrder[kStrategyCount] = {2, 5, 0, 1, 6, 4, 3};
constexpr const char* kErrorMarker = "[期权套利监控]";
}  // namespace

CStockOptionArbiMonitor::CStockOptionArbiMonitor(CArbitrageCombiInfo* registry, QuoteSource* quotes, CQZLog* log)
    : registry_(registry),
      quotes_(quotes),
      log_(log != nullptr ? log : CQZLog::Instance()),
      snapshot_(std::make_unique<BoardSnapshot>()), store_(std::make_unique<OpportunityStore>()) {
  for (int i = 0; i < kStrategyCount; ++i) {
    tasks_[i] = std::make_unique<ScannerTask>();
    tasks_[i]->scan = kScanners[i];
  }
}

CStockOptionArbiMonitor::~CStockOptionArbiMonitor() {
  // Normally every thread was joined by the request; this covers a request that threw mid-way.
  for (auto& task : tasks_) task->StopAndJoin();
  // Nothing reads it now; the next monitor's cycle over the same board starts from it.
  BoardSnapshot::Give(std::move(snapshot_));
}

int CStockOptionArbiMonitor::arbitrageMonitor(ICallContext* context, UnpackerInterface* request,
                                              PackerInterface* reply, ArbitrageSubscription* subscription) {
  CQZLog* log = log_;
  if (reply == nullptr) {
    qzWriteError(log, "[CStockOptionArbiMonitor::arbitrageMonitor]输出包地址为空。");
    return -1;
  }
  qzWriteDebug(log, "tdz 开仓监控开始");
  params_.price_type = 0;
  params_.amount_type = 0;
  try {
    return Run(context, request, reply, subscription);
  } catch (...) {
    // Stop whatever still runs before the message, so nothing is left behind.
    for (auto& task : tasks_) task->StopAndJoin();
    qzWriteError(log, "[CStockOptionArbiMonitor::arbitrageMonitor]解析传入报文出错，出错标志=%s", kErrorMarker);
    return -1;
  }
}

int CStockOptionArbiMonitor::Run(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
                                 ArbitrageSubscription* subscription) {
  CQZLog* log = log_;
  // Every call starts afresh (the store before the snapshot its legs refer to).
  store_ = std::make_unique<OpportunityStore>();
  if (!keep_snapshot_) BoardSnapshot::Give(std::move(snapshot_));
  ArbitrageRequest parsed;
  if (ParseArbitrageRequest(request, &parsed) != 0) return -1;
  params_ = parsed.params;
  // Of each strategy only the places the reply can show are kept.
  store_ = std::make_unique<OpportunityStore>(params_.show_amount);

  CArbitrageCombiInfo* registry = registry_;
  // The filter is this request's own (params_.code_filter, applied to the snapshot): the registry
  // keeps the whole board, and no request changes what another one sees.
  if (parsed.has_code_filter) {
    const std::string previous = subscription != nullptr ? subscription->code_filter : std::string();
    if (parsed.code_filter != previous) {
      qzWriteInfo(log, "[arbitrageMonitor]代码过滤字段有变化，重新构建方案：%s", parsed.code_filter.c_str());
    }
    if (subscription != nullptr) subscription->code_filter = parsed.code_filter;
  }

  bool any = false;
  for (bool m : parsed.marked) any = any || m;
  // Workers of the scan pool stay awake from the snapshot's refresh to the end of the packing, so
  // that the jobs of the cycle (refresh half, scanners, the rows' stock_detail packs) start at once
  // without a wake-up.
  std::optional<port::WorkerPool::KeepAwake> awake;
  if (any) {
    // The board stays fixed while the snapshot is read and the scanners walk it.
    auto lock = registry->ReadLock();
    // Joins every scanner before the lock is left, on every way out.
    struct JoinAll {
      CStockOptionArbiMonitor* self;
      ~JoinAll() {
        for (auto& task : self->tasks_) task->StopAndJoin();
        self->registry_in_use_ = nullptr;
      }
    } join_all{this};
    registry_in_use_ = registry;
    // As many as there are scanners beside this thread's own (the pool leaves one CPU to it).
    int strategies = 0;
    for (bool m : parsed.marked) strategies += m ? 1 : 0;
    port::WorkerPool& pool = port::ScanPool();
    awake.emplace(pool, std::min(strategies - 1, pool.target_threads()));
    // A kept snapshot serves as long as it was made over these very records; then only the
    // quotes are read again, into the same ladders.
    const uint64_t generation = registry->generation();
    if (snapshot_ == nullptr || snapshot_registry_ != registry || snapshot_generation_ != generation) {
      if (incremental_ != nullptr) incremental_->Reset();
      // The generation's layout: its contracts, their texts and every list's legs, made once.
      snapshot_ = BoardSnapshot::Take(BoardLayout::Of(*registry));
      snapshot_registry_ = registry;
      snapshot_generation_ = generation;
    }
    // Debug only adds lines written from what the scanners computed; the computation is the same.
    debug_ = log->Enabled(0);
    // The fees are the same with Debug lines on or off.
    const OptionFeeRates* fees = &params_.option_fees;
    if (!snapshot_->Prepared(params_.riskfree_rate, fees, params_.price_type, params_.amount_type,
                             params_.code_filter)) {
      snapshot_->Prepare(params_.riskfree_rate, fees, params_.price_type, params_.amount_type, params_.code_filter);
      if (incremental_ != nullptr) incremental_->Reset();  // the legs it holds refer to the old texts
    }
    snapshot_->Refresh(*quotes_);
    // A kept snapshot prices again only the combinations of changed contracts. Not with Debug lines
    // on: they show every combination's walk.
    if (keep_snapshot_ && !debug_) {
      ScanIncrementally(registry, parsed.marked);
    } else {
      StartAndWait(parsed.marked);
    }
  }
  qzWriteDebug(log, "[arbitrageMonitor]方案遍历结束,开始打包");

  IPackService* pack_service = context != nullptr ? context->GetPackService() : nullptr;
  if (pack_service == nullptr) pack_service = ProcessHostServices().pack_service;
  int rows = PackArbitrageReply(*store_, params_.show_amount, parsed.marked, pack_service, reply);
  qzWriteDebug(log, "[arbitrageMonitor]监控结束,打包结束[%d]", rows);
  qzWriteDebug(log, "tdz 开仓监控结束");
  return 0;
}

namespace {
// What a kept scan's opportunities depend on besides the snapshot's quotes and preparation.
bool SameScanInputs(const MonitorParameters& a, const MonitorParameters& b) {
  return a.show_amount == b.show_amount && a.deposit_rule == b.deposit_rule &&
         a.min_open_amount == b.min_open_amount && a.stock_fees.group1.rate == b.stock_fees.group1.rate &&
         a.stock_fees.group2.rate == b.stock_fees.group2.rate;
}
}  // namespace

void CStockOptionArbiMonitor::ScanIncrementally(CArbitrageCombiInfo* registry, const bool marked[]) {
  if (incremental_ == nullptr) incremental_ = std::make_unique<IncrementalScan>();
  if (!SameScanInputs(params_, incremental_params_)) incremental_->Reset();
  incremental_params_ = params_;
  for (auto& only : only_) only = nullptr;
  // Many contracts changed: the fresh monitor's scan, straight into the reply's store.
  if (incremental_->ScanFresh(*snapshot_, fresh_scan_share_)) {
    StartAndWait(marked);
    return;
  }
  const int show_amount = params_.show_amount;
  IncrementalScan::Walk walk[kStrategyCount] = {};
  bool walked[kStrategyCount] = {};
  for (int i = 0; i < kStrategyCount; ++i) {
    only_[i] = nullptr;
    if (!marked[i]) continue;
    walk[i] = incremental_->Plan(i, registry->list(static_cast<CombinationFamily>(i)), *snapshot_, show_amount,
                                 whole_walk_share_);
    if (walk[i] == IncrementalScan::Walk::kSkip) continue;
    walked[i] = true;
    // Each strategy's walk into a store of its own, bounded at the places kept; a walk of the
    // affected combinations keeps nothing after what was left out before.
    strategy_stores_[i] = std::make_unique<OpportunityStore>(IncrementalScan::PlacesOf(walk[i], show_amount));
    if (walk[i] == IncrementalScan::Walk::kAffected) {
      only_[i] = &incremental_->affected(i);
      if (const OpportunityStore::Key* cutoff = incremental_->Cutoff(i)) strategy_stores_[i]->SetCutoff(*cutoff);
    }
  }
  struct Release {
    CStockOptionArbiMonitor* self;
    ~Release() {
      // The scanners write into the stores: none runs any more once they go.
      for (auto& task : self->tasks_) task->StopAndJoin();
      for (auto& store : self->strategy_stores_) store.reset();
      for (auto& only : self->only_) only = nullptr;
    }
  } release{this};
  const bool overran = StartAndWait(walked);
  store_ = std::make_unique<OpportunityStore>(show_amount);
  if (overran) {
    // Partial results: packed as they are, and the next scan is a whole one.
    incremental_->Reset();
    for (auto& strategy_store : strategy_stores_) {
      if (strategy_store == nullptr) continue;
      for (auto& [key, opportunity] : strategy_store->Drain()) store_->Insert(std::move(key), std::move(opportunity));
    }
    return;
  }
  for (int i = 0; i < kStrategyCount; ++i) {
    if (!walked[i]) continue;
    incremental_->Apply(i, strategy_stores_[i]->Drain(), walk[i] != IncrementalScan::Walk::kAffected,
                        IncrementalScan::PlacesOf(walk[i], show_amount));
  }
  incremental_->Fill(*store_, show_amount, marked);
}

bool CStockOptionArbiMonitor::StartAndWait(const bool marked[]) {
  CQZLog* log = log_;
  port::WorkerPool& pool = port::ScanPool();
  // Queued without waking a sleeping thread: the threads kept awake take what they can, and this
  // thread takes the rest itself.
  for (int i : kRunOrder) {
    if (!marked[i]) continue;
    ScannerTask* task = tasks_[i].get();
    task->stop.store(false);
    task->ended.store(0);
    // The job catches what the scanner throws; the pool's thread goes on with the next job.
    task->job = pool.Submit(
        [this, task, i] {
          try {
            (this->*(task->scan))();
          } catch (const std::exception& e) {
            qzWriteError(log_, "[CStockOptionArbiMonitor::scan]%c: %s", kStrategyCodes[i], e.what());
          } catch (...) {
            qzWriteError(log_, "[CStockOptionArbiMonitor::scan]%c", kStrategyCodes[i]);
          }
          task->ended.store(ScanWatch::Clock::now().time_since_epoch().count(), std::memory_order_release);
        },
        false);
  }
  for (int i = 0; i < kStrategyCount; ++i) {
    if (marked[i] && tasks_[i]->job == nullptr) {
      qzWriteError(log, "[CStockOptionArbiMonitor::arbitrageMonitor]创建线程失败:%c", kStrategyCodes[i]);
    }
  }
  bool overran = false;
  {
    // The watch holds every scanner to its wait (in the wait order, each at most wait_ms_ after the
    // one before), while this thread scans with the pool's threads.
    std::vector<ScanWatch::Scanner> scanners;
    scanners.reserve(kStrategyCount);
    for (int i : kWaitOrder) {
      ScannerTask* task = tasks_[i].get();
      scanners.push_back(ScanWatch::Scanner{task->job.get(), &task->stop, kStrategyCodes[i], &task->ended});
    }
    ScanWatch::Cycle watch(ScanWatch::Instance(), std::move(scanners), wait_ms_, log);
    if (!watch.watched()) return WaitInOrder();
    for (int i : kRunOrder) {
      if (tasks_[i]->job != nullptr) tasks_[i]->job->RunIfQueued();
    }
    // The other threads' last walks end within a moment of this thread's: a short spin (one for all
    // the waits) spares the wake-up a sleep would cost.
    const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinBeforeSleepUs);
    for (int i : kWaitOrder) {
      if (tasks_[i]->job != nullptr) tasks_[i]->job->Wait(spin_until);
    }
    overran = watch.overran();
  }
  for (auto& task : tasks_) task->StopAndJoin();
  return overran;
}

bool CStockOptionArbiMonitor::WaitInOrder() {
  bool overran = false;
  CQZLog* log = log_;
  for (int i : kWaitOrder) {
    ScannerTask* task = tasks_[i].get();
    if (task->job == nullptr) continue;
    if (!task->job->WaitFor(wait_ms_)) {
      // Overran its wait: it stops at its next combination; what it stored so far is packed.
      task->stop.store(true);
      overran = true;
      qzWriteWarn(log, "[CStockOptionArbiMonitor::arbitrageMonitor]方案%c遍历超时，已停止", kStrategyCodes[i]);
    }
    task->StopAndJoin();
  }
  return overran;
}

int CStockOptionArbiMonitor::RunScan(int task_index) {
  plugin_stats::ScopedScanTimer timer(kStrategyCodes[task_index]);
  CArbitrageCombiInfo* registry = registry_in_use_;
  if (registry == nullptr) return 0;
  OpportunityStore& store = strategy_stores_[task_index] != nullptr ? *strategy_stores_[task_index] : *store_;
  ScanContext ctx{params_, *snapshot_, store, tasks_[task_index]->stop, log_, debug_};
  ctx.only = only_[task_index];
  switch (task_index) {
    case 0: return ScanVertical(registry->vertical_list(), ctx);
    case 1: return ScanButterfly(registry->butterfly_list(), ctx);
    case 2: return ScanCondor(registry->condor_list(), ctx);
    case 3: return ScanDeviation(registry->deviation_list(), ctx);
    case 4: return ScanParity(registry->parity_list(), ctx);
    case 5: return ScanBox(registry->box_list(), ctx);
    case 6: return ScanRolling(registry->rolling_list(), ctx);
  }
  return 0;
}

int CStockOptionArbiMonitor::scanVertical() { return RunScan(0); }
int CStockOptionArbiMonitor::scanButterfly() { return RunScan(1); }
int CStockOptionArbiMonitor::scanCondor() { return RunScan(2); }
int CStockOptionArbiMonitor::scanDeviation() { return RunScan(3); }
int CStockOptionArbiMonitor::scanParity() { return RunScan(4); }
int CStockOptionArbiMonitor::scanBox() { return RunScan(5); }
int CStockOptionArbiMonitor::scanRolling() { return RunScan(6); }
