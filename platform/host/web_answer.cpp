/*
 * Builds an error answer as a single line of JSON, where invalid UTF-8 in the message is replaced
 * instead of making dump throw.
 */
#include "platform/host/web_answer.h"

#include <nlohmann/json.hpp>

namespace arbihost {

WebAnswer JsonError(int status, const std::string& message) {
  const nlohmann::json body{{"error", message}};
  return {status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"};
}

}  // namespace arbihost
