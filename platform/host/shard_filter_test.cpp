// A shard beneath each request's code_filter: what a request scans on a host of shard 510050,510300.
#include "platform/host/shard_filter.h"

#include <gtest/gtest.h>

namespace {

TEST(ShardFilter, TheRequestsFilterWithinTheShard) {
  std::vector<std::string> shard;
  std::string error;
  // The text has a blank before each code, a duplicate and codes out of order; two distinct codes
  // come out, sorted.
  ASSERT_TRUE(arbihost::ParseShard(" 510300, 510050 ,510300", &shard, &error)) << error;
  EXPECT_EQ(shard, (std::vector<std::string>{"510050", "510300"}));
  const struct {
    const char* request;
    const char* runs_with;
  } cases[] = {
      {"", "510050,510300"},               // every underlying: the whole shard
      {" , ", "510050,510300"},            // no code is every underlying too
      {"510050", "510050"},
      {"159919,510300", "510300"},
      {"510300 ,510050,159919", "510050,510300"},
      {"159919", "-"},                    // none of its codes here: nothing
  };
  // The results follow the shard's order, not the request's: "510300 ,510050,159919" runs with
  // "510050,510300".
  for (const auto& c : cases) EXPECT_EQ(arbihost::ShardedCodeFilter(c.request, shard), c.runs_with) << c.request;
}

TEST(ShardFilter, OnlyArbitrageRequestsAreSharded) {
  const std::vector<std::string> shard = {"510050"};
  std::vector<arbi::pack::RequestField> without = {{"show_amount", 'S', "5"}};
  arbihost::ApplyShard(9701, shard, &without);
  // With no code_filter field to overwrite, ApplyShard adds one after the existing fields, so
  // show_amount stays first.
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[1].name, "code_filter");
  EXPECT_EQ(without[1].value, "510050");
  std::vector<arbi::pack::RequestField> with = {{"code_filter", 'S', "510300"}};
  arbihost::ApplyShard(9701, shard, &with);
  // 510300 is not in the shard of 510050. The value must be "-" and not empty, because an empty
  // filter would scan the whole shard.
  EXPECT_EQ(with[0].value, "-");
  std::vector<arbi::pack::RequestField> other = {{"operator_no", 'I', "7"}};
  arbihost::ApplyShard(2803, shard, &other);
  EXPECT_EQ(other.size(), 1u);
  std::vector<arbi::pack::RequestField> unsharded = {{"code_filter", 'S', "510300"}};
  // An empty shard means no restriction, so the request keeps its own filter instead of getting
  // "-".
  arbihost::ApplyShard(9701, {}, &unsharded);
  EXPECT_EQ(unsharded[0].value, "510300");
}

TEST(ShardFilter, BadShardsAreRefused) {
  // The first two texts leave no code at all; the others hold a blank inside a code and a ';'.
  for (const char* text : {"", " , ", "510050,51 0300", "510050;rm"}) {
    std::vector<std::string> shard;
    std::string error;
    EXPECT_FALSE(arbihost::ParseShard(text, &shard, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
