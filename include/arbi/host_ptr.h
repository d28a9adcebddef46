// HostPtr: owns one reference of a host object (packer, unpacker, message, IKnown) and releases it
// exactly once. PackPtr also frees the finished pack's buffer first (a packer whose pack was handed
// on by pointer). OutParam takes an object a call hands out through a T** parameter.
#pragma once

#include <memory>

#include "plugin/host_interfaces/pack.h"

namespace arbi {

struct ReleaseDeleter {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};

template <class T>
using HostPtr = std::unique_ptr<T, ReleaseDeleter>;

struct FreePackAndRelease {
  void operator()(PackerInterface* packer) const {
    if (packer == nullptr) return;
    void* buffer = packer->GetPackBuf();
    if (buffer != nullptr) packer->FreeMem(buffer);
    packer->Release();
  }
};

using PackPtr = std::unique_ptr<PackerInterface, FreePackAndRelease>;

// `call(..., arbi::OutParam(holder), ...)`: whatever the call writes is owned by `holder` at the end
// of the full expression, also when the call throws.
template <class T>
class OutParam {
 public:
  explicit OutParam(HostPtr<T>& holder) : holder_(holder) {}
  ~OutParam() { holder_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator T**() { return &raw_; }

 private:
  HostPtr<T>& holder_;
  T* raw_ = nullptr;
};

}  // namespace arbi
