// Writing a result into a host packer (fetchSqlIZ6): one column per result column, typed I, D or S.
#pragma once

#include <vector>

#include "platform/dbgate/backend.h"

struct PackerInterface;

namespace dbgate {

class PackResultWriter : public ResultSink {
 public:
  explicit PackResultWriter(PackerInterface* packer) : packer_(packer) {}
  void Begin(const std::vector<ColumnInfo>& columns) override;
  void Row(const std::vector<Cell>& cells) override;

 private:
  PackerInterface* packer_;
  std::vector<char> types_;
};

}  // namespace dbgate
