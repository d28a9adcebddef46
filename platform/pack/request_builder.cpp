/*
 * Turns name, type and value fields into a request pack of a single row. ParseRequestField reads
 * one field from a word; BuildRequestBytes runs FillRequest on a new PackWriter and copies the
 * bytes out before the packer is released.
 */
#include "platform/pack/request_builder.h"

#include "arbi/host_ptr.h"
#include "platform/pack/pack_writer.h"

namespace arbi::pack {

bool ParseRequestField(std::string_view word, RequestField* field) {
  std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view key = word.substr(0, equals);
  char type = 'S';
  std::size_t colon = key.find(':');
  if (colon != std::string_view::npos) {
    std::string_view letter = key.substr(colon + 1);
    if (letter.size() != 1) return false;
    type = letter[0];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    if (type != 'I' && type != 'D' && type != 'C' && type != 'S') return false;
    key = key.substr(0, colon);
  }
  if (key.empty()) return false;
  field->name = std::string(key);
  field->type = type;
  field->value = std::string(word.substr(equals + 1));
  return true;
}

int FillRequest(PackerInterface* packer, const std::vector<RequestField>& fields) {
  if (packer == nullptr) return -1;
  packer->BeginPack();
  // Columns all come first, because PackWriter refuses AddField once a value is in.
  for (const RequestField& field : fields) {
    if (packer->AddField(field.name.c_str(), field.type, 255, 4) != 0) return -1;
  }
  for (const RequestField& field : fields) {
    packer->AddStr(field.value.c_str());
  }
  packer->EndPack();
  return 0;
}

std::vector<unsigned char> BuildRequestBytes(const std::vector<RequestField>& fields) {
  HostPtr<PackWriter> packer(new PackWriter());
  if (FillRequest(packer.get(), fields) != 0) return {};
  return std::vector<unsigned char>(packer->bytes().begin(), packer->bytes().end());
}

}  // namespace arbi::pack
