// Request fields of the HTTP API: query parameters and JSON bodies turned into the one-row
// request of a business function, within fixed limits, and the bearer-token check.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

struct FieldLimits {
  std::size_t max_count = 64;        // fields in one request
  std::size_t max_value = 8 * 1024;  // bytes of one value
  std::size_t max_total = 64 * 1024; // bytes of all names and values
};

// The query parameter that may carry the token (EventSource cannot set headers); never a field.
inline constexpr const char* kAccessTokenParam = "access_token";

// "key=value" pairs as `arbi-host once` reads them: a name "key:T" (T in I, D, C, S) gives the
// type, a plain name is S. S values are converted to GBK. False with `error` set for a bad name,
// a name given twice, a value that is not of its type, or a request over the limits; `fields` is
// then unusable.
bool FieldsFromParams(const std::multimap<std::string, std::string>& params, const FieldLimits& limits,
                      std::vector<arbi::pack::RequestField>* fields, std::string* error);

// A JSON object of fields: strings are S (or the type their "key:T" name says), whole numbers I,
// other numbers D, true/false I 1/0. False with `error` set for anything else (not an object, a
// nested value, null, a number out of range, a name given twice, over the limits).
bool FieldsFromJson(std::string_view body, const FieldLimits& limits, std::vector<arbi::pack::RequestField>* fields,
                    std::string* error);

// Checks a value against its type letter (I whole int32, D finite number, C one character).
bool CheckFieldValue(const arbi::pack::RequestField& field, std::string* error);

// Compares in time that depends only on the lengths, never on where the texts differ.
bool TokenEquals(std::string_view expected, std::string_view given);

// The token in `path`: the file's first line without surrounding blanks. False with `error` set
// when the file cannot be read or holds no token.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* error);

}  // namespace arbihost
