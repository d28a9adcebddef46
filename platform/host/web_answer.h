// The answer of a transport-neutral route: status, content type and body, which the HTTP transport
// writes as they are.
#pragma once

#include <string>

namespace arbihost {

struct WebAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// {"error": message} as JSON with `status`.
WebAnswer JsonError(int status, const std::string& message);

}  // namespace arbihost
