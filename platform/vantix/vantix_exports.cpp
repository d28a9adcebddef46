// libvantix.so: the option-information library. GetOptionInfo reads option-board.csv afresh on each
// call and answers it packed with the host's pack service; each calling thread's reply buffer stays
// valid until that thread calls again or the library is unloaded.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "arbi/host_ptr.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/pack.h"
#include "port/mutex.h"

namespace {

// Return codes of GetOptionInfo (its result stays 0 for these).
constexpr int kBoardUnreadable = 1;
constexpr int kNotInitialised = 2;
constexpr int kPackFailed = 3;

using PackerHolder = arbi::HostPtr<PackerInterface>;

port::Mutex g_mutex;
IPackService* g_pack_service ARBI_GUARDED_BY(g_mutex) = nullptr;
std::map<std::thread::id, PackerHolder> g_last_reply ARBI_GUARDED_BY(g_mutex);

int Answer(const char* filter, void** buffer, int* length, int* return_code) {
  IPackService* service = nullptr;
  {
    port::MutexLock lock(g_mutex);
    service = g_pack_service;
  }
  if (service == nullptr) {
    std::fprintf(stderr, "vantix: GetOptionInfo called before init found the pack service\n");
    *return_code = kNotInitialised;
    return 0;
  }
  std::string path = vantix::DefaultBoardPath();
  vantix::BoardReadResult board = vantix::ReadBoard(path, filter != nullptr ? filter : "");
  if (!board.ok) {
    std::fprintf(stderr, "vantix: %s\n", board.error.c_str());
    *return_code = kBoardUnreadable;
    return 0;
  }
  PackerHolder packer(service->GetPacker(2));
  if (packer.get() == nullptr || vantix::PackBoard(packer.get(), board.rows) != 0) {
    std::fprintf(stderr, "vantix: packing the option board failed\n");
    *return_code = kPackFailed;
    return 0;
  }
  *buffer = packer.get()->GetPackBuf();
  *length = packer.get()->GetPackLen();
  port::MutexLock lock(g_mutex);
  g_last_reply[std::this_thread::get_id()] = std::move(packer);  // frees this thread's previous reply
  return 0;
}

}  // namespace

extern "C" {

// Finds the host's pack service on the root interface. 0, or -1 when `root` does not offer it.
__attribute__((visibility("default"))) int init(IKnown* root) {
  try {
    IPackService* service = QueryAs<IPackService>(root, kPackServiceName);
    port::MutexLock lock(g_mutex);
    g_pack_service = service;
    return service != nullptr ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// The option board, filtered by a comma-separated list of underlying codes (null or empty: all).
// Result -1 for null out-arguments, else 0 with *return_code 0 (success: *buffer holds *length bytes
// of a pack, owned by the library), 1 (board unreadable), 2 (init not done), 3 (packing failed).
__attribute__((visibility("default"))) int GetOptionInfo(const char* filter, void** buffer, int* length,
                                                         int* return_code) {
  if (buffer == nullptr || length == nullptr || return_code == nullptr) return -1;
  *buffer = nullptr;
  *length = 0;
  *return_code = 0;
  try {
    return Answer(filter, buffer, length, return_code);
  } catch (...) {
    std::fprintf(stderr, "vantix: GetOptionInfo failed unexpectedly\n");
    *buffer = nullptr;
    *length = 0;
    return -1;
  }
}

}  // extern "C"
