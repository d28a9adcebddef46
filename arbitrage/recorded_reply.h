// RecordedReply: a packer that keeps the calls made on it (columns, then values row by row) so that
// one computed reply can be written again into any number of real packers, byte for byte as the
// original calls would have written it. Nested packs (raw values) are kept as their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/host_interfaces/pack.h"

class RecordedReply final : public PackerInterface {
 public:
  struct Op {
    enum Kind : uint8_t { kField, kStr, kInt, kDouble, kChar, kRaw } kind = kStr;
    char type = 'S';     // kField
    int width = 0;       // kField
    int scale = 0;       // kField
    int int_value = 0;   // kInt; kRaw: 1 when the data pointer was null
    double double_value = 0.0;
    char char_value = 0;
    std::string text;    // field name, string value or raw bytes
    bool operator==(const Op& other) const;
  };

  RecordedReply() = default;

  // The pack protocol. Never released by its users: the owner keeps it.
  int AddRef() override { return 0; }
  int Release() override { return 0; }
  void BeginPack() override { ops_.clear(); }
  int AddField(const char* name, char type, int width, int scale) override;
  int AddStr(const char* value) override;
  int AddInt(int value) override;
  int AddDouble(double value) override;
  int AddChar(char value) override;
  int AddRaw(const void* data, int length) override;
  void EndPack() override {}
  void* GetPackBuf() override { return nullptr; }
  int GetPackLen() override { return 0; }
  UnpackerInterface* UnPack() override { return nullptr; }
  void FreeMem(void*) override {}

  const std::vector<Op>& ops() const { return ops_; }
  bool operator==(const RecordedReply& other) const { return ops_ == other.ops_; }

  // Columns recorded, their names, and the values of each row (values / columns).
  int column_count() const;
  int ColumnOf(const char* name) const;  // -1 when absent
  int row_count() const;
  // The value op of `row`, `column` (both in range).
  const Op& ValueAt(int row, int column) const;

  // BeginPack on `target`, then every recorded call; with `extra` columns given, their fields follow
  // the recorded ones and `write_extra(row)` adds their values after each row's recorded values.
  template <class WriteExtra>
  void ReplayInto(PackerInterface* target, const std::vector<Op>& extra_fields, WriteExtra&& write_extra) const;
  void ReplayInto(PackerInterface* target) const {
    ReplayInto(target, {}, [](int) {});
  }

 private:
  static void Apply(const Op& op, PackerInterface* target);
  std::vector<Op> ops_;
};

template <class WriteExtra>
void RecordedReply::ReplayInto(PackerInterface* target, const std::vector<Op>& extra_fields,
                               WriteExtra&& write_extra) const {
  target->BeginPack();
  const int columns = column_count();
  size_t i = 0;
  for (; i < ops_.size() && ops_[i].kind == Op::kField; ++i) Apply(ops_[i], target);
  for (const Op& field : extra_fields) Apply(field, target);
  int in_row = 0, row = 0;
  for (; i < ops_.size(); ++i) {
    Apply(ops_[i], target);
    if (ops_[i].kind == Op::kField) continue;  // a column after the first value: passed on as it came
    if (columns > 0 && ++in_row == columns) {
      if (!extra_fields.empty()) write_extra(row);
      in_row = 0;
      ++row;
    }
  }
}
