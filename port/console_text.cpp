/*
 * Converts GBK text to UTF-8 for terminals through iconv, falling back to the original bytes
 * whenever the conversion cannot be completed.
 */
#include "port/console_text.h"

#include <iconv.h>
#include <unistd.h>

namespace port {

std::string ConsoleText(const std::string& gbk, bool to_terminal) {
  if (!to_terminal || gbk.empty()) return gbk;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  // A two-byte GBK character takes at most three bytes in UTF-8, hence the factor 3/2; 4 input
  // bytes get room for 14.
  std::string out(gbk.size() * 3 / 2 + 8, '\0');
  char* in_ptr = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // Partial output is dropped, so a line is never half converted.
  if (rc == static_cast<std::size_t>(-1) || in_left != 0) return gbk;
  out.resize(out.size() - out_left);
  return out;
}

void WriteConsoleLine(std::FILE* out, const char* gbk) {
  if (out == nullptr || gbk == nullptr) return;
  const std::string text = ConsoleText(gbk, isatty(fileno(out)) != 0) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace port
