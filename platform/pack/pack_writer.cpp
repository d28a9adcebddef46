/*
 * Collects typed values into one cell buffer per dataset and lays them out as a single contiguous
 * pack. A value does not name its column: it goes to the one at next_column, so calls must follow
 * the column order. The sequence is BeginPack (the constructor has already run it), AddField for
 * the columns, values row by row, then EndPack, which seals the pack. A sealed packer gives out
 * its bytes and an unpacker over them, and refuses fields, values and datasets until the next
 * BeginPack.
 */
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
  // The destructor is private, so a packer lives on the heap and ends here; its creator must call
  // Release, not delete.
  return references_.Release([this] { delete this; });
}

void PackWriter::BeginPack() {
  ResetDatasets();
  closed_bytes_ = 0;
  sealed_ = false;
  buffer_.clear();  // its room stays for the next EndPack (a packer reused pack after pack)
  // This destroys the unpacker that UnPack gave out, so a pointer to it must not be used after
  // BeginPack.
  reader_.reset();
}

void PackWriter::ResetDatasets() {
  if (datasets_.empty()) {
    datasets_.emplace_back();
    return;
  }
  datasets_.resize(1);
  Dataset& first = datasets_.front();
  first.columns.clear();
  // A small dataset's room is kept for the next pack; a large one's goes (the sealed pack holds
  // its bytes already).
  if (first.cells.capacity() > kKeptCellBytes) first.cells.Free();
  first.cells.Clear();
  first.rows = 0;
  first.next_column = 0;
}

int PackWriter::AddField(const char* name, char type, int width, int scale) {
  if (sealed_ || name == nullptr || name[0] == '\0' || !IsKnownType(type)) return -1;
  Dataset& dataset = datasets_.back();
  // The columns are fixed once the dataset holds a value, because the cells already written follow
  // the column list as it was.
  if (dataset.rows > 0 || dataset.next_column > 0) return -1;
  if (dataset.columns.size() >= kMaxColumns) return -1;
  std::size_t length = std::strlen(name);
  if (length > kMaxNameBytes) return -1;
  if (dataset.columns.empty()) dataset.columns.reserve(kFirstColumns);
  dataset.columns.push_back(Column{std::string(name, length), type, width, scale});
  return 0;
}

inline const PackWriter::Column* PackWriter::NextColumn() {
  if (sealed_) return nullptr;
  Dataset& dataset = datasets_.back();
  if (dataset.columns.empty()) return nullptr;
  // A reader refuses packs above the limit: stop adding well before it.
  if (closed_bytes_ + dataset.cells.size() > kMaxPackBytes - (1u << 20)) return nullptr;
  // The first value: room for a few rows at once instead of growing from a few bytes.
  if (dataset.cells.capacity() == 0) dataset.cells.Reserve(kFirstCellBytes);
  return &dataset.columns[dataset.next_column];
}

inline void PackWriter::Advance() {
  Dataset& dataset = datasets_.back();
  // With three columns next_column runs 0, 1, 2 and wraps to 0, and the wrap is what counts a row.
  // Hence 0 means that no row is half done.
  if (++dataset.next_column == dataset.columns.size()) {
    dataset.next_column = 0;
    ++dataset.rows;
  }
}

inline void PackWriter::PutText(const char* data, std::size_t length) {
  ByteBuffer& cells = datasets_.back().cells;
  // The length goes first, in four little-endian bytes: "ab" is stored as 2, 0, 0, 0, 'a', 'b'.
  // For an 'S' column the caller adds a zero byte that this length leaves out.
  cells.PutLE(static_cast<std::uint32_t>(length));
  cells.Append(data, length);
}

// An empty value takes the same form as a real one of its type, since the cells carry no marker
// that could show a gap.
void PackWriter::PutDefault(char type) {
  ByteBuffer& cells = datasets_.back().cells;
  switch (type) {
    case 'I': cells.PutLE<std::int32_t>(0); break;
    case 'D':
    case 'F': cells.PutLE<double>(0.0); break;
    case 'C': cells.PutLE<std::uint8_t>(0); break;
    case 'S': PutText("", 0); cells.PutLE<std::uint8_t>(0); break;
    default: PutText("", 0); break;
  }
}

void PackWriter::CompleteRow(Dataset& dataset) {
  // PutDefault and Advance work on the last dataset, so `dataset` must be that one, or next_column
  // would never come round to 0. A full row has already wrapped and gets nothing.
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
  ByteBuffer& cells = datasets_.back().cells;
  switch (column->type) {
    case 'I': cells.PutLE<std::int32_t>(LeadingInt(std::string_view(value, length))); break;
    case 'D':
    case 'F': cells.PutLE<double>(LeadingDouble(std::string_view(value, length))); break;
    // An empty string stores its terminator, 0.
    case 'C': cells.PutLE(static_cast<std::uint8_t>(value[0])); break;
    case 'S': PutText(value, length); cells.PutLE<std::uint8_t>(0); break;
    default: PutText(value, length); break;
  }
  Advance();
  return 0;
}

int PackWriter::AddInt(int value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'I') {
    datasets_.back().cells.PutLE<std::int32_t>(value);
    Advance();
    return 0;
  }
  if (column->type == 'D' || column->type == 'F') {
    datasets_.back().cells.PutLE<double>(value);
    Advance();
    return 0;
  }
  // Advance has not run yet, so AddStr finds the same column again. In a 'C' column 42 becomes
  // "42" and is stored as '4'.
  return AddStr(IntText(value).c_str());
}

int PackWriter::AddDouble(double value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'D' || column->type == 'F') {
    datasets_.back().cells.PutLE<double>(value);
    Advance();
    return 0;
  }
  if (column->type == 'I') {
    datasets_.back().cells.PutLE<std::int32_t>(DoubleToInt(value));
    Advance();
    return 0;
  }
  return AddStr(DoubleText(value).c_str());
}

int PackWriter::AddChar(char value) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  if (column->type == 'C') {
    datasets_.back().cells.PutLE(static_cast<std::uint8_t>(value));
    Advance();
    return 0;
  }
  // As one-character text, '7' in an 'I' column is stored as the number 7.
  char text[2] = {value, '\0'};
  return AddStr(text);
}

int PackWriter::AddRaw(const void* data, int length) {
  const Column* column = NextColumn();
  if (column == nullptr) return -1;
  // Null data is accepted with length 0 and counts as an empty value.
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  if (static_cast<std::size_t>(length) > kMaxPackBytes / 2) return -1;
  const char* bytes = static_cast<const char*>(data);
  std::size_t size = static_cast<std::size_t>(length);
  if (column->type == 'R') {
    PutText(size > 0 ? bytes : "", size);
  } else if (column->type == 'S') {
    PutText(size > 0 ? bytes : "", size);
    datasets_.back().cells.PutLE<std::uint8_t>(0);
  } else {
    // The copy supplies the terminator that AddStr needs. Text for these columns ends at the first
    // zero byte, while 'R' and 'S' keep all the bytes given.
    return AddStr(std::string(size > 0 ? bytes : "", size).c_str());
  }
  Advance();
  return 0;
}

int PackWriter::NewDataset() {
  if (sealed_) return -1;
  CompleteRow(datasets_.back());
  // The size is taken after the row is completed and before emplace_back, which makes the new
  // dataset the last one.
  closed_bytes_ += datasets_.back().cells.size();
  datasets_.emplace_back();
  return 0;
}

void PackWriter::EndPack() {
  if (sealed_) return;
  CompleteRow(datasets_.back());
  // The whole pack's size first, so that the buffer is sized once.
  std::size_t total = kHeaderBytes;
  for (const Dataset& dataset : datasets_) {
    // Four bytes each go to the column count and the row count. A column named "ab" takes 2 + 2 +
    // 1 + 1 + 4 + 4 = 14 bytes. This sum must match the writes below, as put checks no bounds.
    total += 4 + 4 + dataset.cells.size();
    for (const Column& column : dataset.columns) total += 2 + column.name.size() + 1 + 1 + 4 + 4;
  }
  buffer_.resize(total);
  std::uint8_t* out = buffer_.data();
  auto put = [&out](const void* data, std::size_t size) {
    std::memcpy(out, data, size);
    out += size;
  };
  auto put_le = [&put](auto value) { put(&value, sizeof value); };  // x86-64 is little-endian
  put(kMagic, sizeof kMagic);
  put_le(kFormatVersion);
  put_le(static_cast<std::uint32_t>(total));
  put_le(static_cast<std::uint32_t>(datasets_.size()));
  for (const Dataset& dataset : datasets_) {
    put_le(static_cast<std::uint32_t>(dataset.columns.size()));
    for (const Column& column : dataset.columns) {
      put_le(static_cast<std::uint16_t>(column.name.size()));
      put(column.name.data(), column.name.size());
      // A zero byte ends the name and is not part of the length written before it.
      put_le(static_cast<std::uint8_t>(0));
      put_le(static_cast<std::uint8_t>(column.type));
      put_le(static_cast<std::int32_t>(column.width));
      put_le(static_cast<std::int32_t>(column.scale));
    }
    put_le(static_cast<std::uint32_t>(dataset.rows));
    if (!dataset.cells.empty()) put(dataset.cells.data(), dataset.cells.size());
  }
  ResetDatasets();
  closed_bytes_ = 0;
  sealed_ = true;
  reader_.reset();
}

// The buffer stays the packer's own: the pointer is good until BeginPack or FreeMem.
void* PackWriter::GetPackBuf() { return sealed_ && !buffer_.empty() ? buffer_.data() : nullptr; }

int PackWriter::GetPackLen() { return sealed_ ? static_cast<int>(buffer_.size()) : 0; }

UnpackerInterface* PackWriter::UnPack() {
  if (!sealed_ || buffer_.empty()) return nullptr;
  // The first call makes the reader and later calls return the same one, which the packer owns.
  if (!reader_) reader_ = PackReader::ViewOf(buffer_);
  return reader_.get();
}

void PackWriter::FreeMem(void* buffer) {
  // A pointer other than the packer's buffer is ignored. Afterwards sealed_ is still true but the
  // buffer is empty, so GetPackLen gives 0 and UnPack gives null.
  if (buffer != nullptr && buffer == buffer_.data()) {
    // An unpacker handed out earlier reads these bytes: it keeps them until the packer resets it.
    if (reader_) reader_->TakeOver(std::move(buffer_));
    // The swap gives the storage back, where clear would keep it.
    std::vector<std::uint8_t>().swap(buffer_);
  }
}

}  // namespace arbi::pack
