// PluginSession: one plug-in's life inside a Host — load it (dlopen, the seven exports, the
// function registry), start it (SetIKnown, OnLoad, OnStart), call its functions, stop it (OnStop,
// OnUnload). Shared by every arbi-host command and usable from tests. One thread drives it;
// Call may come from any thread once started.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "plugin/host_interfaces/plugin_exports.h"

namespace hostkit {

struct PluginFunction {
  int function_no = 0;
  int version_stamp = 0;
  std::string name;
  BizFunctionEntry entry = nullptr;
  // Served as a subscription: the middleware has a push-service provider for it (known after Start).
  bool subscription = false;
};

class PluginSession {
 public:
  explicit PluginSession(Host& host);
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;
  // Stops the plug-in if it was started. The library stays mapped until the process ends (its
  // threads and static objects may outlive OnUnload).
  ~PluginSession();

  // Opens the library, resolves the seven exports and reads GetBizFunctionsInfo from 0 until it
  // answers 0. 0, or -1 with error() saying why (also written to the host log at Error).
  int Load(const std::string& path);

  // SetIKnown with the host's root, OnLoad (then marks the functions the plug-in registered a
  // push-service provider for as subscriptions), OnStart. 0 started; otherwise OnStart's result (or -1
  // when not loaded): the plug-in has been unloaded (OnUnload) and error() says why.
  int Start();

  // The entry of `function_no` with (context, request, answer); -1 when not registered or not
  // started.
  int Call(int function_no, ICallContext* context, UnpackerInterface* request, PackerInterface* answer);

  // OnStop then OnUnload, once; nothing when not started.
  void Stop();

  const std::vector<PluginFunction>& functions() const { return functions_; }
  const PluginFunction* Find(int function_no) const;
  // A registered function served as a subscription (false before Start).
  bool IsSubscription(int function_no) const;
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  Host& host() { return host_; }
  // GetLibVersion's stamp, and the library's real build from its optional GetBuildInfo export
  // ("" when it has none). Set by Load.
  const std::string& lib_version() const { return lib_version_; }
  const std::string& build_info() const { return build_info_; }
  // The plug-in's counters (its optional GetPluginStatus export) as JSON text; "" when it has none.
  // Any thread, once loaded.
  std::string StatusJson() const;
  // OnLoad's result (0 when the middleware is ready).
  int load_result() const { return load_result_; }

 private:
  int Fail(const std::string& why);
  void MarkSubscriptions();

  Host& host_;
  void* library_ = nullptr;
  GetBizFunctionsInfoFn get_functions_ = nullptr;
  GetLibVersionFn get_version_ = nullptr;
  GetPluginStatusFn get_status_ = nullptr;
  OnLoadFn on_load_ = nullptr;
  OnStartFn on_start_ = nullptr;
  OnStopFn on_stop_ = nullptr;
  OnUnloadFn on_unload_ = nullptr;
  SetIKnownFn set_iknown_ = nullptr;
  std::vector<PluginFunction> functions_;
  bool started_ = false;
  int load_result_ = 0;
  std::string error_;
  std::string lib_version_;
  std::string build_info_;
};

}  // namespace hostkit
