/*
 * Fetches the option board from a loaded library, files its rows into a call and a put index by
 * underlying, month and strike, and derives the combination lists from them. init() binds the
 * library entries and goes on to Rebuild(), which runs update() under the exclusive lock. There
 * LoadContracts() fills local indexes, and after a good read Clear(), two swaps and
 * BuildCombinations() replace the old contents. The registry lock covers the library handle,
 * entries, indexes and lists; the code filter has its own mutex and the deposit rule is atomic.
 * init() has to bind the query entry before a rebuild can succeed.
 */
#include "combination/arbitrage_combi_info.h"

#include <cmath>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "arbi/board_record.h"
#include "arbi/host_ptr.h"
#include "runtime/host_services.h"
#include "runtime/plugin_stats.h"
#include "runtime/qz_log.h"

namespace {

namespace board = arbi::board_record;

// Name of one field of the board reply.
constexpr const char* Field(board::FieldIndex index) { return board::kFields[index].name; }

// One Info line per family that left candidates out for their mixed contract multipliers.
void LogMixedMultipliers(const CombinationLists& lists, CQZLog* log) {
  // Entry i names the family counted in mixed_multipliers[i], so the order matters. A larger
  // kCombinationFamilyCount needs a further term here, as the array would otherwise end in a null
  // pointer.
  static const char* const kTerms[kCombinationFamilyCount] = {"垂直价差", "蝶式价差", "飞鹰式价差", "偏离价格",
                                                              "平价关系", "箱式",     "滚动"};
  for (int i = 0; i < kCombinationFamilyCount; ++i) {
    if (lists.mixed_multipliers[i] == 0) continue;
    qzWriteInfo(log, "[CArbitrageCombiInfo::update]%s:合约单位不一致的候选组合%lld个未构建", kTerms[i],
                static_cast<long long>(lists.mixed_multipliers[i]));
  }
}

// A null from GetStr becomes an empty string, because building a std::string from a null pointer
// is undefined. A row whose option type is null therefore matches neither "1" nor "2" in
// LoadContracts and is dropped.
std::string Text(UnpackerInterface* row, const char* name) {
  const char* value = row->GetStr(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

CArbitrageCombiInfo* CArbitrageCombiInfo::Instance() {
  static CArbitrageCombiInfo instance(MakePortLibraryLoader(), nullptr, CQZLog::Instance());
  return &instance;
}

// Stores its arguments and nothing more; the library is loaded in init().
CArbitrageCombiInfo::CArbitrageCombiInfo(std::unique_ptr<LibraryLoader> loader, ContractDepositFn deposit,
                                         CQZLog* log)
    : loader_(std::move(loader)), log_(log != nullptr ? log : CQZLog::Instance()), deposit_(deposit) {}

CArbitrageCombiInfo::~CArbitrageCombiInfo() {
  // Waits for readers still walking the lists. The lock object is released at the end of this
  // body, before the mutex member itself is destroyed.
  auto lock = WriteLock();
  Clear();
  if (library_ != nullptr && loader_ != nullptr) loader_->Free(library_);
  library_ = nullptr;
}

int CArbitrageCombiInfo::init() {
  CQZLog* log = log_;
  {
    auto lock = WriteLock();
    // Both entries are unbound first, so an early return below leaves them null and a later
    // rebuild stops in LoadContracts with -1. Contracts loaded earlier stay in the registry.
    get_option_info_ = nullptr;
    init_ = nullptr;
    void* library = loader_ != nullptr ? loader_->Load("vantix.dll") : nullptr;
    if (library == nullptr) {
      qzWriteError(log, "Load vantix.dll ERROR!");
      return -1;
    }
    // On a repeated init the new handle is obtained before the old one is given back, so a
    // reference-counted library is not unloaded in between. loader_ cannot be null here, since
    // library came from it.
    if (library_ != nullptr) loader_->Free(library_);
    library_ = library;
    // Resolved into locals and stored in the members once both are found, so the pair is bound
    // together or not at all.
    auto* get_option_info = reinterpret_cast<GetOptionInfoFn>(loader_->Resolve(library_, "GetOptionInfo"));
    auto* init_entry = reinterpret_cast<InitFn>(loader_->Resolve(library_, "init"));
    if (get_option_info == nullptr) {
      qzWriteError(log, "Get OptionFunc ERROR!");
      return -1;
    }
    if (init_entry == nullptr) {
      qzWriteError(log, "Get init ERROR!");
      return -1;
    }
    get_option_info_ = get_option_info;
    init_ = init_entry;
    init_(ProcessHostServices().root);
  }
  // The block above has released the lock. Rebuild() takes it again, and std::shared_mutex is not
  // recursive, so calling it inside the block would deadlock.
  const int result = Rebuild();
  if (result != 0) qzWriteError(log, "[CArbitrageCombiInfo::init]更新套利组合信息失败。");
  return result;
}

int CArbitrageCombiInfo::Rebuild() {
  auto lock = WriteLock();
  return update();
}

// Sums the strikes of each month of each underlying over both indexes. It takes no lock of its
// own: update() calls it with the exclusive lock held.
void CArbitrageCombiInfo::RecordRebuild(bool ok) const {
  int64_t contracts = 0;
  for (const ContractIndex* index : {&call_index_, &put_index_}) {
    for (const auto& underlying : *index) {
      for (const auto& month : underlying.second) contracts += static_cast<int64_t>(month.second.size());
    }
  }
  const int64_t combinations = static_cast<int64_t>(lists_.vertical.size() + lists_.butterfly.size() +
                                                    lists_.condor.size() + lists_.deviation.size() +
                                                    lists_.parity.size() + lists_.box.size() + lists_.rolling.size());
  plugin_stats::RecordRegistryRebuild(ok, contracts, combinations);
}

int CArbitrageCombiInfo::update() {
  CQZLog* log = log_;
  // Checked before the library is asked or the registry touched, so this return changes no
  // contents and records no rebuild.
  if (ProcessHostServices().pack_service == nullptr) {
    qzWriteError(log, "[CArbitrageCombiInfo::update]g_lpZ6PackSvr为空");
    return -1;
  }
  // The new board is read aside and takes the place of the old one only when it was read whole: a
  // board that cannot be read at a refresh leaves the last good registry in use, not an empty one.
  ContractIndex calls;
  ContractIndex puts;
  int result = -1;
  try {
    result = LoadContracts(&calls, &puts);
  } catch (const std::exception& e) {
    qzWriteError(log, "[CArbitrageCombiInfo::update]%s", e.what());
    result = -1;
  }
  // A non-zero code of the library is passed on as it came, while an exception during the load
  // becomes -1. In both cases the half-filled locals are dropped and the members were not touched.
  if (result != 0) {
    RecordRebuild(false);  // the counts are those of the registry kept
    if (!call_index_.empty() || !put_index_.empty()) {
      qzWriteWarn(log, "[CArbitrageCombiInfo::update]board not read: the last good registry stays in use");
    }
    return result;
  }
  try {
    Clear();
    call_index_.swap(calls);  // swapping keeps every contract where it is
    put_index_.swap(puts);
    // Built from the members and not from calls and puts, which end with this function and after
    // the swap hold the emptied old indexes.
    BuildCombinations(call_index_, put_index_, lists_);
    LogMixedMultipliers(lists_, log_);
    RecordRebuild(true);
    return 0;
  } catch (const std::exception& e) {
    // The old contents went with the first Clear(), so there is nothing to fall back on. Emptying
    // again removes partly built lists, and the counts recorded next are 0.
    Clear();
    RecordRebuild(false);
    qzWriteError(log, "[CArbitrageCombiInfo::update]%s", e.what());
    return -1;
  }
}

int CArbitrageCombiInfo::LoadContracts(ContractIndex* calls, ContractIndex* puts) {
  CQZLog* log = log_;
  // Read once, so one load applies one rule to its rows even if set_contract_deposit() is called
  // meanwhile.
  const ContractDepositFn deposit = deposit_.load();
  if (get_option_info_ == nullptr) {
    // Not bound yet (init not run or failed): nothing can be asked for.
    qzWriteError(log, "[CArbitrageCombiInfo::update]查询个股期权信息失败！");
    return -1;
  }
  // A local copy keeps c_str() valid through the library call without holding the filter mutex for
  // that long.
  const std::string filter = code_filter();
  qzWriteDebug(log, "[update]开始调用GetOptionInfo");
  void* buffer = nullptr;
  int length = 0;
  int return_code = 0;
  const int result = get_option_info_(filter.empty() ? nullptr : filter.c_str(), &buffer, &length, &return_code);
  qzWriteDebug(log, "[update]结束调用GetOptionInfo，返回数据包长度:%d", length);
  if (result != 0) {
    qzWriteError(log, "[CArbitrageCombiInfo::update]查询个股期权信息失败！");
    return result;
  }
  if (return_code != 0 || buffer == nullptr) {
    qzWriteError(log, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=%d", return_code);
    return -1;
  }
  // A negative length is not handed to GetUnPacker; it yields a null unpacker and takes the same
  // error return as a malformed reply.
  arbi::HostPtr<UnpackerInterface> unpacker(length >= 0 ? ProcessHostServices().pack_service->GetUnPacker(buffer, length) : nullptr);
  UnpackerInterface* row = unpacker.get();
  if (row == nullptr) {
    // A reply that is not a well-formed pack is a query error, not an empty board.
    qzWriteError(log, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=%d", return_code);
    return -1;
  }
  // Days to expiry as of this load, once per exercise date (the board has a handful of them; the
  // time-zone conversion behind each is not cheap).
  const std::time_t now = std::time(nullptr);
  std::vector<std::pair<int, int>> days_of_date;
  auto expiration_days = [&](int exercise_date) {
    for (const auto& [date, days] : days_of_date) {
      if (date == exercise_date) return days;
    }
    const int days = CalcExpirationDays(exercise_date, now);
    days_of_date.emplace_back(exercise_date, days);
    return days;
  };
  // Next() sits in the loop header, so a continue for a dropped row still moves on to the
  // following one.
  for (; row->IsEOF() == 0; row->Next()) {
    const std::string stock_code = Text(row, Field(board::kStockCode));
    const std::string market_no = Text(row, Field(board::kMarketNo));
    const std::string target_inter_code = Text(row, Field(board::kTargetInterCode));
    const std::string target_report_code = Text(row, Field(board::kTargetReportCode));
    const std::string warrant_type = Text(row, Field(board::kWarrantType));
    const std::string vc_target_type = Text(row, Field(board::kVcTargetType));
    const double exercise_price = row->GetDouble(Field(board::kExercisePrice));
    const double margin_ratio_param1 = row->GetDouble(Field(board::kMarginRatioParam1));
    const double margin_ratio_param2 = row->GetDouble(Field(board::kMarginRatioParam2));
    const double last_square_price = row->GetDouble(Field(board::kLastSquarePrice));
    const double en_yesterday_close_price = row->GetDouble(Field(board::kYesterdayClosePrice));
    const int exercise_date = row->GetInt(Field(board::kExerciseDate));
    const int multiplier_unit = row->GetInt(Field(board::kMultiplierUnit));

    ContractIndex* index = nullptr;
    if (warrant_type == "1") {
      index = calls;
    } else if (warrant_type == "2") {
      index = puts;
    } else {
      continue;
    }
    // A strike that is not a number cannot be ordered in the index.
    if (!std::isfinite(exercise_price)) continue;

    // Dividing the yyyymmdd date by 100 gives the month key: 20241225 and 20241201 both become
    // 202412. Missing levels are created on the way. A second row with the same underlying, month
    // and strike lands on the same contract and overwrites the fields below, so the later row
    // wins.
    OptionContract& contract = (*index)[target_inter_code][exercise_date / 100][exercise_price];
    contract.stock_code = stock_code;
    contract.target_report_code = target_report_code;
    contract.market_no = market_no;
    contract.exercise_price = exercise_price;
    contract.exercise_date = exercise_date;
    contract.multiplier_unit = multiplier_unit;
    contract.warrant_type = warrant_type;
    contract.vc_target_type = vc_target_type;
    contract.last_square_price = last_square_price;
    contract.en_yesterday_close_price = en_yesterday_close_price;
    contract.margin_ratio_param1 = margin_ratio_param1;
    contract.margin_ratio_param2 = margin_ratio_param2;
    contract.deposit_interest = 0.0;
    contract.expiration_days = expiration_days(exercise_date);
    // Has to come last, because the rule works from the prices and margin parameters assigned
    // above.
    if (deposit != nullptr) deposit(&contract);
  }
  return 0;
}

void CArbitrageCombiInfo::Clear() {
  // Every record of the last build is gone. Generations are unique across registries of the process.
  static std::atomic<uint64_t> next_generation{1};
  // Callers hold the exclusive lock, so a reader under ReadLock() cannot see the new generation
  // together with the old lists. The counter starts at 1, which leaves 0 for a registry that was
  // not cleared yet.
  generation_.store(next_generation.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
  lists_.clear();
  call_index_.clear();
  put_index_.clear();
}

std::shared_lock<std::shared_mutex> CArbitrageCombiInfo::ReadLock() const {
  return std::shared_lock<std::shared_mutex>(registry_lock_);
}

std::unique_lock<std::shared_mutex> CArbitrageCombiInfo::WriteLock() const {
  return std::unique_lock<std::shared_mutex>(registry_lock_);
}

std::string CArbitrageCombiInfo::code_filter() const {
  // A mutex apart from the registry lock lets the filter be read or changed while a rebuild is
  // running.
  port::MutexLock lock(filter_mutex_);
  return code_filter_;
}

void CArbitrageCombiInfo::set_code_filter(const std::string& filter) {
  port::MutexLock lock(filter_mutex_);
  code_filter_ = filter;
}

const CArbitrageCombiInfo::CombinationList& CArbitrageCombiInfo::list(CombinationFamily family) const {
  switch (family) {
    case CombinationFamily::kVertical: return lists_.vertical;
    case CombinationFamily::kButterfly: return lists_.butterfly;
    case CombinationFamily::kCondor: return lists_.condor;
    case CombinationFamily::kDeviation: return lists_.deviation;
    case CombinationFamily::kParity: return lists_.parity;
    case CombinationFamily::kBox: return lists_.box;
    case CombinationFamily::kRolling: return lists_.rolling;
  }
  // Reached for a value outside the enumerators, which gets the vertical list.
  return lists_.vertical;
}
