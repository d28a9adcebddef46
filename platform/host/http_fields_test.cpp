/*
 * Pins down the rules of the request fields, the token comparison and the event streams behind
 * server-sent events. Field tests feed parameters or JSON and look at the resulting types and
 * values, or at a fragment of the error text. Stream tests use no socket: they publish, poll and
 * close by hand and count wake-ups, dropped events and contexts still held. The stream tests
 * depend on the order of their calls, since each expected count builds on the steps before it.
 */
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
  // Limits this small let short inputs cross one limit at a time. The "in all" case has two fields
  // and values of 8 bytes, within 2 and 12, but its names and values add up to 30 bytes against
  // 20.
  FieldLimits small;
  small.max_count = 2;
  small.max_value = 12;
  small.max_total = 20;
  struct Case {
    std::multimap<std::string, std::string> params;
    const char* fragment;
  };
  // A fragment names the rule that must refuse the input, so a case fails when another rule
  // catches it first. The explicit lengths 12 and 4 keep the embedded NUL, which a plain literal
  // would end at.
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
      {{{std::string("oper\0ator_no", 12), "7"}}, "NUL"},
      {{{"code", std::string("51\0x", 4)}}, "NUL"},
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
  // An empty body counts as a request without fields. The vector still holds five fields from the
  // call above, so this also shows that old contents are cleared.
  EXPECT_TRUE(FieldsFromJson("", {}, &fields, &error));
  EXPECT_TRUE(fields.empty());
  // 1e400 is beyond a double and 99999999999 beyond an int32; both are refused rather than clamped
  // or turned into another type.
  for (const char* bad : {"[1]", "{\"a\":", "{\"a\":null}", "{\"a\":{\"b\":1}}", "{\"a\":1e400}", "{\"n:I\":\"x\"}",
                          "{\"n:I\":7.5}", "{\"n\":99999999999}", "{\"a\\u0000b\":1}", "{\"a\":\"x\\u0000y\"}"}) {
    EXPECT_FALSE(FieldsFromJson(bad, {}, &fields, &error)) << bad;
  }
}

// A number with a fraction stays a D field with its text: it never becomes an I field cut to 7.
TEST(HttpFields, FractionalJsonNumbersStayDoubles) {
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  // 7.0 and -0.5e1 have whole values, yet stay D: the way the number is written decides, not its
  // value.
  for (const char* body : {R"({"operator_no":7.5})", R"({"operator_no":7.0})", R"({"operator_no":-0.5e1})"}) {
    ASSERT_TRUE(FieldsFromJson(body, {}, &fields, &error)) << error;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].type, 'D') << body;
  }
  ASSERT_TRUE(FieldsFromJson(R"({"operator_no":7.5})", {}, &fields, &error));
  EXPECT_EQ(fields[0].value, "7.5");
}

TEST(HttpFields, TokenComparison) {
  EXPECT_TRUE(TokenEquals("s3cret-token", "s3cret-token"));
  EXPECT_FALSE(TokenEquals("s3cret-token", "s3cret-tokem"));
  EXPECT_FALSE(TokenEquals("s3cret-token", "s3cret-token-and-more"));
  EXPECT_FALSE(TokenEquals("s3cret-token", ""));
  // Two empty texts do not match, so an empty expected token lets nobody in.
  EXPECT_FALSE(TokenEquals("", ""));
}

TEST(SseStream, EventsQueueDropTheOldestAndStopAtClose) {
  using Poll = HttpEventSource::Poll;
  EXPECT_EQ(FormatSseEvent("push", "{\"a\":1}"), "event: push\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(FormatSseEvent("push", "a\nb"), "event: push\ndata: a\ndata: b\n\n");
  // Room for two events: "3" pushes out "1", then the greeting "0" pushes out "2", which leaves
  // "0" and "3" to be read.
  SseStream stream(2);
  EXPECT_TRUE(stream.Publish("1"));
  int woken = 0;
  stream.SetWaker([&woken] { ++woken; });
  EXPECT_EQ(woken, 1);  // something already waits
  EXPECT_TRUE(stream.Publish("2"));
  EXPECT_TRUE(stream.Publish("3"));
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(stream.dropped(), 1u);
  EXPECT_TRUE(stream.Publish("0", /*first=*/true));  // the greeting goes before the pushes
  std::string event;
  ASSERT_EQ(stream.Next(&event), Poll::kText);
  EXPECT_EQ(event, "0");
  ASSERT_EQ(stream.Next(&event), Poll::kText);
  EXPECT_EQ(event, "3");
  EXPECT_EQ(stream.Next(&event), Poll::kIdle);
  stream.Close();
  // Three wake-ups came before; the greeting and the close add one each.
  EXPECT_EQ(woken, 5);
  EXPECT_FALSE(stream.Publish("4"));
  EXPECT_EQ(stream.Next(&event), Poll::kEnded);
}

TEST(SseStreams, ALimitOfOpenStreamsAndContextsKeptOnlyWhileASubscriptionHoldsThem) {
  hostkit::Host host;
  SseStreams streams(host, 2);
  SseStreams::Entry a, b, c;
  ASSERT_TRUE(streams.Open(&a));
  ASSERT_TRUE(streams.Open(&b));
  EXPECT_FALSE(streams.Open(&c));  // the limit
  a.context->AddRef();  // as msgkit does while a subscription lives
  a.stream->Close();
  // Closing frees the slot at once, although the context is still referenced; open and kept are
  // separate counts.
  EXPECT_EQ(streams.open_count(), 1u);
  ASSERT_TRUE(streams.Open(&c));
  EXPECT_EQ(streams.kept_count(), 3u);  // a's subscription still pushes into its context
  a.context->Release();
  EXPECT_EQ(streams.kept_count(), 2u);
  b.stream->Close();
  c.stream->Close();
  EXPECT_EQ(streams.kept_count(), 0u);
  // Many cycles keep nothing behind.
  for (int i = 0; i < 1000; ++i) {
    // With a limit of 2, the third round would already fail if a closed stream kept its slot.
    SseStreams::Entry e;
    ASSERT_TRUE(streams.Open(&e));
    e.context->AddRef();
    e.stream->Close();
    e.context->Release();
  }
  EXPECT_EQ(streams.kept_count(), 0u);
  streams.CloseAll();
  // No stream is open here, so the refusal comes from CloseAll and not from the limit.
  EXPECT_FALSE(streams.Open(&c));
}

}  // namespace
}  // namespace arbihost
