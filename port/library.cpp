/*
 * Maps logical library names to shared objects and opens them with dlopen. A load first translates
 * the name, then tries the configured directory, the directory of this code and the loader's own
 * search, in that order. A failed open leaves its number and text in per-thread state, which the
 * two error getters read.
 */
#include "port/library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace port {
namespace {

// Kept per thread so that concurrent loads do not overwrite each other's error. A successful open
// does not reset it, so read it only after a null handle.
thread_local int t_last_error = 0;
thread_local std::string t_last_error_text;

void* TryOpen(const std::string& path) {
  // Cleared so that an errno left by an earlier call is not reported as this failure.
  errno = 0;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in others loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    t_last_error = errno != 0 ? errno : 1;
    const char* text = dlerror();
    t_last_error_text = text != nullptr ? text : "unknown loader error";
  }
  return handle;
}

// Directory of the shared object that holds this code (the plug-in, or the host when linked in).
std::filesystem::path OwnDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname).parent_path() : path.parent_path();
}

}  // namespace

std::string SharedObjectName(const std::string& logical_name) {
  const std::string suffix = ".dll";
  if (logical_name.size() > suffix.size()) {
    std::string tail = logical_name.substr(logical_name.size() - suffix.size());
    // Only the suffix is compared without case: "Quote.DLL" becomes "libQuote.so".
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == suffix) return "lib" + logical_name.substr(0, logical_name.size() - suffix.size()) + ".so";
  }
  return logical_name;
}

void* LoadLibrary(const std::string& logical_name) {
  const std::string file = SharedObjectName(logical_name);
  // A name containing a slash is a path and skips the search.
  if (file.find('/') != std::string::npos) return TryOpen(file);
  std::error_code ec;
  if (const char* dir = std::getenv("ARBI_LIB_DIR"); dir != nullptr && *dir != '\0') {
    auto candidate = std::filesystem::path(dir) / file;
    // The first existing file decides: if it fails to open, later places are not tried.
    if (std::filesystem::exists(candidate, ec)) return TryOpen(candidate.string());
  }
  auto beside = OwnDirectory() / file;
  if (!beside.parent_path().empty() && std::filesystem::exists(beside, ec)) return TryOpen(beside.string());
  return TryOpen(file);
}

void* GetProcAddress(void* library, const char* symbol) {
  if (library == nullptr || symbol == nullptr) return nullptr;
  dlerror();
  return dlsym(library, symbol);
}

void FreeLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

int LastLoadError() { return t_last_error; }
std::string LastLoadErrorText() { return t_last_error_text; }

}  // namespace port
