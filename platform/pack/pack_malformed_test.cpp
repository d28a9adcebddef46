/*
 * Checks that damaged packs are refused with null when they are opened, and that the undamaged one
 * still opens. One small valid pack is built with the writer, and each case spoils a fresh copy of
 * it at a fixed offset before handing it to the shared service. Because the offsets are worked out
 * by hand from the byte layout, they hold only as long as ValidPack() keeps its columns and
 * values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/pack_writer.h"

namespace arbi::pack {
namespace {

// A valid pack: one dataset, columns s (S) and r (R), one row.
std::vector<std::uint8_t> ValidPack() {
  HostPtr<PackWriter> packer(new PackWriter());
  packer->AddField("s");
  packer->AddField("r", 'R');
  packer->AddStr("abc");
  packer->AddRaw("xy", 2);
  packer->EndPack();
  return packer->bytes();
}

// Overwrites four bytes in the machine's own order, which matches the format on a little-endian
// host. The caller must keep at + 4 within the vector.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

// Offsets in ValidPack(): header 12, column count at 12, "s" column at 16 (2+1+1+1+4+4 = 13 bytes),
// "r" column at 29, row count at 42, s cell length at 46.
TEST(PackMalformed, RefusedWithoutReadingOutside) {
  const std::vector<std::uint8_t> valid = ValidPack();
  // After the s cell length at 46 come "abc" at 50, its terminator at 53, the r cell length at 54
  // and "xy" at 58, 60 bytes in all. A layout change fails here first, before the cases spoil the
  // wrong bytes.
  ASSERT_EQ(valid.size(), 46u + 4 + 3 + 1 + 4 + 2);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  } cases[] = {
      {"truncated by one", [](auto& b) { b.pop_back(); }},
      {"truncated header", [](auto& b) { b.resize(7); }},
      {"trailing garbage", [](auto& b) { b.push_back(0); }},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }},
      {"wrong version", [](auto& b) { b[3] = 1; }},
      {"total length too big", [](auto& b) { PutU32(b, 4, 0xffffffffu); }},
      {"huge dataset count", [](auto& b) { PutU32(b, 8, 0x7fffffffu); }},
      {"more datasets than bytes", [](auto& b) { PutU32(b, 8, 2); }},
      {"huge column count", [](auto& b) { PutU32(b, 12, 0xfffffff0u); }},
      {"column count past the end", [](auto& b) { PutU32(b, 12, 4000); }},
      {"name length past the end", [](auto& b) { b[16] = 0xff; b[17] = 0x0f; }},
      {"zero name length", [](auto& b) { b[16] = 0; b[17] = 0; }},
      {"name not terminated", [](auto& b) { b[19] = 'z'; }},
      {"unknown type letter", [](auto& b) { b[20] = 'Q'; }},
      {"huge row count", [](auto& b) { PutU32(b, 42, 0xffffffffu); }},
      {"string length past the end", [](auto& b) { PutU32(b, 46, 0x7ffffff0u); }},
      {"string not terminated", [](auto& b) { b[53] = 'z'; }},
      {"raw length past the end", [](auto& b) { PutU32(b, 54, 3); }},
  };
  for (const Case& c : cases) {
    // Each case starts from the valid bytes, so one spoiling can't hide another.
    std::vector<std::uint8_t> bytes = valid;
    c.spoil(bytes);
    // A copy on the heap of exactly the spoiled size lets a sanitizer see any overread.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    UnpackerInterface* reader = SharedPackService().GetUnPacker(copy.get(), static_cast<int>(bytes.size()));
    EXPECT_EQ(reader, nullptr) << c.what;
    if (reader != nullptr) reader->Release();
  }
  // The control: the same bytes unspoiled must open, or the refusals above would prove nothing.
  HostPtr<UnpackerInterface> good(SharedPackService().GetUnPacker(valid.data(), static_cast<int>(valid.size())));
  EXPECT_NE(good, nullptr);
}

TEST(PackMalformed, ZeroBytesNullAndGarbage) {
  std::uint8_t zeros[64] = {};
  EXPECT_EQ(SharedPackService().GetUnPacker(zeros, 0), nullptr);
  EXPECT_EQ(SharedPackService().GetUnPacker(zeros, sizeof zeros), nullptr);
  EXPECT_EQ(SharedPackService().GetUnPacker(nullptr, 12), nullptr);
  EXPECT_EQ(SharedPackService().GetUnPacker(zeros, -5), nullptr);
  std::string garbage = "this is not a pack at all, only text";
  EXPECT_EQ(SharedPackService().GetUnPacker(garbage.data(), static_cast<int>(garbage.size())), nullptr);
}

TEST(PackMalformed, ZeroColumnsWithRowsRefused) {
  HostPtr<PackWriter> packer(new PackWriter());
  // With no fields added the pack still holds one dataset: 12 header bytes, a column count at 12
  // and a row count at 16, which makes 20.
  packer->EndPack();
  std::vector<std::uint8_t> bytes = packer->bytes();
  ASSERT_EQ(bytes.size(), 20u);
  PutU32(bytes, 16, 1000000);  // rows without columns would take no bytes
  EXPECT_EQ(SharedPackService().GetUnPacker(bytes.data(), static_cast<int>(bytes.size())), nullptr);
}

}  // namespace
}  // namespace arbi::pack
