// libFuzzer target: bytes off the wire through the server's request parser, framing checks and
// target decoding, then the query and the JSON body through the request-field rules. Pipelined
// requests in one input are read one after another, as a connection would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/http_fields.h"
#include "platform/host/http_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  arbihost::HttpLimits limits;
  limits.max_header_bytes = 4096;  // small limits reach their edges sooner
  limits.max_body = 4096;
  arbihost::FieldLimits field_limits;
  for (int i = 0; i < 8 && !bytes.empty(); ++i) {
    arbihost::HttpRequest request;
    std::size_t used = 0;
    bool incomplete = false;
    std::string reason;
    const arbihost::HttpRefusal refusal =
        arbihost::ParseRequestBytes(bytes, limits, &request, &used, &incomplete, &reason);
    if (refusal != arbihost::HttpRefusal::kNone) {
      if (reason.empty()) __builtin_trap();  // every refusal says why
      break;
    }
    if (incomplete || used == 0 || used > bytes.size()) break;
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    if (arbihost::FieldsFromParams(request.query, field_limits, &fields, &error)) {
      for (const auto& field : fields) {
        if (field.name.find('\0') != std::string::npos) __builtin_trap();
      }
    }
    if (arbihost::FieldsFromJson(request.body, field_limits, &fields, &error)) {
      for (const auto& field : fields) {
        if (field.name.find('\0') != std::string::npos) __builtin_trap();
        if (field.type == 'I' && field.value.find_first_of(".eE") != std::string::npos) __builtin_trap();
      }
    }
    request.Header("Content-Type");
    bytes.remove_prefix(used);
  }
  return 0;
}
