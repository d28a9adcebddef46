// A vantix double for tests and benchmarks: the registry's library loader whose GetOptionInfo answers
// one fixed board pack (the bytes the real library would build from option-board.csv).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "combination/library_loader.h"
#include "plugin/host_interfaces/iknown.h"

namespace board_reply {

// The pack GetOptionInfo answers, and how often it was asked. Set before the registry loads.
inline std::vector<unsigned char> g_reply;
inline std::atomic<int> g_calls{0};

inline int GetOptionInfo(const char*, void** buffer, int* length, int* return_code) {
  ++g_calls;
  *buffer = g_reply.data();
  *length = static_cast<int>(g_reply.size());
  *return_code = 0;
  return 0;
}
inline int Init(IKnown*) { return 0; }

class Loader final : public LibraryLoader {
 public:
  void* Load(const std::string&) override { return this; }
  void* Resolve(void*, const char* symbol) override {
    const std::string s = symbol;
    if (s == "GetOptionInfo") return reinterpret_cast<void*>(&GetOptionInfo);
    if (s == "init") return reinterpret_cast<void*>(&Init);
    return nullptr;
  }
  void Free(void*) override {}
};

}  // namespace board_reply
