// The streams' push texts: shared by the streams of one request and byte for byte what a lone
// stream writes; a slow reader gets the newest push; a closed stream lets go of what it held.
#include "platform/host/sse_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arbi/host_ptr.h"
#include "platform/host/reply_json.h"
#include "platform/pack/pack_writer.h"
#include "plugin/host_interfaces/subscription.h"

namespace arbihost {
namespace {

using arbi::pack::PackWriter;

// A finished reply pack with one row per (plan name, profit).
arbi::HostPtr<PackerInterface> Reply(const std::vector<std::pair<std::string, double>>& rows) {
  arbi::HostPtr<PackerInterface> pack(new PackWriter());
  pack->BeginPack();
  pack->AddField("plan_name");
  pack->AddField("profit", 'D', 12, 4);
  for (const auto& [name, profit] : rows) {
    pack->AddStr(name.c_str());
    pack->AddDouble(profit);
  }
  pack->EndPack();
  return pack;
}

// The event a lone stream wrote for `reply` before texts were shared.
std::string LoneEvent(UnpackerInterface* reply) {
  return "event: push\ndata: " +
         hostkit::ReplyToJson(reply).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

int Push(const SseStreams::Entry& entry, PackerInterface& reply) {
  return entry.context->GetPublisher()->Push("9701", "9701-1", reply.UnPack());
}

EventText NextText(const SseStreams::Entry& entry) {
  EventText text;
  EXPECT_EQ(entry.stream->Next(&text), HttpEventSource::Poll::kText);
  return text;
}

TEST(SseStreams, StreamsOfOneRequestShareEachPushTextByteForByte) {
  hostkit::Host host;
  SseStreams streams(host, 16);
  std::vector<std::string> tapped;
  SseStreams::Entry a, b, other, lone;
  ASSERT_TRUE(streams.Open(&a, [&tapped](const std::string& json) { tapped.push_back(json); }, "9701|k=1"));
  ASSERT_TRUE(streams.Open(&b, {}, "9701|k=1"));
  ASSERT_TRUE(streams.Open(&other, {}, "9701|k=2"));
  ASSERT_TRUE(streams.Open(&lone));
  EXPECT_EQ(streams.shared_text_slots(), 2u);

  const std::vector<std::vector<std::pair<std::string, double>>> cycles = {
      {{"box 510050", 0.0125}, {"condor 510300", -1e-7}},
      {{"box 510050", 0.0125}, {"condor 510300", -1e-7}},  // unchanged: the kept text
      {{"box 510050", 0.0126}},
      {},
  };
  EventText previous;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    // Each stream's push is its own pack of the same reply, as each subscription packs its own.
    auto for_a = Reply(cycles[i]), for_b = Reply(cycles[i]), for_other = Reply(cycles[i]), for_lone = Reply(cycles[i]);
    const std::string expected = LoneEvent(for_lone->UnPack());
    ASSERT_EQ(Push(a, *for_a), kPushDelivered);
    ASSERT_EQ(Push(b, *for_b), kPushDelivered);
    ASSERT_EQ(Push(other, *for_other), kPushDelivered);
    ASSERT_EQ(Push(lone, *for_lone), kPushDelivered);
    const EventText ta = NextText(a), tb = NextText(b), tother = NextText(other), tlone = NextText(lone);
    ASSERT_TRUE(ta && tb && tother && tlone);
    EXPECT_EQ(*ta, expected) << i;
    EXPECT_EQ(*tb, expected) << i;
    EXPECT_EQ(*tother, expected) << i;
    EXPECT_EQ(*tlone, expected) << i;
    EXPECT_EQ(ta, tb) << i;  // one text for the request
    EXPECT_NE(ta, tother) << i;
    EXPECT_NE(ta, tlone) << i;
    if (i == 1) {
      EXPECT_EQ(ta, previous);  // the same reply again: not written again
    } else if (i == 2) {
      EXPECT_NE(*ta, *previous);
    }
    previous = ta;
    ASSERT_EQ(tapped.size(), i + 1);
    EXPECT_EQ("event: push\ndata: " + tapped.back() + "\n\n", expected) << i;
  }
}

TEST(SseStream, ASlowReaderGetsTheNewestPushAndEveryOtherEvent) {
  SseStream stream(16);
  const auto push = [](int n) { return std::make_shared<const std::string>("push " + std::to_string(n)); };
  ASSERT_TRUE(stream.PublishNewest(push(1)));
  ASSERT_TRUE(stream.Publish(std::string("note")));
  ASSERT_TRUE(stream.PublishNewest(push(2)));
  ASSERT_TRUE(stream.Publish(std::string("greeting"), /*first=*/true));
  ASSERT_TRUE(stream.PublishNewest(push(3)));
  EXPECT_EQ(stream.queued(), 3u);
  EXPECT_EQ(stream.dropped(), 2u);
  std::vector<std::string> read;
  std::string text;
  while (stream.Next(&text) == HttpEventSource::Poll::kText) read.push_back(text);
  EXPECT_EQ(read, (std::vector<std::string>{"greeting", "note", "push 3"}));
  // A push already handed to the transport is never taken back: the next one simply follows.
  ASSERT_TRUE(stream.PublishNewest(push(4)));
  ASSERT_EQ(stream.Next(&text), HttpEventSource::Poll::kText);
  EXPECT_EQ(text, "push 4");
  EXPECT_EQ(stream.dropped(), 2u);
}

TEST(SseStreams, ASlowStreamsPublisherKeepsOnlyTheNewestReply) {
  hostkit::Host host;
  SseStreams streams(host, 4);
  SseStreams::Entry slow, quick;
  ASSERT_TRUE(streams.Open(&slow, {}, "9701|k=1"));
  ASSERT_TRUE(streams.Open(&quick, {}, "9701|k=1"));
  std::string newest;
  for (int i = 0; i < 50; ++i) {
    auto reply = Reply({{"box", 0.01 * i}});
    newest = LoneEvent(reply->UnPack());
    ASSERT_EQ(Push(slow, *reply), kPushDelivered);
    ASSERT_EQ(Push(quick, *reply), kPushDelivered);
    EXPECT_EQ(*NextText(quick), newest);
  }
  EXPECT_EQ(slow.stream->queued(), 1u);
  EXPECT_EQ(*NextText(slow), newest);
  EXPECT_EQ(slow.stream->dropped(), 49u);
}

TEST(SseStreams, AClosedStreamLetsGoOfItsTextsAndTheLastOneOfItsShare) {
  hostkit::Host host;
  SseStreams streams(host, 4);
  SseStreams::Entry a, b;
  ASSERT_TRUE(streams.Open(&a, {}, "9701|k=1"));
  ASSERT_TRUE(streams.Open(&b, {}, "9701|k=1"));
  auto reply = Reply({{"box", 0.5}});
  ASSERT_EQ(Push(a, *reply), kPushDelivered);
  ASSERT_EQ(Push(b, *reply), kPushDelivered);
  std::weak_ptr<const std::string> text = NextText(a);  // b's stays queued
  ASSERT_FALSE(text.expired());

  b.stream->Close();
  EXPECT_EQ(b.stream->queued(), 0u);
  EXPECT_EQ(Push(b, *reply), kPushEndSubscription);
  streams.kept_count();
  EXPECT_FALSE(text.expired());  // a's request still shares it
  EXPECT_EQ(streams.shared_text_slots(), 1u);

  a.stream->Close();
  EXPECT_EQ(streams.kept_count(), 0u);
  EXPECT_TRUE(text.expired());
  EXPECT_EQ(streams.shared_text_slots(), 0u);
}

}  // namespace
}  // namespace arbihost
