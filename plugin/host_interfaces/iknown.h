// The host's base interface: lookup by name and reference counting.
// Every host object and every object the plug-in hands to the host derives from it.
#pragma once

struct IKnown {
  // Finds the interface registered under `name`. On success *out holds it and the result is 0;
  // otherwise *out is null and the result is non-zero. The object found is of the interface type
  // that the name stands for (a static_cast from IKnown* is valid).
  virtual int QueryInterface(const char* name, IKnown** out) = 0;
  virtual int AddRef() = 0;
  // Drops one reference; the object destroys itself when none is left.
  virtual int Release() = 0;

 protected:
  virtual ~IKnown() = default;
};

// Names under which the host's root interface answers.
inline constexpr const char* kPackServiceName = "com.tessaly.corvex.z6packsvr";
inline constexpr const char* kProcessObjectName = "proc_c";
inline constexpr const char* kProcessContextName = "context";
inline constexpr const char* kLogServiceName = "cloud.dlog";

// Looks up `name` on `known` and casts to T; null when absent or when `known` is null.
template <class T>
T* QueryAs(IKnown* known, const char* name) {
  if (known == nullptr) return nullptr;
  IKnown* out = nullptr;
  if (known->QueryInterface(name, &out) != 0) return nullptr;
  return static_cast<T*>(out);
}
