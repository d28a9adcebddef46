// PackService: our IPackService, making PackWriter packers and PackReader unpackers.
// Its lifetime is its owner's: AddRef and Release only count. Any thread may use it.
#pragma once

#include <atomic>

#include "plugin/host_interfaces/pack.h"

namespace arbi::pack {

class PackService final : public IPackService {
 public:
  PackService() = default;
  PackService(const PackService&) = delete;
  PackService& operator=(const PackService&) = delete;
  ~PackService() override = default;

  // Answers itself under kPackServiceName.
  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override;
  int Release() override;
  PackerInterface* GetPacker(int version) override;
  UnpackerInterface* GetUnPacker(const void* buffer, int length) override;
};

// One process-wide service for code that has no host at hand (platform libraries, tests).
PackService& SharedPackService();

}  // namespace arbi::pack
