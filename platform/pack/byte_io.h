// Little-endian writing and bounds-checked reading of the pack's fixed-size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace arbi::pack {

template <class T>
void PutLE(std::vector<std::uint8_t>& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));  // x86-64 is little-endian
}

// Reads forward over [data, data + size); every read fails once past the end, and stays failed.
class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  bool Get(T* value) {
    if (failed_ || size_ - offset_ < sizeof(T)) return Fail();
    std::memcpy(value, data_ + offset_, sizeof(T));
    offset_ += sizeof(T);
    return true;
  }
  // Skips `length` bytes, answering where they start.
  bool Skip(std::size_t length, std::size_t* start) {
    if (failed_ || size_ - offset_ < length) return Fail();
    *start = offset_;
    offset_ += length;
    return true;
  }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return size_ - offset_; }
  bool failed() const { return failed_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace arbi::pack
