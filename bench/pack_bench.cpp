// Pack format speed: building an ArbitrageMonitor-sized reply (rows of 20 columns with a nested
// pack of legs), opening it, and reading every cell by name.
#include <benchmark/benchmark.h>

#include <string>

#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"

namespace {

// Counts the nested pack too: 19 plain fields and stock_detail. The loops over plain fields
// therefore stop at kColumns - 1.
constexpr int kColumns = 20;

// Packs the four legs once and copies the same bytes into every row, so the cost per row is that
// of appending a nested pack, not of building one.
arbi::HostPtr<PackerInterface> BuildReply(int rows) {
  auto& service = arbi::pack::SharedPackService();
  arbi::HostPtr<PackerInterface> legs(service.GetPacker(2));
  legs->AddField("stock_code");
  legs->AddField("entrust_direction", 'C');
  legs->AddField("price", 'D');
  for (int i = 0; i < 4; ++i) {
    legs->AddStr("10001234");
    legs->AddChar('1');
    legs->AddDouble(0.1234);
  }
  legs->EndPack();
  arbi::HostPtr<PackerInterface> reply(service.GetPacker(2));
  for (int c = 0; c < kColumns - 1; ++c) {
    // Types rotate by c % 3: field_0 is text, field_1 an integer, field_2 a double, giving 7, 6
    // and 6 columns. The filling loop below must follow the same rotation, since values are added
    // in field order.
    reply->AddField(("field_" + std::to_string(c)).c_str(), c % 3 == 0 ? 'S' : (c % 3 == 1 ? 'I' : 'D'));
  }
  reply->AddField("stock_detail", 'R', 1024);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns - 1; ++c) {
      if (c % 3 == 0) reply->AddStr("510050C2412M02500");
      else if (c % 3 == 1) reply->AddInt(r);
      else reply->AddDouble(r * 0.25);
    }
    reply->AddRaw(legs->GetPackBuf(), legs->GetPackLen());
  }
  reply->EndPack();
  return reply;
}

void BM_BuildReply(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = BuildReply(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(reply->GetPackBuf());
  }
  // Items are rows, so the rates for 70 and 5000 rows compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildReply)->Arg(70)->Arg(5000);

void BM_OpenAndReadByName(benchmark::State& state) {
  auto reply = BuildReply(static_cast<int>(state.range(0)));
  std::string names[kColumns];
  // Names are built outside the timed loop, so only the lookups are measured.
  for (int c = 0; c < kColumns - 1; ++c) names[c] = "field_" + std::to_string(c);
  for (auto _ : state) {
    arbi::HostPtr<UnpackerInterface> reader(
        arbi::pack::SharedPackService().GetUnPacker(reply->GetPackBuf(), reply->GetPackLen()));
    double sum = 0;
    for (; !reader->IsEOF(); reader->Next()) {
      // GetDouble is asked of the text and integer columns too, so their conversion is part of the
      // time.
      for (int c = 0; c < kColumns - 1; ++c) sum += reader->GetDouble(names[c].c_str());
      int length = 0;
      benchmark::DoNotOptimize(reader->GetRaw("stock_detail", &length));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndReadByName)->Arg(70)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
