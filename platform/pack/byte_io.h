// Little-endian writing and bounds-checked reading of the pack's fixed-size fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace arbi::pack {

// A growing block of bytes for the writer: an append of a fixed-size field is a store, not a call.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void Append(const void* bytes, std::size_t length) {
    if (length == 0) return;
    if (capacity_ - size_ < length) Grow(length);
    std::memcpy(data_.get() + size_, bytes, length);
    size_ += length;
  }
  template <class T>
  void PutLE(T value) {  // x86-64 is little-endian: the value's own bytes
    static_assert(std::is_trivially_copyable_v<T>);
    Append(&value, sizeof value);
  }
  void Reserve(std::size_t capacity) {
    if (capacity > capacity_) Reallocate(capacity);
  }
  // Empty; the room stays.
  void Clear() { size_ = 0; }
  // Empty, and the room goes.
  void Free() {
    data_.reset();
    size_ = capacity_ = 0;
  }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

 private:
  void Grow(std::size_t length) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity - size_ < length) capacity = size_ + length;
    Reallocate(capacity);
  }
  void Reallocate(std::size_t capacity) {
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[capacity]);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
