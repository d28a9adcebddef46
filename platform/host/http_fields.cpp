/*
 * Turns query parameters or a JSON body into typed request fields, and reads and compares access
 * tokens. Both field sources go through AddField, which applies the limits, parses the name with
 * its optional type, refuses duplicates, checks the value and converts text to GBK. The first bad
 * field stops the work with a reason in `error`; fields added before it stay in the list, so
 * callers must not use the list after a false.
 */
#include "platform/host/http_fields.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/host/gbk_text.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

bool WholeInt(const std::string& text) {
  int32_t value = 0;
  return port::ParseWholeInt(text, &value);
}

bool FiniteDouble(const std::string& text) {
  // strtod would read an empty text as 0 and stop at its end, so it would pass the check below.
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it, so an old value would refuse a good
  // number. "1e999" fails by errno, "1.5x" by the character left over, and "inf" and "nan" by
  // isfinite.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Adds one field, checking the limits, its name and its value.
bool AddField(const std::string& name, const std::string& value, const FieldLimits& limits, std::size_t* total,
              std::vector<arbi::pack::RequestField>* fields, std::string* error) {
  if (fields->size() >= limits.max_count) {
    *error = "more than " + std::to_string(limits.max_count) + " fields";
    return false;
  }
  if (value.size() > limits.max_value) {
    *error = "the value of '" + name.substr(0, 64) + "' is longer than " + std::to_string(limits.max_value) + " bytes";
    return false;
  }
  *total += name.size() + value.size();
  // The caller keeps the running total and starts it at 0 for each request. Names count with their
  // type suffix, values as UTF-8 bytes before conversion.
  if (*total > limits.max_total) {
    *error = "the fields are longer than " + std::to_string(limits.max_total) + " bytes in all";
    return false;
  }
  // The pack's names and texts end at a NUL: a name or value holding one would reach the plug-in cut short.
  if (name.find('\0') != std::string::npos) {
    *error = "a field name holds a NUL character";
    return false;
  }
  if (value.find('\0') != std::string::npos) {
    *error = "the value of '" + name.substr(0, 64) + "' holds a NUL character";
    return false;
  }
  arbi::pack::RequestField field;
  // A name with '=' in it is refused because the joined text would be ambiguous: "a=b" with "1"
  // reads the same as "a" with "b=1".
  if (!arbi::pack::ParseRequestField(name + "=" + value, &field) || name.find('=') != std::string::npos) {
    *error = "'" + name.substr(0, 64) + "' is not a field name (key or key:T with T in I, D, C, S)";
    return false;
  }
  // Compares parsed names, so "x:I" and "x:D" are the same field given twice.
  for (const auto& earlier : *fields) {
    if (earlier.name == field.name) {
      *error = "field '" + field.name.substr(0, 64) + "' is given twice";
      return false;
    }
  }
  if (!CheckFieldValue(field, error)) return false;
  if (field.type == 'S') field.value = hostkit::Utf8ToGbk(field.value);
  fields->push_back(std::move(field));
  return true;
}

}  // namespace

bool CheckFieldValue(const arbi::pack::RequestField& field, std::string* error) {
  bool ok = true;
  const char* what = "";
  switch (field.type) {
    case 'I': ok = WholeInt(field.value); what = "a whole number (type I)"; break;
    case 'D': ok = FiniteDouble(field.value); what = "a number (type D)"; break;
    // Counts bytes: a non-ASCII character takes at least two in UTF-8 and is refused.
    case 'C': ok = field.value.size() == 1; what = "one character (type C)"; break;
    default: break;
  }
  if (!ok) *error = "field '" + field.name + "': '" + field.value.substr(0, 64) + "' is not " + what;
  return ok;
}

bool FieldsFromParams(const std::multimap<std::string, std::string>& params, const FieldLimits& limits,
                      std::vector<arbi::pack::RequestField>* fields, std::string* error) {
  fields->clear();
  std::size_t total = 0;
  for (const auto& [name, value] : params) {
    // The token is not a field: it must not reach the plug-in or change the request's hash.
    if (name == kAccessTokenParam) continue;
    if (!AddField(name, value, limits, &total, fields, error)) return false;
  }
  return true;
}

bool FieldsFromJson(std::string_view body, const FieldLimits& limits, std::vector<arbi::pack::RequestField>* fields,
                    std::string* error) {
  fields->clear();
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;  // no body: no fields
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    *error = "the body is not a JSON object of fields";
    return false;
  }
  std::size_t total = 0;
  for (const auto& [name, item] : json.items()) {
    std::string key = name;
    std::string value;
    // A type in the key stands, and the value is checked against it. Without one, 5 becomes
    // "key:I", 1.5 "key:D" and true "1" as type I; 3000000000 is then refused, being beyond 32
    // bits, unless the key says ":D".
    const bool typed = name.find(':') != std::string::npos;
    if (item.is_string()) {
      value = item.get<std::string>();
    } else if (item.is_boolean()) {
      value = item.get<bool>() ? "1" : "0";
      if (!typed) key += ":I";
    } else if (item.is_number_integer()) {
      value = item.dump();
      if (!typed) key += ":I";
    } else if (item.is_number_float()) {
      value = item.dump();
      if (!typed) key += ":D";
    } else {
      *error = "field '" + name.substr(0, 64) + "' is not a string, number or boolean";
      return false;
    }
    if (!AddField(key, value, limits, &total, fields, error)) return false;
  }
  return true;
}

bool TokenEquals(std::string_view expected, std::string_view given) {
  const std::size_t n = expected.size() > given.size() ? expected.size() : given.size();
  // The sizes must count by themselves: the shorter text is padded with zeros below, so "ab" and
  // "ab" plus a NUL would otherwise compare equal. The loop runs over the longer length without an
  // early exit, so its time does not tell where the first difference is.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    const unsigned char b = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  // An empty expected token matches nothing, not even an empty one.
  return diff == 0 && !expected.empty();
}

bool ReadTokenFile(const std::string& path, std::string* token, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);
  // Only the first line counts, trimmed at both ends, which also drops the \r of a CRLF file. A
  // token on the second line under a blank first one is not found.
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) {
    *error = "the token file " + path + " holds no token";
    return false;
  }
  *token = line.substr(first, last - first + 1);
  return true;
}

}  // namespace arbihost
