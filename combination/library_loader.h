// The registry's way of loading an outside library and resolving its functions: the port layer
// in the plug-in, a double in tests (a missing library or entry without any file on disk).
#pragma once

#include <memory>
#include <string>

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // A handle, or null when the library cannot be loaded.
  virtual void* Load(const std::string& logical_name) = 0;
  // Address of `symbol`, or null.
  virtual void* Resolve(void* library, const char* symbol) = 0;
  virtual void Free(void* library) = 0;
};

// The loader over port/library.h ("vantix.dll" -> libvantix.so).
std::unique_ptr<LibraryLoader> MakePortLibraryLoader();
