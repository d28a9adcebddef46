// The NATS subject of a subscription's results: "arb.<function>.<request-hash>". The hash is the
// 64-bit FNV-1a of the request's canonical text, in 16 lower-case hex digits; the canonical text is
// the function number and a line break, then one line "name:T=value" per field (T the type letter,
// the value as the plug-in gets it, S texts in GBK), sorted by name then type then value. So any
// host or edge that reads the same query computes the same subject, whatever the order of its fields.
#pragma once

#include <string>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

std::string CanonicalRequest(int function_no, const std::vector<arbi::pack::RequestField>& fields);
std::string RequestHash(int function_no, const std::vector<arbi::pack::RequestField>& fields);
std::string ResultSubject(int function_no, const std::string& hash);

// Subjects of the rest of the protocol (README, "Deployment over NATS").
inline constexpr const char* kOpenSubjectPrefix = "arb.open.";  // + function: an edge asks for a subscription
inline constexpr const char* kCallSubjectPrefix = "arb.call.";  // + function: request/reply calls (2805)
// An edge asks every host for its function table (answered to the ask's reply subject).
inline constexpr const char* kFunctionsSubject = "arb.functions";

}  // namespace arbihost
