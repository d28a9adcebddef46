// PackWriter: our packer. Columns first, then values row by row; a value of another type than its
// column is converted (text to number by the leading-number rule, number to decimal text).
// NewDataset (ours, beyond the host's interface) closes the current dataset and opens the next one.
// Values that would take the pack near the reader's size limit are refused (-1).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arbi/ref_count.h"
#include "platform/pack/byte_io.h"
#include "plugin/host_interfaces/pack.h"

namespace arbi::pack {

class PackReader;

class PackWriter final : public PackerInterface {
 public:
  // Reference count 1: the creator releases it.
  PackWriter();
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  int AddRef() override;
  int Release() override;
  void BeginPack() override;
  int AddField(const char* name, char type = 'S', int width = 255, int scale = 4) override;
  int AddStr(const char* value) override;
  int AddInt(int value) override;
  int AddDouble(double value) override;
  int AddChar(char value) override;
  int AddRaw(const void* data, int length) override;
  void EndPack() override;
  void* GetPackBuf() override;
  int GetPackLen() override;
  UnpackerInterface* UnPack() override;
  void FreeMem(void* buffer) override;

  // Starts the next dataset (an unfinished row of the current one is completed with empty values).
  // 0, or -1 once the pack is sealed.
  int NewDataset();

  // The finished pack's bytes (empty before EndPack or after FreeMem).
  const std::vector<std::uint8_t>& bytes() const { return buffer_; }

 private:
  struct Column {
    std::string name;
    char type;
    std::int32_t width;
    std::int32_t scale;
  };
  struct Dataset {
    std::vector<Column> columns;
    ByteBuffer cells;
    std::uint32_t rows = 0;
    std::size_t next_column = 0;  // column the next value goes to
  };

  ~PackWriter() override;
  // Back to one empty dataset, keeping the first one's room when it is small.
  void ResetDatasets();
  static constexpr std::size_t kFirstColumns = 16;
  static constexpr std::size_t kFirstCellBytes = 256;
  static constexpr std::size_t kKeptCellBytes = 4096;
  // The column the next value goes to, or null when no value can be added now.
  const Column* NextColumn();
  void Advance();
  void PutText(const char* data, std::size_t length);
  void PutDefault(char type);
  void CompleteRow(Dataset& dataset);

  arbi::RefCount references_{1};
  std::vector<Dataset> datasets_;
  std::size_t closed_bytes_ = 0;  // cell bytes of the datasets before the current one
  bool sealed_ = false;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<PackReader> reader_;
};

}  // namespace arbi::pack
