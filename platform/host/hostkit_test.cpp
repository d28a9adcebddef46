#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/hostkit.h"
#include "platform/pack/pack_writer.h"

namespace hostkit {
namespace {

using arbi::HostPtr;

TEST(Host, RootAnswersItsThreeNamesAsConfigured) {
  Host host;
  EXPECT_EQ(QueryAs<IPackService>(host.root(), kPackServiceName), &host.pack_service());
  EXPECT_EQ(QueryAs<ILogService>(host.root(), kLogServiceName), &host.log());
  IKnown* proc = QueryAs<IKnown>(host.root(), kProcessObjectName);
  ASSERT_NE(proc, nullptr);
  auto* context = QueryAs<IProcessContext>(proc, kProcessContextName);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetIdentifier(), 1);
  // The pointer starts non-null, so the check after the failed query proves that QueryInterface
  // clears it; a caller that ignores the return code then finds null, not a stale object.
  IKnown* out = host.root();
  EXPECT_NE(host.root()->QueryInterface("nothing", &out), 0);
  EXPECT_EQ(out, nullptr);

  // Turning off the pack service and the process object takes away just those two names; the log
  // service still answers.
  Host bare(HostConfig{.pack_service = false, .process_object = false});
  EXPECT_EQ(QueryAs<IPackService>(bare.root(), kPackServiceName), nullptr);
  EXPECT_EQ(QueryAs<IKnown>(bare.root(), kProcessObjectName), nullptr);
  EXPECT_NE(QueryAs<ILogService>(bare.root(), kLogServiceName), nullptr);
}

// A request value carrying a line end (%0A in a URL) must not forge a second, complete log line.
TEST(HostLog, ControlCharactersFromRequestsAreEscapedInFormattedLines) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"[operator_no=7\n2026-12-25 09:00:00.000 ERROR [1] forged]", "[operator_no=7\\n2026-12-25 09:00:00.000 ERROR [1] forged]"},
      {"a\rb", "a\\rb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0cut", 7), "nul\\x00cut"},
      {"esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f"},
      {"trailing line end\r\n", "trailing line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    LogLine line;
    line.utf8 = true;
    line.level = 1;
    line.text = c.text;
    const std::string formatted = FormatLogLine(line);
    // The set is built with an explicit length because it holds a NUL; as a plain C string it
    // would end there and leave \x1b and \x7f out of the search.
    EXPECT_EQ(formatted.find_first_of(std::string("\n\r\0\x1b\x7f", 5)), std::string::npos);
    // Other parts of the line come before the text, so its end is compared. This also covers the
    // tab, which the search above does not look for.
    EXPECT_EQ(formatted.substr(formatted.size() - c.shown.size()), c.shown);
  }
}

TEST(HostLog, RecordsLinesAndFeedsTheSink) {
  Host host;
  std::vector<std::string> seen;
  host.log().SetSink([&](const LogLine& line) { seen.push_back(FormatLogLine(line)); });
  ILogService* service = QueryAs<ILogService>(host.root(), kLogServiceName);
  ILogMessage* message = service->NewMessage();
  message->SetText("[X]\xb2\xe2\xca\xd4");  // GBK
  message->SetContextValue(7);
  service->Write(0, 3, message);
  // Released before the log is read back, so the checks below also show that the kept line does
  // not depend on the message staying alive.
  message->Release();

  auto lines = host.log().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].context, 7);
  // Kept lines are searched with the GBK bytes as written; the conversion to UTF-8 shows up in the
  // formatted line the sink collected.
  EXPECT_TRUE(host.log().Contains("\xb2\xe2\xca\xd4"));
  EXPECT_EQ(host.log().Count(3, "[X]"), 1);
  // The level is not a minimum: the one matching line has level 3 and is not counted under 0.
  EXPECT_EQ(host.log().Count(0, "[X]"), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("ERROR"), std::string::npos);
  EXPECT_NE(seen[0].find("[X]\u6d4b\u8bd5"), std::string::npos) << seen[0];  // UTF-8

  // With room for two, the five lines written next push out the older ones. The newest is last, so
  // lines[1] holds "4".
  host.log().SetCapacity(2);
  for (int i = 0; i < 5; ++i) {
    ILogMessage* m = service->NewMessage();
    m->SetText(std::to_string(i).c_str());
    service->Write(0, 1, m);
    m->Release();
  }
  lines = host.log().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "4");
}

TEST(GbkText, ConvertsBothWaysAndReplacesBadBytes) {
  EXPECT_EQ(GbkToUtf8("abc"), "abc");
  EXPECT_EQ(GbkToUtf8("\xb2\xe2\xca\xd4"), "\u6d4b\u8bd5");
  EXPECT_EQ(Utf8ToGbk("\u6d4b\u8bd5"), "\xb2\xe2\xca\xd4");
  // 0xFF cannot start a GBK character, and the lone 0xB2 below lacks its second byte. Both become
  // U+FFFD (EF BF BD), and the "a" before the bad byte survives.
  EXPECT_EQ(GbkToUtf8("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(GbkToUtf8("\xb2"), "\xEF\xBF\xBD");  // truncated at the end
}

// Many living threads that each converted once hold no converter each: they share the few that were
// open at the same time (here one: the conversions take turns), and every answer is right.
TEST(GbkText, ThreadsShareConvertersInsteadOfKeepingOneEach) {
  constexpr int kThreads = 48;
  std::mutex turn;
  std::atomic<int> converted{0};
  std::atomic<bool> release{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Converters may already be open when this test starts, so the bound below is counted from here
  // and not from zero.
  const std::size_t open_before = OpenGbkConverters();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      {
        // The lock keeps conversions from overlapping. Without it several converters could rightly
        // be open at once and the bound of two would not hold.
        std::lock_guard<std::mutex> lock(turn);
        if (GbkToUtf8("\xb2\xe2\xca\xd4") != "\u6d4b\u8bd5") ++wrong;
        if (Utf8ToGbk("\u6d4b\u8bd5") != "\xb2\xe2\xca\xd4") ++wrong;
      }
      ++converted;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (converted.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Counted while the 48 threads are still alive, when one converter per thread and direction
  // would show as 96 more. EXPECT lets the test go on to the joins; leaving here with joinable
  // threads would call std::terminate.
  EXPECT_LE(OpenGbkConverters(), open_before + 2);  // one per direction, not one per thread
  release = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A service that echoes item 8 back with return code 0 after `delay`.
ServiceHandler EchoService(std::chrono::milliseconds delay, std::atomic<int>* calls) {
  return [delay, calls](IMessage& request, IMessage& answer) {
    ++*calls;
    std::this_thread::sleep_for(delay);
    int length = 0;
    const void* raw = request.GetItem(8)->GetRawData(&length);
    answer.GetItem(7)->SetInt(0);
    answer.GetItem(8)->SetRawData(raw, length);
    return 0;
  };
}

TEST(HostCallContext, SendBizMsgRoutesByFunctionAndHonoursTimeout) {
  // The handlers keep a pointer to this counter. Declared before the host, it is destroyed after
  // it, and so outlives the call that times out.
  std::atomic<int> calls{0};
  Host host;
  host.RegisterService(5016, EchoService(std::chrono::milliseconds(0), &calls));
  host.RegisterService(5017, EchoService(std::chrono::milliseconds(300), &calls));
  host.RegisterService(5018, [](IMessage&, IMessage&) -> int { throw std::runtime_error("boom"); });
  auto context = host.NewCallContext();
  EXPECT_EQ(context->GetPackService(), &host.pack_service());

  // Item 5 carries the function number the call is routed by, item 8 the raw body the echo service
  // returns.
  auto send = [&](int function_no, int timeout_ms, IMessage** answer) {
    HostPtr<IMessage> request(context->GetMessageFactory()->GetMessage());
    request->GetItem(3)->SetInt(0);
    request->GetItem(5)->SetInt(function_no);
    request->GetItem(8)->SetRawData("abc", 3);
    return context->SendBizMsg(request.get(), answer, timeout_ms);
  };

  IMessage* answer = nullptr;
  ASSERT_EQ(send(5016, 5000, &answer), kSendOk);
  ASSERT_NE(answer, nullptr);
  int length = 0;
  const void* raw = answer->GetItem(8)->GetRawData(&length);
  ASSERT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(raw, "abc", 3), 0);
  EXPECT_EQ(answer->GetItem(7)->GetInt(), 0);
  EXPECT_EQ(answer->GetItem(64), nullptr);
  // After kSendOk the answer belongs to the caller, who must release it.
  answer->Release();

  // The handler sleeps 300 ms against a limit of 20 ms, so the caller gets the timeout long before
  // the handler returns.
  EXPECT_EQ(send(5017, 20, &answer), kSendTimeout);
  // The variable still held the released first answer, so null here proves that a failed send
  // resets it.
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(send(4000, 100, &answer), -1);  // no such service
  // The exception thrown by the handler ends as a return code and does not reach the caller.
  EXPECT_EQ(send(5018, 1000, &answer), -1);
  EXPECT_EQ(answer, nullptr);
  // The timed-out call finishes on its own thread; the host waits for it on destruction.
}

TEST(HostCallContext, PublisherIsWhatTheOwnerSets) {
  Host host;
  auto context = host.NewCallContext();
  EXPECT_EQ(context->GetPublisher(), nullptr);
  std::string got;
  context->SetPublisher([&](const char* topic, const char* id, UnpackerInterface* reply) {
    got = std::string(topic) + "/" + id + "/" + reply->GetStr("x");
    return 0;
  });
  IPublisher* publisher = context->GetPublisher();
  ASSERT_NE(publisher, nullptr);
  auto reply = host.NewRequest({{"x", 'S', "1"}});
  EXPECT_EQ(publisher->Push("9701", "s1", reply->UnPack()), 0);
  EXPECT_EQ(got, "9701/s1/1");
}

TEST(ReplyJson, ShapesTypesNestedPacksAndBase64) {
  Host host;
  auto inner = host.NewPacker();
  inner->AddField("leg_code");
  inner->AddStr("10001");
  inner->EndPack();

  auto reply = host.NewPacker();
  reply->AddField("n", 'I');
  reply->AddField("\xc3\xfb");  // a GBK column name
  reply->AddField("p", 'D');
  reply->AddField("c", 'C');
  reply->AddField("legs", 'R', 1024);
  reply->AddField("blob", 'R', 512);
  reply->AddInt(5);
  reply->AddStr("\xb2\xe2\xca\xd4");
  reply->AddDouble(1.25);
  reply->AddChar('1');
  // This raw value is itself a finished pack, so it comes out as nested JSON; the four plain bytes
  // after it are not one and come out as Base64.
  reply->AddRaw(inner->GetPackBuf(), inner->GetPackLen());
  reply->AddRaw("\x00\x01\x02\x03", 4);
  reply->EndPack();

  nlohmann::json json = ReplyToJson(reply->UnPack());
  ASSERT_EQ(json["columns"].size(), 6u);
  // Width 255 and scale 4 are what a column gets when AddField is given the type alone.
  EXPECT_EQ(json["columns"][0], (nlohmann::json{{"name", "n"}, {"type", "I"}, {"width", 255}, {"scale", 4}}));
  EXPECT_EQ(json["columns"][4]["width"], 1024);
  ASSERT_EQ(json["rows"].size(), 1u);
  const nlohmann::json& row = json["rows"][0];
  EXPECT_EQ(row["n"], 5);
  EXPECT_EQ(row["\u540d"], "\u6d4b\u8bd5");
  EXPECT_EQ(row["p"], 1.25);
  EXPECT_EQ(row["c"], "1");
  EXPECT_EQ(row["legs"]["rows"][0]["leg_code"], "10001");
  EXPECT_EQ(row["blob"], "AAECAw==");
  EXPECT_FALSE(json.contains("datasets"));
  EXPECT_EQ(Base64("ab", 2), "YWI=");

  // NewDataset is called on the concrete PackWriter, so its pointer is kept beside the HostPtr
  // made for the interface.
  auto* two = new arbi::pack::PackWriter();
  HostPtr<PackerInterface> several(two);
  several->AddField("a", 'I');
  several->AddInt(1);
  two->NewDataset();
  several->AddField("b");
  several->AddStr("x");
  several->EndPack();
  nlohmann::json both = ReplyToJson(several->UnPack());
  // With several datasets the top-level rows are still those of the first; "datasets" then lists
  // both, the first included.
  EXPECT_EQ(both["rows"][0]["a"], 1);
  ASSERT_EQ(both["datasets"].size(), 2u);
  EXPECT_EQ(both["datasets"][1]["rows"][0]["b"], "x");
  EXPECT_EQ(several->UnPack()->GetInt("a"), 1);  // left on dataset 0, first row
  EXPECT_TRUE(PackBytesToJson("xx", 2).is_null());
}

}  // namespace
}  // namespace hostkit
