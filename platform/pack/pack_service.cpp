/*
 * Hands out packers and unpackers behind the plugin interfaces, from a shared static service or
 * one that a caller owns. An unpacker is opened over the caller's bytes, and refusals come back as
 * null.
 */
#include "platform/pack/pack_service.h"

#include <cstring>

#include "platform/pack/pack_reader.h"
#include "platform/pack/pack_writer.h"

namespace arbi::pack {

int PackService::QueryInterface(const char* name, IKnown** out) {
  if (out == nullptr) return -1;
  if (name != nullptr && std::strcmp(name, kPackServiceName) == 0) {
    *out = this;
    return 0;
  }
  *out = nullptr;
  return -1;
}

int PackService::AddRef() { return 1; }

int PackService::Release() { return 1; }

PackerInterface* PackService::GetPacker(int version) {
  // The packer starts with one reference, which the caller must release; any version but 2 gives
  // null.
  if (version != 2) return nullptr;
  return new (std::nothrow) PackWriter();
}

UnpackerInterface* PackService::GetUnPacker(const void* buffer, int length) {
  if (buffer == nullptr || length <= 0) return nullptr;
  try {
    return PackReader::Open(buffer, static_cast<std::size_t>(length));
  } catch (...) {  // out of memory on a huge but well-formed pack
    return nullptr;
  }
}

PackService& SharedPackService() {
  static PackService service;
  return service;
}

}  // namespace arbi::pack
