// Merging shards' 9701 replies: the rows one host scanning every shard would pack, in its order.
#include "platform/host/result_merge.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A row as the reply gives it: yields after interest and fee.
json Row(const char* name, const char* strategy, double low_key, double high_key, int amount, double interest = 0.5,
         double fee = 1.25) {
  const double high = high_key >= 99999999.99 ? high_key : high_key - interest - fee;
  return json{{"invest_plan_name", name}, {"invest_plan_type", strategy}, {"low_yield", low_key - interest - fee},
              {"high_yield", high}, {"open_amount", amount}, {"deposit_Interest", interest}, {"total_fee", fee}};
}

json Reply(std::vector<json> rows) {
  return json{{"columns", json::array({json{{"name", "invest_plan_name"}}})}, {"rows", rows}};
}

std::vector<std::string> Names(const json& reply) {
  std::vector<std::string> out;
  for (const json& row : reply["rows"]) out.push_back(row["invest_plan_name"]);
  return out;
}

TEST(ResultMerge, RowsInTheWalkOrderOfOneHost) {
  // Each shard's reply is in walk order already; the merge interleaves them by the store keys.
  const json a = Reply({Row("a1", "1", 30, 40, 5), Row("a2", "5", 20, 99999999.99, 5), Row("a3", "1", 10, 10, 9),
                        Row("a4", "1", 10, 10, 3)});
  const json b = Reply({Row("b1", "1", 25, 50, 1, 0.1, 7.3), Row("b2", "5", 20, 30, 5), Row("b3", "1", 10, 10, 3)});
  const json merged = arbihost::MergeShardReplies(9701, {&a, &b}, 10);
  // a2 before b2: same low key, the unbounded high yield is the larger; a4 before b3 by name.
  EXPECT_EQ(Names(merged), (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "a4", "b3"}));
  EXPECT_EQ(merged["columns"], a["columns"]);
  EXPECT_EQ(merged["rows"][1], b["rows"][0]);  // rows pass unchanged
}

TEST(ResultMerge, EachStrategyCutAtShowAmount) {
  const json a = Reply({Row("a1", "1", 30, 40, 5), Row("a2", "1", 20, 40, 5), Row("a3", "5", 5, 5, 5)});
  const json b = Reply({Row("b1", "1", 25, 40, 5), Row("b2", "5", 15, 40, 5), Row("b3", "5", 1, 1, 1)});
  EXPECT_EQ(Names(arbihost::MergeShardReplies(9701, {&a, &b}, 2)),
            (std::vector<std::string>{"a1", "b1", "b2", "a3"}));
  EXPECT_TRUE(arbihost::MergeShardReplies(9701, {&a, &b}, 0)["rows"].empty());
}

TEST(ResultMerge, TiesGoByPlanNameInGbkOrder) {
  // U+4E00 is 0xD2BB in GBK, U+554A is 0xB0A1: in UTF-8 the first sorts lower, in GBK the second.
  const json a = Reply({Row("\xE4\xB8\x80", "1", 10, 10, 1)});
  const json b = Reply({Row("\xE5\x95\x8A", "1", 10, 10, 1)});
  EXPECT_EQ(Names(arbihost::MergeShardReplies(9701, {&a, &b}, 5)),
            (std::vector<std::string>{"\xE5\x95\x8A", "\xE4\xB8\x80"}));
}

TEST(ResultMerge, AnErrorReplyOfAnyShardIsTheAnswer) {
  const json good = Reply({Row("a1", "1", 30, 40, 5)});
  const json error = json{{"columns", json::array({json{{"name", "error_no"}}, json{{"name", "error_info"}}})},
                          {"rows", json::array({json{{"error_no", -1000}, {"error_info", "x"}}})}};
  EXPECT_EQ(arbihost::MergeShardReplies(9701, {&good, &error}, 5), error);
  // Functions that are not sharded: the first reply stands.
  EXPECT_EQ(arbihost::MergeShardReplies(2803, {&good, &good}, 5), good);
}

}  // namespace
