// PackReader: our unpacker. It copies the pack (a packer's own reader reads the packer's buffer
// instead), checks every length and offset once when it is made, and then answers from those bytes;
// no getter reads outside them. Texts of numeric cells are
// made on first request and stay valid as long as the reader lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arbi/ref_count.h"
#include "plugin/host_interfaces/pack.h"

namespace arbi::pack {

class PackReader final : public UnpackerInterface {
 public:
  // A reader with reference count 1 (Release destroys it at 0), or null when the bytes are not a
  // well-formed pack.
  static PackReader* Open(const void* data, std::size_t size);
  // A reader that belongs to a packer: Release does nothing. Null when malformed.
  static std::unique_ptr<PackReader> OwnedBy(const void* data, std::size_t size);
  // The same over `buffer` itself, without a copy: the packer keeps `buffer` unchanged while the
  // reader lives, or hands it over (TakeOver) before it lets it go.
  static std::unique_ptr<PackReader> ViewOf(const std::vector<std::uint8_t>& buffer);
  // Keeps `buffer` (the one this reader reads, moved in: the bytes stay where they are).
  void TakeOver(std::vector<std::uint8_t>&& buffer);

  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;
  ~PackReader() override;

  int Release() override;
  int GetColCount() override;
  const char* GetColName(int column) override;
  char GetColType(int column) override;
  int GetColScale(int column) override;
  int GetColWidth(int column) override;
  const char* GetStrByIndex(int column) override;
  const char* GetStr(const char* name) override;
  char GetCharByIndex(int column) override;
  double GetDoubleByIndex(int column) override;
  double GetDouble(const char* name) override;
  int GetIntByIndex(int column) override;
  int GetInt(const char* name) override;
  const void* GetRawByIndex(int column, int* length) override;
  const void* GetRaw(const char* name, int* length) override;
  void Next() override;
  int IsEOF() override;
  int IsEmpty() override;
  int GetDatasetCount() override;
  int SetCurrentDatasetByIndex(int index) override;
  int GetRowCount() override;
  void First() override;

  // Index of the column named `name` (ASCII case-insensitive) in the current dataset, or -1.
  int FindColumn(const char* name);
  // The pack as it was read: two readers answer the same exactly when these are equal.
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(data_), size_};
  }

 private:
  struct Column {
    std::uint32_t name_offset;  // NUL-terminated in the pack
    char type;
    std::int32_t width;
    std::int32_t scale;
  };
  struct Cell {
    std::uint32_t offset = 0;  // S, R: the bytes in the pack (S is NUL-terminated there)
    std::uint32_t length = 0;
    union {
      std::int32_t i;
      double d;
      char c;
    } value{};
  };
  struct Dataset {
    std::vector<Column> columns;
    std::uint32_t rows = 0;
    std::vector<Cell> cells;  // rows * columns, row-major
  };

  PackReader() = default;
  bool Parse();
  // The current row's cell of `column`, or null (no such column, no current row).
  const Cell* CellAt(int column, char* type);

  bool owned_by_packer_ = false;
  arbi::RefCount references_{1};
  std::vector<std::uint8_t> bytes_;  // the pack when the reader holds it (else its packer does)
  const std::uint8_t* data_ = nullptr;  // the pack read: bytes_ or the packer's buffer
  std::size_t size_ = 0;
  std::vector<Dataset> datasets_;
  std::size_t current_ = 0;
  std::uint32_t row_ = 0;
  std::size_t last_found_ = 0;  // column of the last name lookup (a search hint)
  std::unordered_map<std::size_t, std::string> texts_;  // by global cell number
};

}  // namespace arbi::pack
