#include "platform/host/http_fields.h"

#include <gtest/gtest.h>

#include "platform/host/sse_publisher.h"

namespace arbihost {
namespace {

TEST(HttpFields, QueryParamsTakeTypesFromTheirNamesAndSkipTheToken) {
  const std::multimap<std::string, std::string> params = {
      {"SleepMs:I", "500"}, {"code", "510050"}, {"rate:D", "0.5"}, {"flag:C", "1"}, {"access_token", "secret"}};
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  ASSERT_TRUE(FieldsFromParams(params, {}, &fields, &error)) << error;
  ASSERT_EQ(fields.size(), 4u);
  for (const auto& f : fields) {
    EXPECT_NE(f.name, "access_token");
    if (f.name == "SleepMs") {
      EXPECT_EQ(f.type, 'I');
    } else if (f.name == "code") {
      EXPECT_EQ(f.type, 'S');
    } else if (f.name == "rate") {
      EXPECT_EQ(f.type, 'D');
    }
  }
}

TEST(HttpFields, BadRequestsAreRefusedWithAReason) {
  FieldLimits small;
  small.max_count = 2;
  small.max_value = 12;
  small.max_total = 20;
  struct Case {
    std::multimap<std::string, std::string> params;
    const char* fragment;
  };
  const Case cases[] = {
      {{{"n:I", "12x"}}, "whole number"},
      {{{"n:I", "99999999999"}}, "whole number"},
      {{{"d:D", "nan"}}, "number"},
      {{{"c:C", "ab"}}, "one character"},
      {{{"x:Q", "1"}}, "field name"},
      {{{"", "1"}}, "field name"},
      {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, "more than 2"},
      {{{"a", "1234567890123"}}, "longer than 12"},
      {{{"aaaaaaa", "12345678"}, {"bbbbbbb", "12345678"}}, "in all"},
      {{{"a", "1"}, {"a:I", "2"}}, "given twice"},
  };
  for (const Case& c : cases) {
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    EXPECT_FALSE(FieldsFromParams(c.params, small, &fields, &error)) << c.fragment;
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
  }
}

TEST(HttpFields, JsonBodies) {
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  ASSERT_TRUE(FieldsFromJson(R"({"operator_no":7,"rate":0.25,"name":"a","on":true,"code:I":"5"})", {}, &fields, &error))
      << error;
  ASSERT_EQ(fields.size(), 5u);
  std::map<std::string, arbi::pack::RequestField> by_name;
  for (const auto& f : fields) by_name[f.name] = f;
  EXPECT_EQ(by_name["operator_no"].type, 'I');
  EXPECT_EQ(by_name["operator_no"].value, "7");
  EXPECT_EQ(by_name["rate"].type, 'D');
  EXPECT_EQ(by_name["name"].type, 'S');
  EXPECT_EQ(by_name["on"].value, "1");
  EXPECT_EQ(by_name["code"].type, 'I');
  EXPECT_TRUE(FieldsFromJson("", {}, &fields, &error));
  EXPECT_TRUE(fields.empty());
  for (const char* bad : {"[1]", "{\"a\":", "{\"a\":null}", "{\"a\":{\"b\":1}}", "{\"a\":1e400}", "{\"n:I\":\"x\"}"}) {
    EXPECT_FALSE(FieldsFromJson(bad, {}, &fields, &error)) << bad;
  }
}

TEST(HttpFields, TokenComparison) {
  EXPECT_TRUE(TokenEquals("s3cret-token", "s3cret-token"));
  EXPECT_FALSE(TokenEquals("s3cret-token", "s3cret-tokem"));
  EXPECT_FALSE(TokenEquals("s3cret-token", "s3cret-token-and-more"));
  EXPECT_FALSE(TokenEquals("s3cret-token", ""));
  EXPECT_FALSE(TokenEquals("", ""));
}

TEST(SseStream, EventsQueueDropTheOldestAndStopAtClose) {
  EXPECT_EQ(FormatSseEvent("push", "{\"a\":1}"), "event: push\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(FormatSseEvent("push", "a\nb"), "event: push\ndata: a\ndata: b\n\n");
  SseStream stream(2);
  EXPECT_TRUE(stream.Publish("1"));
  EXPECT_TRUE(stream.Publish("2"));
  EXPECT_TRUE(stream.Publish("3"));
  EXPECT_EQ(stream.dropped(), 1u);
  std::string event;
  ASSERT_EQ(stream.Next(std::chrono::milliseconds(1), &event), SseStream::Wait::kEvent);
  EXPECT_EQ(event, "2");
  ASSERT_EQ(stream.Next(std::chrono::milliseconds(1), &event), SseStream::Wait::kEvent);
  EXPECT_EQ(event, "3");
  EXPECT_EQ(stream.Next(std::chrono::milliseconds(1), &event), SseStream::Wait::kIdle);
  stream.Close();
  EXPECT_FALSE(stream.Publish("4"));
  EXPECT_EQ(stream.Next(std::chrono::milliseconds(1), &event), SseStream::Wait::kClosed);
}

}  // namespace
}  // namespace arbihost
