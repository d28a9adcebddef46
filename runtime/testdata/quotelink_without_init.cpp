// A quote library that lacks init: it answers one contract, "X" on market '1', with level-0 price 3.25.
#include <cstring>

namespace {
alignas(8) unsigned char g_record[512];
}

extern "C" __attribute__((visibility("default"))) const void* getRealHq(int market, const char* code) {
  if (market != '1' || code == nullptr || std::strcmp(code, "X") != 0) return nullptr;
  double last = 3.25;
  std::memcpy(g_record + 182, &last, sizeof(last));
  return g_record;
}

extern "C" __attribute__((visibility("default"))) const void* getRealGzHq(int, const char*) { return nullptr; }
