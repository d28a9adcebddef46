// Building a request pack of one dataset with one row from (name, type, value) fields, and
// reading such a field from a command-line word "key=value" or "key:T=value".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/host_interfaces/pack.h"

namespace arbi::pack {

struct RequestField {
  std::string name;
  char type = 'S';  // I, D, C or S
  std::string value;
};

// "key=value" is S; "key:T=value" with T in I, D, C, S. False for a word without '=', an empty
// key or an unknown type letter.
bool ParseRequestField(std::string_view word, RequestField* field);

// Fills `packer` (BeginPack .. EndPack) with one dataset of one row; no fields gives an empty pack.
// Values are converted to their column type (I and D by the leading-number rule, C its first
// character). 0, or -1 when a column cannot be defined.
int FillRequest(PackerInterface* packer, const std::vector<RequestField>& fields);

// The bytes of such a request, made with our own packer.
std::vector<unsigned char> BuildRequestBytes(const std::vector<RequestField>& fields);

}  // namespace arbi::pack
