/*
 * Forwards each LibraryLoader call to the port layer; the class keeps no state, so callers hold
 * the handle from Load and pass it to Resolve and Free.
 */
#include "combination/library_loader.h"

#include "port/library.h"

namespace {

class PortLibraryLoader final : public LibraryLoader {
 public:
  void* Load(const std::string& logical_name) override { return port::LoadLibrary(logical_name); }
  void* Resolve(void* library, const char* symbol) override { return port::GetProcAddress(library, symbol); }
  void Free(void* library) override { port::FreeLibrary(library); }
};

}  // namespace

std::unique_ptr<LibraryLoader> MakePortLibraryLoader() { return std::make_unique<PortLibraryLoader>(); }
