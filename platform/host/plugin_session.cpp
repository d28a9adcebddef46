/*
 * Drives a plug-in library through its life on behalf of a Host. Load opens it, resolves its
 * exports and copies its function list; Start runs the opening calls and marks the subscriptions;
 * Call then looks a number up in that list and enters the plug-in. Load must succeed before Start,
 * and started_ gates both Call and Stop, so the closing calls run once per successful start. A
 * failed Load or Start leaves its reason in error_ and in the host log.
 */
#include "platform/host/plugin_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "platform/host/gbk_text.h"
#include "platform/host/host_log.h"
#include "plugin/host_interfaces/msgkit.h"
#include "port/library.h"

namespace hostkit {

namespace {

constexpr int kMaxFunctions = 1000;  // a registry that never answers 0 is cut here

// The function numbers the middleware has a push-service provider for, process-wide. The plug-in
// loads libmsgkit itself and registers its providers at OnLoad; the host only looks the library
// up among those already loaded (by its soname) and never loads it. Empty when it is not loaded.
std::vector<int> PushServiceFunctions() {
  const std::string name = port::SharedObjectName("msgkit.dll");
  void* msgkit = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (msgkit == nullptr) return {};
  std::vector<int> numbers;
  if (auto list = reinterpret_cast<ListPushServiceFunctionsFn>(dlsym(msgkit, "ListPushServiceFunctions"))) {
    // 64 is a first guess. A count above the capacity means the list did not fit: an answer of 70
    // grows the vector to 70 and asks again.
    numbers.resize(64);
    int count = list(numbers.data(), static_cast<int>(numbers.size()));
    if (count > static_cast<int>(numbers.size())) {
      numbers.resize(static_cast<std::size_t>(count));
      count = list(numbers.data(), count);
    }
    // Keeps the size within the buffer: a negative count becomes 0, and a list that grew between
    // the two calls is cut at the capacity.
    numbers.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(numbers.size()))));
  }
  dlclose(msgkit);  // drops only the reference taken here
  return numbers;
}

}  // namespace

PluginSession::PluginSession(Host& host) : host_(host) {}

PluginSession::~PluginSession() { Stop(); }

int PluginSession::Fail(const std::string& why) {
  error_ = why;
  host_.log().Record(3, "[arbi-host] " + why);
  return -1;
}

int PluginSession::Load(const std::string& path) {
  // library_ is set further down, once the seven exports are found, so a failed Load may be tried
  // again on the same session.
  if (library_ != nullptr) return Fail("a plug-in is already loaded");
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Fail("cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  auto resolve = [&](const char* name, auto* out) {
    *out = reinterpret_cast<std::remove_pointer_t<decltype(out)>>(dlsym(library, name));
    return *out != nullptr;
  };
  const char* missing = nullptr;
  if (!resolve("GetBizFunctionsInfo", &get_functions_)) missing = "GetBizFunctionsInfo";
  else if (!resolve("GetLibVersion", &get_version_)) missing = "GetLibVersion";
  else if (!resolve("OnLoad", &on_load_)) missing = "OnLoad";
  else if (!resolve("OnStart", &on_start_)) missing = "OnStart";
  else if (!resolve("OnStop", &on_stop_)) missing = "OnStop";
  else if (!resolve("OnUnload", &on_unload_)) missing = "OnUnload";
  else if (!resolve("SetIKnown", &set_iknown_)) missing = "SetIKnown";
  if (missing != nullptr) {
    dlclose(library);
    return Fail(std::string("plug-in ") + path + " does not export " + missing);
  }
  library_ = library;
  functions_.clear();
  for (int index = 0; index < kMaxFunctions; ++index) {
    BizFunctionInfo info{};
    if (get_functions_(index, &info) == 0) break;
    PluginFunction function;
    function.function_no = info.function_no;
    function.version_stamp = info.version_stamp;
    function.name = GbkToUtf8(info.name != nullptr ? info.name : "");
    function.entry = info.entry;
    functions_.push_back(std::move(function));
  }
  const char* version = get_version_();
  lib_version_ = version != nullptr ? version : "";
  GetBuildInfoFn build_info = nullptr;
  const char* build = resolve("GetBuildInfo", &build_info) ? build_info() : nullptr;
  build_info_ = build != nullptr ? build : "";
  if (!resolve("GetPluginStatus", &get_status_)) get_status_ = nullptr;
  host_.log().Record(1, "[arbi-host] loaded " + path + " (" + (build_info_.empty() ? "no build report" : build_info_) +
                            "; GetLibVersion " + (version != nullptr ? version : "?") + "), " +
                            std::to_string(functions_.size()) + " functions");
  return 0;
}

int PluginSession::Start() {
  if (library_ == nullptr) return Fail("no plug-in loaded");
  if (started_) return 0;
  set_iknown_(host_.root());
  load_result_ = on_load_("");
  if (load_result_ != 0) {
    host_.log().Record(2, "[arbi-host] OnLoad answered " + std::to_string(load_result_) +
                              ": subscriptions are unavailable");
  }
  // Has to follow OnLoad, where the plug-in registers its providers; any earlier and they would be
  // missed.
  MarkSubscriptions();
  int result = on_start_();
  if (result != 0) {
    // Pairs with the OnLoad above. OnStop is left out because the start failed, and started_ stays
    // false, so Stop will not call OnUnload a second time.
    on_unload_();
    // The plug-in's last Error line is the reason; it goes with the message to whoever reads error().
    std::string reason;
    // There is no break: each later match overwrites the reason, so the last one stays. Lines
    // marked utf8 are passed over and the others are converted from GBK.
    for (const LogLine& line : host_.log().lines()) {
      if (line.level >= 3 && !line.utf8) reason = GbkToUtf8(line.text);
    }
    error_ = "the plug-in did not start: OnStart answered " + std::to_string(result) +
             (reason.empty() ? std::string(" (see the plug-in's lines above)") : ": " + EscapeControlCharacters(reason));
    host_.log().Record(3, "[arbi-host] " + error_);
    return result;
  }
  started_ = true;
  return 0;
}

std::string PluginSession::StatusJson() const {
  if (get_status_ == nullptr) return {};
  std::string text(4096, '\0');
  int length = get_status_(text.data(), static_cast<int>(text.size()));
  // A length equal to the buffer size also counts as too long, which leaves room for a terminator.
  // An answer of 5000 gets a buffer of 5001 and a second call.
  if (length >= static_cast<int>(text.size())) {
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    length = get_status_(text.data(), static_cast<int>(text.size()));
  }
  // Text that outgrew the second buffer too is dropped and not returned cut, as half a JSON text
  // could not be parsed.
  if (length < 0 || length >= static_cast<int>(text.size())) return {};
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void PluginSession::MarkSubscriptions() {
  const std::vector<int> served = PushServiceFunctions();
  for (PluginFunction& function : functions_) {
    function.subscription = std::find(served.begin(), served.end(), function.function_no) != served.end();
  }
}

bool PluginSession::IsSubscription(int function_no) const {
  const PluginFunction* function = Find(function_no);
  return function != nullptr && function->subscription;
}

const PluginFunction* PluginSession::Find(int function_no) const {
  for (const PluginFunction& function : functions_) {
    // With a repeated number the first entry wins. The pointer leads into functions_, which Load
    // alone refills.
    if (function.function_no == function_no) return &function;
  }
  return nullptr;
}

int PluginSession::Call(int function_no, ICallContext* context, UnpackerInterface* request,
                        PackerInterface* answer) {
  const PluginFunction* function = Find(function_no);
  // A function that itself answers -1 looks the same to the caller as one that could not be
  // called.
  if (!started_ || function == nullptr || function->entry == nullptr) return -1;
  return function->entry(context, request, answer);
}

void PluginSession::Stop() {
  if (!started_) return;
  // Cleared before the calls, so an explicit Stop followed by the destructor's does nothing more.
  // The library stays loaded, so Start can run again.
  started_ = false;
  on_stop_();
  on_unload_();
}

}  // namespace hostkit
