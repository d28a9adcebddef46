/*
 * Parses a pack once into tables of columns and cells, then answers the getters from those tables
 * and the pack's own bytes. Open copies the bytes, while ViewOf reads the packer's buffer in place
 * until TakeOver moves that buffer in; a reader is handed out only after Parse has succeeded. The
 * getters by name go through FindColumn to those by index, which fetch their cell through CellAt.
 * They share the current dataset and row, which SetCurrentDatasetByIndex, First and Next move.
 */
#include "platform/pack/pack_reader.h"

#include <cstring>

#include "platform/pack/byte_io.h"
#include "platform/pack/pack_format.h"
#include "platform/pack/value_text.h"

namespace arbi::pack {

namespace {

// Folds only A to Z, so bytes of other encodings must match exactly. The final comparison is true
// only when both names end together: "ab" does not match "abc".
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Smallest number of bytes a cell of `type` takes.
std::size_t MinCellBytes(char type) {
  // An S cell takes at least its 4-byte length and the terminator, an R cell just the length.
  // Parse multiplies these minimums by the row count to bound it before allocating.
  switch (type) {
    case 'I': return 4;
    case 'D':
    case 'F': return 8;
    case 'C': return 1;
    case 'S': return 5;
    default: return 4;
  }
}

}  // namespace

PackReader* PackReader::Open(const void* data, std::size_t size) {
  if (data == nullptr || size < kHeaderBytes || size > kMaxPackBytes) return nullptr;
  std::unique_ptr<PackReader> reader(new PackReader());
  const auto* begin = static_cast<const std::uint8_t*>(data);
  reader->bytes_.assign(begin, begin + size);
  reader->data_ = reader->bytes_.data();
  reader->size_ = reader->bytes_.size();
  if (!reader->Parse()) return nullptr;
  return reader.release();
}

// The flag turns Release into a no-op, so the returned unique_ptr is the one owner that destroys
// the reader.
std::unique_ptr<PackReader> PackReader::OwnedBy(const void* data, std::size_t size) {
  std::unique_ptr<PackReader> reader(Open(data, size));
  if (reader) reader->owned_by_packer_ = true;
  return reader;
}

// bytes_ stays empty here and data_ points into the caller's vector, so anything that reallocates
// or changes that vector breaks the reader.
std::unique_ptr<PackReader> PackReader::ViewOf(const std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < kHeaderBytes || buffer.size() > kMaxPackBytes) return nullptr;
  std::unique_ptr<PackReader> reader(new PackReader());
  reader->data_ = buffer.data();
  reader->size_ = buffer.size();
  reader->owned_by_packer_ = true;
  if (!reader->Parse()) return nullptr;
  return reader;
}

// Moving a vector hands over its heap block, so the offsets and data_ need no update. A buffer
// that isn't the one being read is left with the caller.
void PackReader::TakeOver(std::vector<std::uint8_t>&& buffer) {
  if (buffer.data() != data_) return;  // not the bytes it reads
  bytes_ = std::move(buffer);          // the same block: data_ stays valid
}

PackReader::~PackReader() = default;

// Walks the pack front to back and refuses it at the first mismatch. Each count is checked against
// the bytes left before anything is sized by it, so a forged count can't cause a huge allocation.
bool PackReader::Parse() {
  ByteCursor in(data_, size_);
  std::uint8_t magic[4];
  // The results need no check in the loop because a failed cursor stays failed; failed() is tested
  // before magic is compared, so unread bytes are not looked at.
  for (auto& byte : magic) in.Get(&byte);
  if (in.failed() || std::memcmp(magic, kMagic, 3) != 0 || magic[3] != kFormatVersion) return false;
  std::uint32_t total = 0, dataset_count = 0;
  if (!in.Get(&total) || !in.Get(&dataset_count)) return false;
  if (total != size_ || dataset_count > kMaxDatasets) return false;
  // Every dataset takes at least its two counts.
  if (static_cast<std::size_t>(dataset_count) * 8 > in.remaining()) return false;
  datasets_.resize(dataset_count);
  for (Dataset& dataset : datasets_) {
    std::uint32_t column_count = 0;
    if (!in.Get(&column_count) || column_count > kMaxColumns) return false;
    // Every column takes at least 12 bytes.
    if (static_cast<std::size_t>(column_count) * 12 > in.remaining()) return false;
    dataset.columns.resize(column_count);
    std::size_t row_bytes = 0;
    for (Column& column : dataset.columns) {
      std::uint16_t name_length = 0;
      std::size_t name_start = 0, terminator = 0;
      std::uint8_t type = 0;
      if (!in.Get(&name_length) || name_length == 0 || name_length > kMaxNameBytes) return false;
      if (!in.Skip(name_length, &name_start) || !in.Skip(1, &terminator) || data_[terminator] != 0) return false;
      // With the terminator checked and no zero inside the name, GetColName can return a pointer
      // into the pack as a complete C string.
      if (std::memchr(data_ + name_start, 0, name_length) != nullptr) return false;
      if (!in.Get(&type) || !IsKnownType(static_cast<char>(type))) return false;
      if (!in.Get(&column.width) || !in.Get(&column.scale)) return false;
      // Offsets fit in 32 bits because both ways of making a reader refuse packs above
      // kMaxPackBytes.
      column.name_offset = static_cast<std::uint32_t>(name_start);
      column.type = static_cast<char>(type);
      row_bytes += MinCellBytes(column.type);
    }
    if (!in.Get(&dataset.rows)) return false;
    // Without columns row_bytes is 0, so the size check below would let any row count through.
    if (dataset.rows > 0 && column_count == 0) return false;
    // For columns S and R a row takes at least 5 + 4 = 9 bytes, so with 14 bytes left one row
    // passes and two are refused. The product is taken in size_t, where a 32-bit row count can't
    // overflow it.
    if (static_cast<std::size_t>(dataset.rows) * row_bytes > in.remaining()) return false;
    dataset.cells.resize(static_cast<std::size_t>(dataset.rows) * column_count);
    // Counts cells in the order they are stored, row by row, which is the order CellAt computes
    // its index by.
    std::size_t index = 0;
    for (std::uint32_t row = 0; row < dataset.rows; ++row) {
      for (const Column& column : dataset.columns) {
        Cell& cell = dataset.cells[index++];
        switch (column.type) {
          case 'I':
            if (!in.Get(&cell.value.i)) return false;
            break;
          case 'D':
          case 'F':
            if (!in.Get(&cell.value.d)) return false;
            break;
          case 'C': {
            std::uint8_t c = 0;
            if (!in.Get(&c)) return false;
            cell.value.c = static_cast<char>(c);
            break;
          }
          // S and R share this branch: the cell records where its bytes lie instead of copying
          // them. Only S has a terminator after them, and the length doesn't count it.
          default: {
            std::uint32_t length = 0;
            std::size_t start = 0;
            if (!in.Get(&length) || !in.Skip(length, &start)) return false;
            cell.offset = static_cast<std::uint32_t>(start);
            cell.length = length;
            if (column.type == 'S') {
              std::size_t terminator = 0;
              if (!in.Skip(1, &terminator) || data_[terminator] != 0) return false;
            }
          }
        }
      }
    }
  }
  // Bytes left over after the last dataset also make the pack malformed.
  return in.remaining() == 0;
}

// A packer's reader reports 1 and lives on, because its packer destroys it; any other reader
// deletes itself when the last reference goes.
int PackReader::Release() {
  if (owned_by_packer_) return 1;
  return references_.Release([this] { delete this; });
}

// Answers 0 when there is no dataset, and the per-column getters rely on that to return before
// they index datasets_.
int PackReader::GetColCount() {
  if (current_ >= datasets_.size()) return 0;
  return static_cast<int>(datasets_[current_].columns.size());
}

const char* PackReader::GetColName(int column) {
  if (column < 0 || column >= GetColCount()) return nullptr;
  return reinterpret_cast<const char*>(data_ + datasets_[current_].columns[column].name_offset);
}

char PackReader::GetColType(int column) {
  if (column < 0 || column >= GetColCount()) return 0;
  return datasets_[current_].columns[column].type;
}

int PackReader::GetColScale(int column) {
  if (column < 0 || column >= GetColCount()) return 0;
  return datasets_[current_].columns[column].scale;
}

int PackReader::GetColWidth(int column) {
  if (column < 0 || column >= GetColCount()) return 0;
  return datasets_[current_].columns[column].width;
}

// Searches all columns once, wrapping round: with 3 columns and the last hit at 0 the order is 1,
// 2, 0. The hint may come from another dataset, but the modulo brings it into range.
int PackReader::FindColumn(const char* name) {
  if (name == nullptr || current_ >= datasets_.size()) return -1;
  const Dataset& dataset = datasets_[current_];
  const std::size_t count = dataset.columns.size();
  if (count == 0) return -1;
  // Callers mostly read columns in order: start at the one after the last found.
  std::size_t start = (last_found_ + 1) % count;
  for (std::size_t n = 0; n < count; ++n) {
    std::size_t i = (start + n) % count;
    const char* own = reinterpret_cast<const char*>(data_ + dataset.columns[i].name_offset);
    if (SameNameIgnoringCase(own, name)) {
      last_found_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Writes *type only when it returns a cell, so callers must test the pointer before using the
// type.
const PackReader::Cell* PackReader::CellAt(int column, char* type) {
  if (column < 0 || column >= GetColCount()) return nullptr;
  const Dataset& dataset = datasets_[current_];
  if (row_ >= dataset.rows) return nullptr;
  *type = dataset.columns[column].type;
  // In a dataset of 3 columns, row 1 and column 2 give cell 1 * 3 + 2 = 5.
  return &dataset.cells[static_cast<std::size_t>(row_) * dataset.columns.size() + column];
}

// S cells are answered straight from the pack, and numeric and char cells from a text made once
// and kept in texts_. R cells have no text form and give null.
const char* PackReader::GetStrByIndex(int column) {
  char type = 0;
  const Cell* cell = CellAt(column, &type);
  if (cell == nullptr || type == 'R') return nullptr;
  if (type == 'S') return reinterpret_cast<const char*>(data_ + cell->offset);
  // Keyed by dataset and cell number within it.
  std::size_t key = static_cast<std::size_t>(cell - datasets_[current_].cells.data()) * kMaxDatasets + current_;
  // Dataset numbers stay below kMaxDatasets, so two cells can't share a key: cell 5 of dataset 1
  // has 5 * 4096 + 1 = 20481.
  auto found = texts_.find(key);
  if (found == texts_.end()) {
    std::string text;
    if (type == 'I') text = IntText(cell->value.i);
    else if (type == 'C') text = cell->value.c == '\0' ? std::string() : std::string(1, cell->value.c);
    else text = DoubleText(cell->value.d);
    found = texts_.emplace(key, std::move(text)).first;
  }
  // The map keeps its elements in place when it grows, so pointers returned earlier stay valid as
  // texts are added.
  return found->second.c_str();
}

const char* PackReader::GetStr(const char* name) { return GetStrByIndex(FindColumn(name)); }

char PackReader::GetCharByIndex(int column) {
  char type = 0;
  const Cell* cell = CellAt(column, &type);
  if (cell == nullptr || type == 'R') return 0;
  if (type == 'C') return cell->value.c;
  const char* text = GetStrByIndex(column);
  return text != nullptr ? text[0] : 0;
}

double PackReader::GetDoubleByIndex(int column) {
  char type = 0;
  const Cell* cell = CellAt(column, &type);
  if (cell == nullptr) return 0.0;
  switch (type) {
    case 'I': return cell->value.i;
    case 'D':
    case 'F': return cell->value.d;
    case 'C': return LeadingDouble(std::string_view(&cell->value.c, 1));
    case 'S':
      return LeadingDouble(std::string_view(reinterpret_cast<const char*>(data_ + cell->offset), cell->length));
    default: return 0.0;
  }
}

double PackReader::GetDouble(const char* name) { return GetDoubleByIndex(FindColumn(name)); }

int PackReader::GetIntByIndex(int column) {
  char type = 0;
  const Cell* cell = CellAt(column, &type);
  if (cell == nullptr) return 0;
  switch (type) {
    case 'I': return cell->value.i;
    case 'D':
    case 'F': return DoubleToInt(cell->value.d);
    case 'C': return LeadingInt(std::string_view(&cell->value.c, 1));
    case 'S':
      return LeadingInt(std::string_view(reinterpret_cast<const char*>(data_ + cell->offset), cell->length));
    default: return 0;
  }
}

int PackReader::GetInt(const char* name) { return GetIntByIndex(FindColumn(name)); }

// The length is cleared first, so every refusal leaves 0 there. S cells are served as well,
// without their terminator.
const void* PackReader::GetRawByIndex(int column, int* length) {
  if (length != nullptr) *length = 0;
  char type = 0;
  const Cell* cell = CellAt(column, &type);
  if (cell == nullptr || (type != 'R' && type != 'S')) return nullptr;
  if (length != nullptr) *length = static_cast<int>(cell->length);
  return data_ + cell->offset;
}

const void* PackReader::GetRaw(const char* name, int* length) { return GetRawByIndex(FindColumn(name), length); }

// Stops at the row count, so extra calls past the end leave IsEOF true.
void PackReader::Next() {
  if (current_ < datasets_.size() && row_ < datasets_[current_].rows) ++row_;
}

int PackReader::IsEOF() { return current_ >= datasets_.size() || row_ >= datasets_[current_].rows ? 1 : 0; }

// Looks at columns, not rows: a dataset with columns but no rows still counts as not empty.
int PackReader::IsEmpty() {
  for (const Dataset& dataset : datasets_) {
    if (!dataset.columns.empty()) return 0;
  }
  return 1;
}

int PackReader::GetDatasetCount() { return static_cast<int>(datasets_.size()); }

// A bad index leaves the current dataset and row as they were; a good one restarts at the first
// row, even if that dataset was already current.
int PackReader::SetCurrentDatasetByIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= datasets_.size()) return -1;
  current_ = static_cast<std::size_t>(index);
  row_ = 0;
  return 0;
}

int PackReader::GetRowCount() { return current_ < datasets_.size() ? static_cast<int>(datasets_[current_].rows) : 0; }

void PackReader::First() { row_ = 0; }

}  // namespace arbi::pack
