// HostPtr: owns one reference of a host object (packer, unpacker, message, IKnown) and releases
// it exactly once.
#pragma once

#include <memory>

namespace arbi {

struct ReleaseDeleter {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};

template <class T>
using HostPtr = std::unique_ptr<T, ReleaseDeleter>;

}  // namespace arbi
