// Where a served subscription's pushes also go (arbi-host serve --publish): the Reply JSON of every
// push, with the request's hash, from the subscription's loop thread. Implementations never block.
#pragma once

#include <string>

namespace arbihost {

class PushTap {
 public:
  virtual ~PushTap() = default;
  // `owner` names the subscription (one request may be served by several on one host: one publishes).
  virtual void Push(int function_no, const std::string& hash, const void* owner, const std::string& reply_json) = 0;
  // The subscription `owner` ended.
  virtual void Release(const std::string& hash, const void* owner) = 0;
};

}  // namespace arbihost
