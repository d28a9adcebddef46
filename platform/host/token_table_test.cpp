/*
 * Feeds token files as text to Parse and checks the holders that come out, the reasons for refusal
 * and the lookup by token. The operator rule is tested on holders built by hand, so those cases do
 * not depend on the parser. Each table of cases runs in one loop with a trace, so a failure shows
 * which input caused it.
 */
#include "platform/host/token_table.h"

#include <gtest/gtest.h>

namespace {

using arbihost::TokenHolder;
using arbihost::TokenTable;

// The second case mixes a comment, a blank line and blanks around colons and commas; the last two
// cover both JSON shapes, the bare list and the list under "tokens".
TEST(TokenTable, ReadsBareNamedAndJsonFiles) {
  const struct {
    std::string text;
    std::vector<std::string> names;
    std::vector<std::string> reads;  // Describe() of each
  } cases[] = {
      {"s3cret-shared-token\n", {"token"}, {"every operator"}},
      {"# desk tokens\n\ndesk7:tok-7-aaaaaaaa:7\ndesk78 : tok-78-bbbbbbbb : 7, 8\nops:tok-ops-cccccccc:*\n",
       {"desk7", "desk78", "ops"},
       {"operators 7", "operators 7,8", "every operator"}},
      {R"([{"name":"desk7","token":"t7-xxxxxxxx","operators":[7]},{"name":"all","token":"ta-yyyyyyyy","operators":"*"}])",
       {"desk7", "all"},
       {"operators 7", "every operator"}},
      {R"({"tokens":[{"name":"desk8","token":"t8-zzzzzzzz","operators":[8,9]}]})", {"desk8"}, {"operators 8,9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TokenTable table;
    std::string error;
    ASSERT_TRUE(TokenTable::Parse(c.text, &table, &error)) << error;
    // Fatal on a mismatch, because the loop below indexes the holders by the expected count.
    ASSERT_EQ(table.holders().size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(table.holders()[i].name, c.names[i]);
      EXPECT_EQ(table.holders()[i].Describe(), c.reads[i]);
    }
  }
}

// Each token in these cases contains "hidden-token", so one search of the error text finds a leak
// whichever case caused it. A new case with a token needs the same marker to be covered.
TEST(TokenTable, RefusesMalformedFilesWithoutShowingATokenInTheReason) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "no token"},
      {"# only a comment\n", "no token"},
      {"desk7:hidden-token-1\n", "line 1: not NAME:TOKEN:OPERATORS"},
      {"desk7:hidden-token-1:7:8\n", "line 1"},
      {"desk7:hidden-token-1:seven\n", "OPERATORS must be numbers"},
      {"desk7:hidden-token-1:\n", "OPERATORS must be numbers"},
      {"desk7:hidden-token-1:+7\n", "OPERATORS must be numbers"},
      {"desk 7:hidden-token-1:7\n", "not letters"},
      {"desk7::7\n", "is empty"},
      {"a:hidden-token-1:7\na:hidden-token-2:8\n", "given twice"},
      {"a:hidden-token-1:7\nb:hidden-token-1:8\n", "are the same"},
      {R"([{"name":"a","token":"hidden-token-1"}])", "needs \"name\", \"token\" and \"operators\""},
      {R"([{"name":"a","token":"hidden-token-1","operators":[]}])", "must be a list"},
      {R"([{"name":"a","token":"hidden-token-1","operators":["7"]}])", "must be a list"},
      {"[not json", "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TokenTable table;
    std::string error;
    EXPECT_FALSE(TokenTable::Parse(c.text, &table, &error));
    // Only a part of the reason is compared, which leaves room to reword the rest.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find("hidden-token"), std::string::npos) << error;
  }
}

TEST(TokenTable, FindsTheHolderOfAToken) {
  TokenTable table;
  std::string error;
  ASSERT_TRUE(TokenTable::Parse("desk7:tok-seven-1234:7\ndesk8:tok-eight-5678:8\n", &table, &error)) << error;
  // Fatal when null, since the next line dereferences the same result.
  ASSERT_NE(table.Find("tok-eight-5678"), nullptr);
  EXPECT_EQ(table.Find("tok-eight-5678")->name, "desk8");
  EXPECT_EQ(table.Find("tok-seven-1234")->name, "desk7");
  // Near misses: nothing, one character short, one too many, other letter case, and a holder's
  // name in place of its token.
  for (const char* wrong : {"", "tok-eight-567", "tok-eight-56789", "TOK-EIGHT-5678", "desk8"}) {
    EXPECT_EQ(table.Find(wrong), nullptr) << wrong;
  }
}

TEST(OperatorRefusal, AHolderReadsOnlyItsOperators) {
  // The values follow the order of the fields in TokenHolder: name, token, all_operators,
  // operators. Reordering the struct changes what these lines mean.
  TokenHolder desk7{"desk7", "t", false, {7}};
  TokenHolder all{"ops", "t", true, {}};
  using Fields = std::vector<arbi::pack::RequestField>;
  // The first group varies the function and the field type for operators 7 and 8; the next varies
  // how the number is written. The last two show what lets operator 8 through: a function outside
  // the rule, and a holder of all operators.
  const struct {
    const TokenHolder* holder;
    int function_no;
    Fields fields;
    bool refused;
  } cases[] = {
      {&desk7, 2803, Fields{{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}}, false},
      {&desk7, 2803, Fields{{"operator_no", 'S', "8"}}, true},
      {&desk7, 2804, Fields{{"operator_no", 'S', "8"}}, true},
      {&desk7, 2805, Fields{{"operator_no", 'I', "8"}}, true},
      {&desk7, 2805, Fields{{"operator_no", 'I', "7"}}, false},
      {&desk7, 2803, Fields{{"operator_no", 'S', "07"}}, false},  // the plug-in reads 7 too
      {&desk7, 2803, Fields{{"operator_no", 'S', "7x"}}, true},   // never guessed at
      {&desk7, 2803, Fields{{"operator_no", 'S', " 7"}}, true},
      {&desk7, 2803, Fields{}, true},
      {&desk7, 9701, Fields{{"operator_no", 'S', "8"}}, false},  // 9701 reads no operator's data
      {&all, 2803, Fields{{"operator_no", 'S', "8"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder->name + " " + std::to_string(c.function_no) +
                 (c.fields.empty() ? std::string(" (none)") : " " + c.fields[0].value));
    const std::string why = arbihost::OperatorRefusal(*c.holder, c.function_no, c.fields);
    EXPECT_EQ(!why.empty(), c.refused) << why;
  }
  // The full text is pinned once: it names the holder, the operator asked for and the ones the
  // holder has.
  EXPECT_EQ(arbihost::OperatorRefusal(desk7, 2803, Fields{{"operator_no", 'S', "8"}}),
            "token desk7 may not read operator 8 (it reads operators 7)");
}

}  // namespace
