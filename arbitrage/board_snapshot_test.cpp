// BoardSnapshot's refresh through a source that reads in batches and answers "unchanged" for quotes
// it read before must leave every entry, ladder and change flag as reads one by one leave them, also
// when a pool thread reads half of the keys.
#include "arbitrage/board_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arbitrage/scan_test_support.h"
#include "port/worker_pool.h"

namespace {

using scan_test::FakeQuotes;

// The quotes of a FakeQuotes, read in batches: each key notes the version of the quote it was
// answered, and a quote still at that version is answered unchanged.
class NotingQuotes final : public QuoteSource {
 public:
  explicit NotingQuotes(FakeQuotes& book) : book_(book) {}
  bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) override {
    return book_.ReadQuote(market, code, out);
  }
  void ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found) override {
    for (size_t i = 0; i < count; ++i) {
      const uint64_t version = VersionOf(static_cast<char>(keys[i].market), keys[i].code) + 1;
      const char market[2] = {static_cast<char>(keys[i].market), '\0'};
      QuoteSnapshot quote;
      if (!book_.ReadQuote(market, keys[i].code, &quote)) {
        found[i] = arbi::quote_record::kQuoteMissing;
        keys[i].sequence = 0;
      } else if (keys[i].sequence == version) {
        found[i] = arbi::quote_record::kQuoteUnchanged;
        ++unchanged_;
      } else {
        out[i] = quote;
        found[i] = arbi::quote_record::kQuoteRead;
        keys[i].sequence = version;
      }
    }
  }
  // A new write of the quote of `code` (the same values or others). Not while a batch is read.
  void Wrote(const std::string& code) { ++versions_[{'1', code}]; }
  int unchanged() const { return unchanged_.load(); }

 private:
  // Read by concurrent batches (a split refresh): lookups only.
  uint64_t VersionOf(char market, const char* code) const {
    auto it = versions_.find({market, code});
    return it != versions_.end() ? it->second : 0;
  }
  FakeQuotes& book_;
  std::map<std::pair<char, std::string>, uint64_t> versions_;
  std::atomic<int> unchanged_{0};
};

void ExpectSameEntries(const BoardSnapshot& one_by_one, const BoardSnapshot& batched, int step) {
  ASSERT_EQ(one_by_one.contract_count(), batched.contract_count());
  EXPECT_EQ(one_by_one.changed(), batched.changed()) << "step " << step;
  for (size_t i = 0; i < one_by_one.contract_count(); ++i) {
    SCOPED_TRACE("step " + std::to_string(step) + " entry " + std::to_string(i));
    const BoardSnapshot::Entry& a = one_by_one.entries()[i];
    const BoardSnapshot::Entry& b = batched.entries()[i];
    ASSERT_EQ(a.quoted, b.quoted);
    ASSERT_EQ(a.stock_quoted, b.stock_quoted);
    EXPECT_EQ(a.bid, b.bid);
    EXPECT_EQ(a.ask, b.ask);
    EXPECT_EQ(a.bid_sum, b.bid_sum);
    EXPECT_EQ(a.ask_sum, b.ask_sum);
    EXPECT_EQ(a.stock_bid, b.stock_bid);
    EXPECT_EQ(a.stock_ask, b.stock_ask);
    EXPECT_EQ(a.stock_ask_sum, b.stock_ask_sum);
    EXPECT_EQ(one_by_one.hot()[i].bid, batched.hot()[i].bid);
    EXPECT_EQ(one_by_one.hot()[i].ask, batched.hot()[i].ask);
    ASSERT_EQ(a.ladder == nullptr, b.ladder == nullptr);
    if (a.ladder != nullptr) {
      EXPECT_EQ(std::memcmp(a.ladder, b.ladder, sizeof(PriceLadder)), 0);
    }
    ASSERT_EQ(a.stock_ladder == nullptr, b.stock_ladder == nullptr);
    if (a.stock_ladder != nullptr) {
      EXPECT_EQ(std::memcmp(a.stock_ladder, b.stock_ladder, sizeof(PriceLadder)), 0);
    }
  }
}

TEST(BoardSnapshotTest, BatchedRefreshWithUnchangedAnswersMatchesReadsOneByOne) {
  scan_test::Board board;
  std::vector<std::string> codes;
  for (int k = 0; k < 4; ++k) {
    for (const char* type : {"1", "2"}) {
      codes.push_back(std::string(type[0] == '1' ? "C" : "P") + std::to_string(k));
      board.Add(codes.back(), type, 2.0 + 0.1 * k);
    }
  }
  codes.push_back("510050");  // the underlying
  FakeQuotes book;
  NotingQuotes noting(book);
  BoardSnapshot one_by_one;
  BoardSnapshot batched;
  BoardSnapshot split;  // its reads shared with a pool thread kept awake for it
  board.AddTo(one_by_one);
  board.AddTo(batched);
  board.AddTo(split);
  one_by_one.Prepare(0.02, nullptr, 1, 2);
  batched.Prepare(0.02, nullptr, 1, 2);
  split.Prepare(0.02, nullptr, 1, 2);
  port::WorkerPool::KeepAwake awake(port::ScanPool(), 1);

  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
  std::uniform_int_distribution<int> what(0, 3);
  for (int step = 0; step < 200; ++step) {
    // A few writes per step: a new quote, the same quote again, or the quote gone.
    for (int n = 0; n < 2; ++n) {
      const std::string& code = codes[pick(rng)];
      switch (what(rng)) {
        case 0:
          book.Erase(code);
          break;
        case 1: {
          QuoteSnapshot same;
          if (book.ReadQuote("1", code.c_str(), &same)) book.Set(code, same);
          break;
        }
        default:
          book.Set(code, scan_test::Quote(0.01 * static_cast<double>(pick(rng) + 1), 0.02 * static_cast<double>(pick(rng) + 1),
                                          static_cast<int>(pick(rng)), static_cast<int>(pick(rng))));
      }
      noting.Wrote(code);
    }
    one_by_one.Refresh(book);
    batched.Refresh(noting);  // this small board's reads stay on this thread
    const size_t split_from = BoardSnapshot::SetRefreshSplitFromForTest(2);
    split.Refresh(noting);
    BoardSnapshot::SetRefreshSplitFromForTest(split_from);
    ExpectSameEntries(one_by_one, batched, step);
    ExpectSameEntries(one_by_one, split, step);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(noting.unchanged(), 400);  // most quotes were not read again
}

}  // namespace
