/*
 * Tests the request table from two sides. The first test sends good and malformed requests through
 * CheckRequest and compares the reason with an expected fragment. The second walks RequestSchemas
 * and looks up each field in README's tables, so that the document and the table cannot drift
 * apart in the names, examples and defaults it compares.
 */
#include "platform/host/request_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using arbi::pack::RequestField;

// Gives the inner braces a definite element type, which the nested case table below relies on. The
// vector copies the fields, so nothing refers to the temporary list afterwards.
std::vector<RequestField> Fields(std::initializer_list<RequestField> list) { return list; }

TEST(RequestSchema, MalformedRequestsAreToldWhyAndGoodOnesPass) {
  // Used in a case that names SleepMs twice: both values are acceptable, so the reason must be the
  // missing price_type.
  const RequestField sleep{"SleepMs", 'I', "1000"};
  const struct {
    int function_no;
    std::vector<RequestField> fields;
    std::string why;  // a fragment of the reason; "" passes
  } cases[] = {
      {9701, Fields({{"price_type", 'S', "1"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1,2"}, {"riskfree_rate", 'S', "0.015"}}), ""},
      {9701, Fields({{"price_type", 'I', "1"}, {"amount_type", 'I', "0"}, {"show_amount", 'I', "-1"},
                     {"invest_plan_type", 'S', "9"}, {"riskfree_rate", 'D', "0.015"}, {"push_mode", 'S', "x"}}),
       ""},  // a field the table does not name passes unchecked
      {9701, Fields({{"price_type", 'S', "abc"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1"}}), "price_type: 'abc' is not a whole number"},
      {9701, Fields({{"price_type", 'S', "3x"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1"}}), "price_type: '3x' is not a whole number"},
      {9701, Fields({{"price_type", 'S', "6"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1"}}), "price_type: '6' is out of range (0 to 5)"},
      {9701, Fields({{"price_type", 'D', "1"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1"}}), "price_type: type D cannot carry a whole number"},
      {9701, Fields({{"price_type", 'S', "1"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"}}),
       "invest_plan_type: required by 9701"},
      {9701, Fields({{"price_type", 'S', "1"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'S', "1"}, {"riskfree_rate", 'S', "1.5%"}}), "riskfree_rate: '1.5%' is not a number"},
      {9701, Fields({{"price_type", 'S', "1"}, {"amount_type", 'S', "3"}, {"show_amount", 'S', "5"},
                     {"invest_plan_type", 'C', "1"}}), "invest_plan_type: type C"},
      {9701, Fields({sleep, {"SleepMs", 'S', "1"}}), "price_type: required"},
      {2803, Fields({{"price_type", 'S', "1"}}), "operator_no: required by 2803 (CloseMonitor), missing"},
      {2803, Fields({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"SleepMs", 'S', "fast"}}),
       "SleepMs: 'fast' is not a whole number"},
      {2803, Fields({{"operator_no", 'S', "99999999999"}, {"price_type", 'S', "1"}}), "not a whole number"},
      {2803, Fields({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}}), ""},
      {2804, Fields({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "0"}}),
       "amount_type: '0' is out of range (1 to 5)"},
      {2804, Fields({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "5"}}), ""},
      {2805, Fields({{"operator_no", 'I', "7"}, {"risk_type", 'I', "1"}}), ""},
      {2805, Fields({{"operator_no", 'I', "0"}, {"risk_type", 'I', "1"}}), "operator_no: '0' is out of range"},
      {2805, Fields({{"operator_no", 'I', "7"}}), "risk_type: required"},
      {2802, Fields({}), ""},
      {1234, Fields({{"anything", 'C', "x"}}), ""},  // no schema: the plug-in decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.function_no) + " expecting '" + c.why + "'");
    const std::string why = arbihost::CheckRequest(c.function_no, c.fields);
    // Passing cases need a comparison of their own: searching for an empty fragment succeeds in
    // every string, so a wrongly refused request would go unnoticed.
    if (c.why.empty()) {
      EXPECT_EQ(why, "");
    } else {
      // A fragment is enough, so the rest of the wording can change without touching the cases.
      // The full reason is printed on failure.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// README's field tables mirror the schema: every field of every function, with its type, range,
// default and example, under the function's heading.
TEST(RequestSchema, ReadmeDocumentsEveryFieldOfEveryFunction) {
  const char* source = std::getenv("ARBI_SOURCE_DIR");
  // The source tree is found through the environment; without it the test is skipped, not failed.
  if (source == nullptr) GTEST_SKIP() << "ARBI_SOURCE_DIR not set";
  std::ifstream in(std::string(source) + "/README.md");
  ASSERT_TRUE(in) << "no README.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  for (const arbihost::FunctionSchema& schema : arbihost::RequestSchemas()) {
    // For example "### 9701 ArbitrageMonitor"; README must use exactly this form.
    const std::string heading = "### " + std::to_string(schema.function_no) + " " + schema.name;
    const std::size_t start = readme.find(heading);
    // Has to stop the test here, since substr with npos as its start would throw.
    ASSERT_NE(start, std::string::npos) << heading;
    // The search is confined to one function's section, because names such as price_type occur
    // under several functions and the first table would answer for the others. The last section
    // runs to the end of the file.
    const std::size_t end = readme.find("\n### ", start + 1);
    const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const arbihost::FieldRule& field : schema.fields) {
      // Matches the whole name cell with its bars and backticks, so a mention of the name in
      // another field's description is not taken for its row.
      const std::string row = std::string("| `") + field.name + "` |";
      const std::size_t at = section.find(row);
      ASSERT_NE(at, std::string::npos) << heading << " lacks " << row;
      // If the row is the last line and has no line break, the length becomes very large and
      // substr cuts it at the end.
      std::string line = section.substr(at, section.find('\n', at) - at);
      // Turns "2\|2.5" back into "2|2.5", so that fee examples compare equal to the schema. After
      // the erase `bar` stands on the bar itself and the search goes on from there.
      for (std::size_t bar = line.find("\\|"); bar != std::string::npos; bar = line.find("\\|", bar)) {
        line.erase(bar, 1);  // a table cell writes | as \|
      }
      // The backticks keep a short example such as 1 from matching a digit elsewhere in the row.
      EXPECT_NE(line.find(std::string("`") + field.example + "`"), std::string::npos) << line;
      // A required field has an empty default, which would match every row, so the word "required"
      // is looked for instead.
      EXPECT_NE(line.find(field.required ? "required" : field.default_text), std::string::npos) << line;
    }
  }
}

}  // namespace
