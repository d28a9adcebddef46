// Test doubles for subscriptions: an in-memory pack (packer, unpacker, pack service), a call
// context, a subscriber and a publisher that records every push as a table.
#pragma once

#include <atomic>
#include <condition_variable>  // also the durations: <chrono> itself does not compile with a GBK execution charset
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"
#include "plugin/host_interfaces/subscription.h"

namespace testing_doubles {

// Keeps packed data as plain tables in memory, so nothing is serialised. A packer fills a table
// cell by cell, and its buffer is simply that table's address, which the pack service copies into
// a new unpacker. The recording publisher goes the other way: it reads a reply back into a table
// through the unpacker interface, stores it under a mutex and wakes waiting tests. The call
// context hands out the pack service and the publisher, while the subscriber carries the request
// and that context. Requests, publishers and contexts are passed as borrowed pointers, so the test
// must keep them alive.
struct FakeColumn {
  std::string name;
  char type = 'S';
  int width = 255;
  int scale = 4;
};

// Every cell is kept as text (raw cells as their bytes) together with its column's letter.
struct FakeDataset {
  std::vector<FakeColumn> columns;
  // Each row needs one cell per column, in column order: readers check a cell index against the
  // columns only and then use it on the row.
  std::vector<std::vector<std::string>> rows;
};

struct FakeTable {
  std::vector<FakeDataset> datasets;
  // Throws std::out_of_range when there are no datasets, whereas Cell answers "" in that case.
  const FakeDataset& first() const { return datasets.at(0); }
  // The text of `column` in `row` of dataset 0, "" when absent.
  std::string Cell(int row, const std::string& column) const {
    if (datasets.empty()) return "";
    const FakeDataset& d = datasets[0];
    for (size_t c = 0; c < d.columns.size(); ++c) {
      if (d.columns[c].name == column && row < static_cast<int>(d.rows.size())) return d.rows[row][c];
    }
    return "";
  }
};

// A cursor over its own copy of a table. The getters funnel through ColOk or CellOk, so a bad
// index, an unknown name or a position past the last row gives null or zero. Returned text
// pointers stay valid as long as the unpacker, because the table is not changed after
// construction.
class FakeUnpacker final : public UnpackerInterface {
 public:
  // Leave `owned` true only for objects made with new, since Release then deletes them. Pass false
  // for one on the stack or held by a smart pointer, where Release must do nothing.
  explicit FakeUnpacker(FakeTable table, bool owned = true) : table_(std::move(table)), owned_(owned) {}
  ~FakeUnpacker() override = default;
  int Release() override {
    if (owned_) delete this;
    return 0;
  }
  int GetColCount() override { return Ok() ? static_cast<int>(Cur().columns.size()) : 0; }
  const char* GetColName(int c) override { return ColOk(c) ? Cur().columns[c].name.c_str() : nullptr; }
  char GetColType(int c) override { return ColOk(c) ? Cur().columns[c].type : '\0'; }
  int GetColScale(int c) override { return ColOk(c) ? Cur().columns[c].scale : 0; }
  int GetColWidth(int c) override { return ColOk(c) ? Cur().columns[c].width : 0; }
  const char* GetStrByIndex(int c) override { return CellOk(c) ? Cur().rows[row_][c].c_str() : nullptr; }
  const char* GetStr(const char* n) override { return GetStrByIndex(Find(n)); }
  char GetCharByIndex(int c) override { return CellOk(c) && !Cur().rows[row_][c].empty() ? Cur().rows[row_][c][0] : '\0'; }
  double GetDoubleByIndex(int c) override { return CellOk(c) ? std::atof(Cur().rows[row_][c].c_str()) : 0.0; }
  double GetDouble(const char* n) override { return GetDoubleByIndex(Find(n)); }
  int GetIntByIndex(int c) override { return CellOk(c) ? std::atoi(Cur().rows[row_][c].c_str()) : 0; }
  int GetInt(const char* n) override { return GetIntByIndex(Find(n)); }
  // Unlike GetStrByIndex this reports the stored size, so bytes after an embedded zero are still
  // reachable.
  const void* GetRawByIndex(int c, int* length) override {
    *length = 0;
    if (!CellOk(c)) return nullptr;
    *length = static_cast<int>(Cur().rows[row_][c].size());
    return Cur().rows[row_][c].data();
  }
  const void* GetRaw(const char* n, int* length) override { return GetRawByIndex(Find(n), length); }
  // Has no upper bound; once past the last row, IsEOF reports true and the cell getters fall back
  // to null or zero.
  void Next() override { ++row_; }
  int IsEOF() override { return !Ok() || row_ >= static_cast<int>(Cur().rows.size()); }
  // A single dataset with columns but no rows does not count as empty; it is merely at EOF.
  int IsEmpty() override { return table_.datasets.empty() || (table_.datasets.size() == 1 && Cur().columns.empty()); }
  int GetDatasetCount() override { return static_cast<int>(table_.datasets.size()); }
  // Selecting a dataset also rewinds to its first row. A bad index returns -1 and leaves the
  // dataset and row as they were.
  int SetCurrentDatasetByIndex(int i) override {
    if (i < 0 || i >= GetDatasetCount()) return -1;
    dataset_ = i;
    row_ = 0;
    return 0;
  }
  int GetRowCount() override { return Ok() ? static_cast<int>(Cur().rows.size()) : 0; }
  void First() override { row_ = 0; }

  int current_dataset() const { return dataset_; }
  int current_row() const { return row_; }

 private:
  bool Ok() const { return dataset_ < static_cast<int>(table_.datasets.size()); }
  const FakeDataset& Cur() const { return table_.datasets[dataset_]; }
  bool ColOk(int c) const { return Ok() && c >= 0 && c < static_cast<int>(Cur().columns.size()); }
  // ColOk must come first, because it establishes that the current dataset exists before Cur()
  // indexes it.
  bool CellOk(int c) const { return ColOk(c) && row_ >= 0 && row_ < static_cast<int>(Cur().rows.size()); }
  // The first of several columns with the same name wins. The -1 for a null or unknown name is
  // passed on to the ByIndex getters, where ColOk rejects it.
  int Find(const char* name) const {
    if (!Ok() || name == nullptr) return -1;
    for (size_t c = 0; c < Cur().columns.size(); ++c) {
      if (Cur().columns[c].name == name) return static_cast<int>(c);
    }
    return -1;
  }

  FakeTable table_;
  bool owned_;
  int dataset_ = 0;
  int row_ = 0;
};

// Reference counted from zero, so whoever creates one must call AddRef before handing it out. The
// private destructor leaves Release as the way to destroy it.
class FakePacker final : public PackerInterface {
 public:
  int AddRef() override { return ++refs_; }
  int Release() override {
    // The count is copied to a local because the member is gone after the delete.
    int left = --refs_;
    if (left <= 0) delete this;
    return left;
  }
  void BeginPack() override {
    table_ = FakeTable{};
    table_.datasets.emplace_back();
    row_.clear();
    ended_ = false;
    // The cached view holds a copy of the previous table, so it is dropped here; pointers from an
    // earlier UnPack are dead after this.
    view_.reset();
  }
  int AddField(const char* name, char type, int width, int scale) override {
    // Columns are fixed once the first value has been added, even if its row is still incomplete.
    if (Dataset().rows.size() > 0 || !row_.empty()) return -1;
    Dataset().columns.push_back({name, type, width, scale});
    return 0;
  }
  int AddStr(const char* v) override { return Add(v == nullptr ? "" : v); }
  int AddInt(int v) override { return Add(std::to_string(v)); }
  int AddDouble(double v) override {
    char buf[64];
    // Six significant digits are kept whatever the column's scale: 1234.5678 is stored as
    // "1234.57" and 1234567 as "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return Add(buf);
  }
  int AddChar(char v) override { return Add(std::string(1, v)); }
  int AddRaw(const void* d, int n) override { return Add(std::string(static_cast<const char*>(d), n > 0 ? n : 0)); }
  void EndPack() override { ended_ = true; }
  // Exposes the packer's own member, so the buffer is usable only while the packer lives and
  // changes with the next BeginPack.
  void* GetPackBuf() override { return &table_; }
  int GetPackLen() override { return static_cast<int>(sizeof table_); }
  UnpackerInterface* UnPack() override {
    // Copies the table on the first call and returns the same view until BeginPack, so values
    // added later do not show in it. The packer owns the view, hence the false.
    if (!view_) view_ = std::make_unique<FakeUnpacker>(table_, false);
    return view_.get();
  }
  // Only counts the calls, as the buffer is a member and there is nothing to free.
  void FreeMem(void*) override { ++frees_; }

  const FakeTable& table() const { return table_; }
  bool ended() const { return ended_; }
  int frees() const { return frees_; }

 private:
  ~FakePacker() override = default;
  FakeDataset& Dataset() {
    if (table_.datasets.empty()) table_.datasets.emplace_back();
    return table_.datasets.back();
  }
  // Rows close themselves when they reach the column count. With two columns, "a" waits in row_,
  // "b" makes the size 2 and the pair moves into the dataset. A row left short never reaches the
  // table, as EndPack only sets a flag.
  int Add(std::string v) {
    row_.push_back(std::move(v));
    if (row_.size() >= Dataset().columns.size()) {
      Dataset().rows.push_back(std::move(row_));
      // A moved-from vector has unspecified contents, so it is cleared before the next row starts.
      row_.clear();
    }
    return 0;
  }

  std::atomic<int> refs_{0};
  FakeTable table_;
  std::vector<std::string> row_;
  bool ended_ = false;
  int frees_ = 0;
  std::unique_ptr<FakeUnpacker> view_;
};

class FakePackService final : public IPackService {
 public:
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  // The count is constant because the service is not heap managed; in FakeCallContext it is a
  // plain member.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  PackerInterface* GetPacker(int) override {
    ++packers_made;
    auto* p = new FakePacker();
    p->AddRef();
    return p;
  }
  UnpackerInterface* GetUnPacker(const void* buffer, int) override {
    // The buffer must be the address of a live FakeTable, such as GetPackBuf returns; the length
    // is ignored. The result owns a copy, outlives the packer and is freed by its Release.
    return buffer == nullptr ? nullptr : new FakeUnpacker(*static_cast<const FakeTable*>(buffer));
  }
  std::atomic<int> packers_made{0};
};

// Reads any unpacker into a table through the interface (dataset 0 only).
inline FakeTable ReadTable(UnpackerInterface* u) {
  FakeTable t;
  t.datasets.emplace_back();
  // A null unpacker yields one dataset without columns or rows, so first() still works on the
  // result.
  if (u == nullptr) return t;
  FakeDataset& d = t.datasets[0];
  for (int c = 0; c < u->GetColCount(); ++c) {
    d.columns.push_back({u->GetColName(c), u->GetColType(c), u->GetColWidth(c), u->GetColScale(c)});
  }
  // Rewinds before and after reading, so rows are complete wherever the cursor stood and the next
  // reader starts at the first row.
  for (u->First(); u->IsEOF() == 0; u->Next()) {
    std::vector<std::string> row;
    for (int c = 0; c < u->GetColCount(); ++c) {
      const char* s = u->GetStrByIndex(c);
      row.push_back(s == nullptr ? "" : s);
    }
    d.rows.push_back(std::move(row));
  }
  u->First();
  return t;
}

struct Push {
  std::string topic;
  std::string subscriber_id;
  FakeTable reply;
};

class RecordingPublisher final : public IPublisher {
 public:
  int Push(const char* topic, const char* id, UnpackerInterface* reply) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reply is copied during the call, so the caller may release it as soon as Push returns.
    pushes_.push_back({topic, id, ReadTable(reply)});
    cv_.notify_all();
    return 0;
  }
  // Returns a copy, which stays stable while other threads go on pushing. `struct` is needed
  // because the method Push hides the type's name inside this class.
  std::vector<struct Push> pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }
  size_t CountFor(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& p : pushes_) n += p.subscriber_id == id;
    return n;
  }
  // Waits (at most 5 s) until `n` pushes have arrived.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so pushes that arrived
    // earlier count and spurious wake-ups do no harm. It counts pushes for all subscribers
    // together.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return pushes_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<struct Push> pushes_;
};

class FakeCallContext final : public ICallContext {
 public:
  explicit FakeCallContext(IPublisher* publisher = nullptr) : publisher_(publisher) {}
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  // Counts the references taken (a subscription holds one while it lives); never deletes.
  int AddRef() override { return ++references; }
  int Release() override { return --references; }
  IPackService* GetPackService() override { return &packs; }
  IMessageFactory* GetMessageFactory() override { return nullptr; }
  int SendBizMsg(IMessage*, IMessage**, int) override { return -1; }
  IPublisher* GetPublisher() override { return publisher_; }

  FakePackService packs;
  // Starts at zero, so a test can expect zero again once every holder has released its reference.
  std::atomic<int> references{0};

 private:
  IPublisher* publisher_;
};

class FakeSubscriber final : public ISubscriber {
 public:
  FakeSubscriber(std::string id, std::string topic, UnpackerInterface* request, ICallContext* context)
      : id_(std::move(id)), topic_(std::move(topic)), request_(request), context_(context) {}
  const char* GetSubscriberId() override { return id_.c_str(); }
  const char* GetTopic() override { return topic_.c_str(); }
  UnpackerInterface* GetRequest() override { return request_; }
  ICallContext* GetContext() override { return context_; }

 private:
  std::string id_, topic_;
  // Request and context are borrowed: no reference is taken and nothing is released here, so both
  // must outlive their use through the subscriber.
  UnpackerInterface* request_;
  ICallContext* context_;
};

// One dataset of one row: {name, type letter, value text}.
struct FakeField {
  std::string name;
  char type;
  std::string value;
};
inline FakeTable OneRow(const std::vector<FakeField>& fields) {
  FakeTable t;
  t.datasets.emplace_back();
  std::vector<std::string> row;
  for (auto& f : fields) {
    // Width 255 and scale 4 are the same values FakeColumn defaults to.
    t.datasets[0].columns.push_back({f.name, f.type, 255, 4});
    row.push_back(f.value);
  }
  t.datasets[0].rows.push_back(row);
  return t;
}

}  // namespace testing_doubles
