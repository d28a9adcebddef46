// Host: the application server as an object — the root interface with the pack service ("com.
// tessaly.corvex.z6packsvr"), the process object "proc_c" (its "context") and the log service
// "cloud.dlog"; call contexts; and host-side business services reached through SendBizMsg.
// Used by arbi-host and by tests. One Host may serve any number of threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/host_call_context.h"
#include "platform/host/host_log.h"
#include "platform/host/host_message.h"
#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/request_builder.h"
#include "port/mutex.h"
#include "plugin/host_interfaces/log_service.h"

namespace hostkit {

// A host-side business service: reads the request, fills the answer (item 7 return code, item 8
// the pack, by convention). Answers 0 when the answer is to be delivered; any other value is the
// send result. Runs on a thread of its own; exceptions count as failure (-1).
using ServiceHandler = std::function<int(IMessage& request, IMessage& answer)>;

struct HostConfig {
  bool pack_service = true;    // the root answers the pack service
  bool process_object = true;  // the root answers "proc_c"
  bool log_service = true;     // the root answers "cloud.dlog"
  int process_identifier = 1;  // what the process context's GetIdentifier answers
};

class Host {
 public:
  explicit Host(HostConfig config = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // Waits for host-side service calls still running (those that timed out included).
  ~Host();

  IKnown* root();
  arbi::pack::PackService& pack_service() { return pack_service_; }
  HostLog& log() { return log_; }
  IProcessContext& process_context();
  IMessageFactory& message_factory() { return message_factory_; }

  // Registers (or replaces) the service of `function_no`.
  void RegisterService(int function_no, ServiceHandler handler);

  std::unique_ptr<HostCallContext> NewCallContext();

  // A new packer (one reference, released by the holder).
  arbi::HostPtr<PackerInterface> NewPacker();
  // A finished request pack of one row; its UnPack() is the request unpacker.
  arbi::HostPtr<PackerInterface> NewRequest(const std::vector<arbi::pack::RequestField>& fields);

  // Delivers `request` to the service its item 5 names; see ICallContext::SendBizMsg.
  int Send(IMessage* request, IMessage** answer, int timeout_ms);

 private:
  class Root;
  class ProcObject;
  class ProcContext;

  const HostConfig config_;
  arbi::pack::PackService pack_service_;
  HostLog log_;
  HostMessageFactory message_factory_;
  std::unique_ptr<ProcContext> process_context_;
  std::unique_ptr<ProcObject> process_object_;
  std::unique_ptr<Root> root_;

  port::Mutex services_mutex_;
  std::map<int, std::shared_ptr<ServiceHandler>> services_ ARBI_GUARDED_BY(services_mutex_);

  port::Mutex calls_mutex_;
  port::CondVar calls_done_;
  int calls_running_ ARBI_GUARDED_BY(calls_mutex_) = 0;
};

}  // namespace hostkit
