// Byte layout of our pack format (little-endian throughout) and the limits a reader enforces.
//   header : "APK" + version byte (2), u32 total length of the pack, u32 dataset count
//   dataset: u32 column count, columns, u32 row count, cells row by row in column order
//   column : u16 name length, name bytes, 0, u8 type letter, i32 width, i32 scale
//   cell   : I i32 | D,F f64 | C u8 | S u32 length, bytes, 0 | R u32 length, bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace arbi::pack {

inline constexpr unsigned char kMagic[3] = {'A', 'P', 'K'};
inline constexpr unsigned char kFormatVersion = 2;
inline constexpr std::size_t kHeaderBytes = 12;

inline constexpr std::size_t kMaxPackBytes = 256u << 20;  // 256 MiB
inline constexpr std::uint32_t kMaxDatasets = 4096;
inline constexpr std::uint32_t kMaxColumns = 4096;
inline constexpr std::uint32_t kMaxNameBytes = 1024;

inline bool IsKnownType(char type) {
  return type == 'I' || type == 'S' || type == 'C' || type == 'D' || type == 'F' || type == 'R';
}

}  // namespace arbi::pack
