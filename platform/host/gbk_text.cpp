#include "platform/host/gbk_text.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "port/mutex.h"

namespace hostkit {

namespace {

std::atomic<std::size_t> open_converters{0};

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ++open_converters;
  }
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) {
      iconv_close(cd_);
      --open_converters;
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Run(std::string_view in, std::string_view replacement, std::size_t skip_on_error) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buffer[1024];
    while (src_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a truncated sequence at the end): replace and move on.
      out.append(replacement);
      std::size_t skip = src_left < skip_on_error ? src_left : skip_on_error;
      if (errno == EILSEQ && skip_on_error > 1) {
        // UTF-8 input: skip the whole bad character's continuation bytes.
        skip = 1;
        while (skip < src_left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      }
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// The converters of one direction, shared by all threads: one is taken for a conversion and given
// back after it. An open converter costs about 20 KB (glibc's conversion steps); serve runs a thread
// per subscription, and a converter per thread held some 16 MB with a thousand of them.
class ConverterPool {
 public:
  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}

  std::string Run(std::string_view in, std::string_view replacement, std::size_t skip_on_error) {
    std::unique_ptr<Converter> converter;
    {
      port::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        converter = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (converter == nullptr) converter = std::make_unique<Converter>(to_, from_);
    std::string out = converter->Run(in, replacement, skip_on_error);
    port::MutexLock lock(mutex_);
    // Beyond a few idle ones (as many as ever converted at once, up to the bound) they are closed.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(converter));
    return out;
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  const char* const to_;
  const char* const from_;
  port::Mutex mutex_;
  std::vector<std::unique_ptr<Converter>> idle_ ARBI_GUARDED_BY(mutex_);
};

}  // namespace

std::size_t OpenGbkConverters() { return open_converters.load(); }

std::string GbkToUtf8(std::string_view gbk) {
  bool ascii = true;
  for (char c : gbk) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(gbk);
  // Never destroyed: threads may still convert while the process exits.
  static ConverterPool* const pool = new ConverterPool("UTF-8", "GBK");
  return pool->Run(gbk, "\xEF\xBF\xBD", 1);
}

std::string Utf8ToGbk(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(utf8);
  static ConverterPool* const pool = new ConverterPool("GBK", "UTF-8");  // never destroyed (as above)
  return pool->Run(utf8, "?", 2);
}

}  // namespace hostkit
