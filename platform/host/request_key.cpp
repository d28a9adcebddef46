/*
 * Turns a request into a text that does not depend on field order, hashes it, and puts the hash
 * into the subject.
 */
#include "platform/host/request_key.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tuple>

namespace arbihost {

std::string CanonicalRequest(int function_no, const std::vector<arbi::pack::RequestField>& fields) {
  // Sorting pointers leaves the caller's order alone and copies no strings.
  std::vector<const arbi::pack::RequestField*> sorted;
  sorted.reserve(fields.size());
  for (const auto& f : fields) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return std::tie(a->name, a->type, a->value) < std::tie(b->name, b->type, b->value);
  });
  std::string out = std::to_string(function_no) + "\n";
  for (const auto* f : sorted) {
    out += f->name;
    out += ':';
    out += f->type;
    out += '=';
    out += f->value;
    out += '\n';
  }
  return out;
}

std::string RequestHash(int function_no, const std::vector<arbi::pack::RequestField>& fields) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a 64
  // Unsigned, so that GBK bytes above 0x7f are not sign-extended into the upper hash bits.
  for (unsigned char c : CanonicalRequest(function_no, fields)) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen digits and the closing zero; the padding keeps leading zeros.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string ResultSubject(int function_no, const std::string& hash) {
  return "arb." + std::to_string(function_no) + "." + hash;
}

}  // namespace arbihost
