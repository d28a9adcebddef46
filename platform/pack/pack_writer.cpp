#include "platform/pack/pack_writer.h"

#include <cstring>

#include "platform/pack/byte_io.h"
#include "platform/pack/pack_format.h"
#include "platform/pack/pack_reader.h"
#include "platform/pack/value_text.h"

namespace arbi::pack {

PackWriter::PackWriter() { BeginPack(); }

PackWriter::~PackWriter() = default;

int PackWriter::AddRef() { return references_.Add(); }

int PackWriter::Release() {
  return references_.Release([this] { delete this; });
}

void PackWriter::BeginPack() {
  datasets_.clear();
  datasets_.emplace_back();
  closed_bytes_ = 0;
  sealed_ = false;
  buffer_.clear();
  reader_.reset();
}

int PackWriter::AddField(const char* name, char type, int width, int scale) {
  if (sealed_ || name == nullptr || name[0] == '\0' || !IsKnownType(type)) return -1;
  Dataset& dataset = datasets_.back();
  if (dataset.rows > 0 || dataset.next_column > 0) return -1;
  if (dataset.columns.size() >= kMaxColumns) return -1;
  std::size_t length = std::strlen(name);
  if (length > kMaxNameBytes) return -1;
  dataset.columns.push_back(Column{std::string(name, length), type, width, scale});
  return 0;
}

const PackWriter::Column* PackWriter::NextColumn() {
  if (sealed_) return nullptr;
  Dataset& dataset = datasets_.back();
  if (dataset.columns.empty()) return nullptr;
  // A reader refuses packs above the limit: stop adding well before it.
  if (closed_bytes_ + dataset.cells.size() > kMaxPackBytes - (1u << 20)) return nullptr;
  return &dataset.columns[dataset.next_column];
}

void PackWriter::Advance() {
  Dataset& dataset = datasets_.back();
  if (++dataset.next_column == dataset.columns.size()) {
    dataset.next_column = 0;
    ++dataset.rows;
  }
}

void PackWriter::PutText(const char* data, std::size_t length) {
  std::vector<std::uint8_t>& cells = datasets_.back().cells;
  PutLE<std::uint32_t>(cells, static_cast<std::uint32_t>(length));
  cells.insert(cells.end(), data, data + length);
}

void PackWriter::PutDefault(char type) {
  std::vector<std::uint8_t>& cells = datasets_.back().cells;
  switch (type) {
    case 'I': PutLE<std::int32_t>(cells, 0); break;
    case 'D':
    case 'F': PutLE<double>(cells, 0.0); break;
    case 'C': cells.push_back(0); break;
    case 'S': PutText("", 0); cells.push_back(0); break;
    default: PutText("", 0); break;
  }
}

void PackWriter::CompleteRow(Dataset& dataset) {
  while (dataset.next_column != 0) {
    PutDefault(dataset.columns[dataset.next_column].type);
    Advance();
  }
}

int PackWriter::AddStr(const char* value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (value == nullptr) value = "";
  std::size_t length = std::strlen(value);
  if (length > kMaxPackBytes / 2) return -1;
  std::vector<std::uint8_t>& cells = datasets_.back().cells;
  switch (column->type) {
    case 'I': PutLE<std::int32_t>(cells, LeadingInt(std::string_view(value, length))); break;
    case 'D':
    case 'F': PutLE<double>(cells, LeadingDouble(std::string_view(value, length))); break;
    case 'C': cells.push_back(static_cast<std::uint8_t>(value[0])); break;
    case 'S': PutText(value, length); cells.push_back(0); break;
    default: PutText(value, length); break;
  }
  Advance();
  return 0;
}

int PackWriter::AddInt(int value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'I') {
    PutLE<std::int32_t>(datasets_.back().cells, value);
    Advance();
    return 0;
  }
  if (column->type == 'D' || column->type == 'F') {
    PutLE<double>(datasets_.back().cells, value);
    Advance();
    return 0;
  }
  return AddStr(IntText(value).c_str());
}

int PackWriter::AddDouble(double value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'D' || column->type == 'F') {
    PutLE<double>(datasets_.back().cells, value);
    Advance();
    return 0;
  }
  if (column->type == 'I') {
    PutLE<std::int32_t>(datasets_.back().cells, DoubleToInt(value));
    Advance();
    return 0;
  }
  return AddStr(DoubleText(value).c_str());
}

int PackWriter::AddChar(char value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'C') {
    datasets_.back().cells.push_back(static_cast<std::uint8_t>(value));
    Advance();
    return 0;
  }
  char text[2] = {value, '\0'};
  return AddStr(text);
}

int PackWriter::AddRaw(const void* data, int length) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  if (static_cast<std::size_t>(length) > kMaxPackBytes / 2) return -1;
  const char* bytes = static_cast<const char*>(data);
  std::size_t size = static_cast<std::size_t>(length);
  if (column->type == 'R') {
    PutText(size > 0 ? bytes : "", size);
  } else if (column->type == 'S') {
    PutText(size > 0 ? bytes : "", size);
    datasets_.back().cells.push_back(0);
  } else {
    return AddStr(std::string(size > 0 ? bytes : "", size).c_str());
  }
  Advance();
  return 0;
}

int PackWriter::NewDataset() {
  if (sealed_) return -1;
  CompleteRow(datasets_.back());
  closed_bytes_ += datasets_.back().cells.size();
  datasets_.emplace_back();
  return 0;
}

void PackWriter::EndPack() {
  if (sealed_) return;
  CompleteRow(datasets_.back());
  buffer_.clear();
  for (unsigned char byte : kMagic) buffer_.push_back(byte);
  buffer_.push_back(kFormatVersion);
  PutLE<std::uint32_t>(buffer_, 0);  // total length, patched below
  PutLE<std::uint32_t>(buffer_, static_cast<std::uint32_t>(datasets_.size()));
  for (const Dataset& dataset : datasets_) {
    PutLE<std::uint32_t>(buffer_, static_cast<std::uint32_t>(dataset.columns.size()));
    for (const Column& column : dataset.columns) {
      PutLE<std::uint16_t>(buffer_, static_cast<std::uint16_t>(column.name.size()));
      buffer_.insert(buffer_.end(), column.name.begin(), column.name.end());
      buffer_.push_back(0);
      buffer_.push_back(static_cast<std::uint8_t>(column.type));
      PutLE<std::int32_t>(buffer_, column.width);
      PutLE<std::int32_t>(buffer_, column.scale);
    }
    PutLE<std::uint32_t>(buffer_, dataset.rows);
    buffer_.insert(buffer_.end(), dataset.cells.begin(), dataset.cells.end());
  }
  std::uint32_t total = static_cast<std::uint32_t>(buffer_.size());
  std::memcpy(buffer_.data() + 4, &total, sizeof total);
  datasets_.clear();
  datasets_.emplace_back();
  closed_bytes_ = 0;
  sealed_ = true;
  reader_.reset();
}

void* PackWriter::GetPackBuf() { return sealed_ && !buffer_.empty() ? buffer_.data() : nullptr; }

int PackWriter::GetPackLen() { return sealed_ ? static_cast<int>(buffer_.size()) : 0; }

UnpackerInterface* PackWriter::UnPack() {
  if (!sealed_ || buffer_.empty()) return nullptr;
  if (!reader_) reader_ = PackReader::ViewOf(buffer_);
  return reader_.get();
}

void PackWriter::FreeMem(void* buffer) {
  if (buffer != nullptr && buffer == buffer_.data()) {
    // An unpacker handed out earlier reads these bytes: it keeps them until the packer resets it.
    if (reader_) reader_->TakeOver(std::move(buffer_));
    std::vector<std::uint8_t>().swap(buffer_);
  }
}

}  // namespace arbi::pack
