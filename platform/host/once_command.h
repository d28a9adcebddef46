// arbi-host once: one request to one business function, its reply (for a subscription, the
// first push) printed as Reply JSON on stdout. The parsing of its arguments is apart so that a
// request that cannot be built is refused before the plug-in is loaded.
#pragma once

#include <string>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

struct OnceRequest {
  int function_no = 0;
  std::vector<arbi::pack::RequestField> fields;  // S and C values already in GBK
};

// argv[0] is "once", then FUNC and the pairs "key=value" / "key:T=value" (T in I, D, C, S).
// False with `error` set for a missing or bad FUNC, a malformed pair, an unknown type letter, an
// I value that is not a whole int, a D value that is not a finite number, or a C value that is
// not one character.
bool ParseOnceArguments(int argc, char** argv, OnceRequest* request, std::string* error);

}  // namespace arbihost
