// The push service container: the providers registered under decimal function numbers.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "arbi/ref_count.h"
#include "plugin/host_interfaces/msgkit.h"
#include "port/mutex.h"

namespace msgkit {

class PushServiceContainer final : public vqx::IPushServiceContainer {
 public:
  PushServiceContainer();
  PushServiceContainer(const PushServiceContainer&) = delete;
  PushServiceContainer& operator=(const PushServiceContainer&) = delete;

  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override;
  // The last release releases every provider.
  int Release() override;

  // Keeps one reference on `provider`; a second registration under the same name replaces the
  // first. -1 for a null name or provider.
  int RegisterProvider(const char* name, vqx::IServiceProvider* provider) override;
  vqx::IServiceProvider* FindProvider(const char* name) override;

  // The function numbers (names that are whole positive decimals) with a provider in any live
  // container of this process, ascending and each once. Writes at most `capacity` of them and
  // answers how many there are.
  static int ListFunctions(int* numbers, int capacity);

 private:
  ~PushServiceContainer() override;

  arbi::RefCount refs_{0};
  port::Mutex mutex_;
  std::map<std::string, vqx::IServiceProvider*> providers_ ARBI_GUARDED_BY(mutex_);
};

}  // namespace msgkit
