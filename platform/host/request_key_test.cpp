// Request hashes: the same request gives the same subject on every host and edge, whatever the order
// of its fields; any difference in a field gives another.
#include "platform/host/request_key.h"

#include <gtest/gtest.h>

namespace {

using arbi::pack::RequestField;

TEST(RequestKey, SameRequestSameSubjectInAnyOrder) {
  const std::vector<RequestField> a = {{"show_amount", 'S', "5"}, {"invest_plan_type", 'S', "1,2"}, {"price_type", 'I', "1"}};
  const std::vector<RequestField> b = {{"price_type", 'I', "1"}, {"show_amount", 'S', "5"}, {"invest_plan_type", 'S', "1,2"}};
  EXPECT_EQ(arbihost::RequestHash(9701, a), arbihost::RequestHash(9701, b));
  EXPECT_EQ(arbihost::CanonicalRequest(9701, a), "9701\ninvest_plan_type:S=1,2\nprice_type:I=1\nshow_amount:S=5\n");
  const std::string hash = arbihost::RequestHash(9701, a);
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(arbihost::ResultSubject(9701, hash), "arb.9701." + hash);
  // FNV-1a 64 of "0\n" (offset basis 0xcbf29ce484222325, prime 0x100000001b3), computed independently.
  EXPECT_EQ(arbihost::RequestHash(0, {}), "07fc1e07b4bd2c5f");
}

TEST(RequestKey, AnyDifferenceGivesAnotherSubject) {
  const std::vector<RequestField> base = {{"show_amount", 'S', "5"}, {"price_type", 'S', "1"}};
  const std::vector<std::vector<RequestField>> others = {
      {{"show_amount", 'S', "6"}, {"price_type", 'S', "1"}},
      {{"show_amount", 'I', "5"}, {"price_type", 'S', "1"}},
      {{"show_amount", 'S', "5"}},
      {{"show_amount", 'S', "5"}, {"price_type", 'S', "1"}, {"code_filter", 'S', ""}},
      {{"show_amount", 'S', "5=price_type:S=1"}},
  };
  const std::string hash = arbihost::RequestHash(9701, base);
  EXPECT_NE(arbihost::RequestHash(2803, base), hash);
  for (const auto& other : others) EXPECT_NE(arbihost::RequestHash(9701, other), hash);
}

}  // namespace
