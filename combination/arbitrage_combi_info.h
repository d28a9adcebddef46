// CArbitrageCombiInfo: the process-wide registry of the option board. It loads the contracts from
// vantix.dll into a call and a put index and builds the seven combination lists from them.
// Readers walk the lists under ReadLock(); every rebuild runs under the exclusive lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "combination/arbitrage_combination.h"
#include "combination/combination_builder.h"
#include "combination/library_loader.h"
#include "combination/option_contract.h"
#include "port/mutex.h"

struct IKnown;

class CQZLog;

class CArbitrageCombiInfo {
 public:
  using CombinationList = std::vector<ArbitrageCombination>;
  // vantix.dll entries.
  using GetOptionInfoFn = int (*)(const char* filter, void** buffer, int* length, int* return_code);
  using InitFn = int (*)(IKnown* root);
  // Fills a contract's margin deposit from its prices and margin parameters (the cost model's rule;
  // the result is the deposit it wrote).
  using ContractDepositFn = double (*)(OptionContract* contract);

  // The process-wide registry, created on first call (thread-safe).
  static CArbitrageCombiInfo* Instance();

  // Tests and benchmarks may make their own registry with a loader double. Without a deposit rule
  // the contracts keep a deposit of 0. Lines go to `log` (null: CQZLog::Instance()).
  explicit CArbitrageCombiInfo(std::unique_ptr<LibraryLoader> loader = MakePortLibraryLoader(),
                               ContractDepositFn deposit = nullptr, CQZLog* log = nullptr);
  ~CArbitrageCombiInfo();
  CArbitrageCombiInfo(const CArbitrageCombiInfo&) = delete;
  CArbitrageCombiInfo& operator=(const CArbitrageCombiInfo&) = delete;

  // Loads vantix.dll, resolves GetOptionInfo and init, calls init with the host's root interface and makes
  // the first rebuild under the exclusive lock. 0, -1 when the library or an entry is missing, or
  // update's non-zero result. Takes the lock itself: the caller must not hold it.
  int init();

  // Rebuild: empties the registry, loads the contracts (GetOptionInfo with the code filter,
  // unpacked through the host's pack service) and builds the seven lists. 0, or -1 / the library's result;
  // without the pack service the registry is left as it was, after any later failure it is empty.
  // Rows of another option type or with a strike that is not a number are dropped.
  // Caller holds the lock exclusively (WriteLock()); see Rebuild() for the self-locking form.
  int update();
  // update() under the exclusive lock. The caller must not hold the lock.
  int Rebuild();

  // Shared lock for walking the lists and indexes; hold it for the whole walk and do not keep
  // references past it. Any number of readers at once; rebuilds wait for them.
  std::shared_lock<std::shared_mutex> ReadLock() const;
  // Exclusive lock for update().
  std::unique_lock<std::shared_mutex> WriteLock() const;

  // Code filter handed to GetOptionInfo (empty = whole board). Any thread; takes effect at the next
  // rebuild.
  std::string code_filter() const;
  void set_code_filter(const std::string& filter);

  // Changes whenever the contracts and combinations are deleted (every rebuild), to a value no
  // registry of the process had before: a reader that saw the same generation of the same registry
  // under ReadLock() walks the same records. Any thread.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The deposit rule of the next rebuilds; the plug-in sets it on the process registry before init().
  void set_contract_deposit(ContractDepositFn deposit) { deposit_.store(deposit); }

  // The refresh thread runs while this is true; true at creation, cleared by OnStop, never set back.
  bool refresh_flag() const { return refresh_flag_.load(); }
  void clear_refresh_flag() { refresh_flag_.store(false); }

  // The lists and indexes; read only under ReadLock() (or WriteLock()).
  const CombinationList& vertical_list() const { return lists_.vertical; }
  const CombinationList& butterfly_list() const { return lists_.butterfly; }
  const CombinationList& condor_list() const { return lists_.condor; }
  const CombinationList& deviation_list() const { return lists_.deviation; }
  const CombinationList& parity_list() const { return lists_.parity; }
  const CombinationList& box_list() const { return lists_.box; }
  const CombinationList& rolling_list() const { return lists_.rolling; }
  const CombinationList& list(CombinationFamily family) const;
  const ContractIndex& call_index() const { return call_index_; }
  const ContractIndex& put_index() const { return put_index_; }

 private:
  void Clear();
  // Reads the board into `calls` and `puts` (the registry itself is not touched).
  int LoadContracts(ContractIndex* calls, ContractIndex* puts);
  // The registry's size after a rebuild, for the host's health page.
  void RecordRebuild(bool ok) const;

  // Constant after construction.
  const std::unique_ptr<LibraryLoader> loader_;
  CQZLog* const log_;

  mutable port::Mutex filter_mutex_;
  std::string code_filter_ ARBI_GUARDED_BY(filter_mutex_);
  std::atomic<bool> refresh_flag_{true};
  std::atomic<uint64_t> generation_{0};

  std::atomic<ContractDepositFn> deposit_{nullptr};

  // Guarded by registry_lock_ (shared to read, exclusive to rebuild or to bind the library).
  mutable std::shared_mutex registry_lock_;
  void* library_ = nullptr;
  GetOptionInfoFn get_option_info_ = nullptr;
  InitFn init_ = nullptr;
  CombinationLists lists_;
  ContractIndex call_index_;
  ContractIndex put_index_;
};
