/*
 * Reads a token file into a list of named holders and decides whether a holder may read an
 * operator's data. Load hands the whole file to Parse, which picks the JSON or the line reader by
 * the first non-blank character; both fill the same kind of list, whose names and tokens are then
 * checked in one place. The table takes the list over only after every check has passed. Find maps
 * a token to its holder, and OperatorRefusal weighs a holder against a request's fields.
 */
#include "platform/host/token_table.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/host/http_fields.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Names are 1 to 64 ASCII characters without blanks, quotes or line breaks, so they can stand in
// log lines and error texts as they are.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Only an optional minus and digits: what the plug-in reads as the operator is what is checked here.
bool WholeNumber(const std::string& text, long long* value) {
  // Index of the first digit: 1 for "-7", 0 for "7". A lone "-" has size 1, which is not above
  // that index, and is refused with the empty text.
  const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  int64_t number = 0;
  // Digits alone can still exceed 64 bits, so the result of the parse decides, not the character
  // check.
  if (!port::ParseWholeInt64(text, INT64_MIN, INT64_MAX, &number)) return false;
  *value = number;
  return true;
}

// "7,8" or "*".
bool ParseOperators(const std::string& text, TokenHolder* holder) {
  const std::string list = Trim(text);
  if (list == "*") {
    holder->all_operators = true;
    return true;
  }
  std::stringstream in(list);
  std::string piece;
  // "7,,8" gives an empty piece, which WholeNumber refuses, while the end of "7," gives no further
  // piece and reads as 7 alone. A number given twice is kept once, as operators is a set.
  while (std::getline(in, piece, ',')) {
    long long value = 0;
    if (!WholeNumber(Trim(piece), &value)) return false;
    holder->operators.insert(value);
  }
  // Empty text never enters the loop, so this check is what refuses it.
  return !holder->operators.empty();
}

bool ParseJson(const std::string& text, std::vector<TokenHolder>* holders, std::string* error) {
  // With exceptions turned off here, bad input comes back as a discarded value instead of a throw.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *error = "the token file is not valid JSON";
    return false;
  }
  const nlohmann::json* list = &doc;
  if (doc.is_object() && doc.contains("tokens")) list = &doc["tokens"];
  if (!list->is_array()) {
    *error = "the token file's JSON is not a list of {\"name\",\"token\",\"operators\"}";
    return false;
  }
  int index = 0;
  for (const nlohmann::json& entry : *list) {
    ++index;
    const std::string where = "token entry " + std::to_string(index);
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("token") ||
        !entry["token"].is_string() || !entry.contains("operators")) {
      *error = where + ": needs \"name\", \"token\" and \"operators\"";
      return false;
    }
    TokenHolder holder;
    holder.name = entry["name"].get<std::string>();
    holder.token = entry["token"].get<std::string>();
    const nlohmann::json& operators = entry["operators"];
    bool ok = true;
    if (operators.is_string()) {
      ok = operators.get<std::string>() == "*";
      holder.all_operators = ok;
    } else if (operators.is_array() && !operators.empty()) {
      for (const nlohmann::json& value : operators) {
        // Only JSON integers count: 7 passes, "7" and 7.5 do not. One bad value refuses the whole
        // file, so what was already inserted is dropped with the holder.
        if (!value.is_number_integer()) ok = false;
        else holder.operators.insert(value.get<long long>());
      }
    } else {
      ok = false;
    }
    if (!ok) {
      *error = where + " (" + holder.name + "): \"operators\" must be a list of operator numbers or \"*\"";
      return false;
    }
    holders->push_back(std::move(holder));
  }
  return true;
}

bool ParseLines(const std::string& text, std::vector<TokenHolder>* holders, std::string* error) {
  std::stringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "token file line " + std::to_string(number);
    TokenHolder holder;
    const std::size_t first = line.find(':');
    if (first == std::string::npos) {
      // A bare token: the shared token of earlier versions; its holder reads every operator.
      holder.name = holders->empty() ? "token" : "token-" + std::to_string(number);
      holder.token = line;
      holder.all_operators = true;
    } else {
      const std::size_t second = line.find(':', first + 1);
      // Exactly two colons are accepted, so a token in this form cannot contain one itself. The
      // error gives only the line number, since the line may hold a token.
      if (second == std::string::npos || line.find(':', second + 1) != std::string::npos) {
        *error = where + ": not NAME:TOKEN:OPERATORS";
        return false;
      }
      holder.name = Trim(line.substr(0, first));
      holder.token = Trim(line.substr(first + 1, second - first - 1));
      if (!ParseOperators(line.substr(second + 1), &holder)) {
        *error = where + " (" + holder.name + "): OPERATORS must be numbers separated by commas, or *";
        return false;
      }
    }
    holders->push_back(std::move(holder));
  }
  return true;
}

}  // namespace

std::string TokenHolder::Describe() const {
  if (all_operators) return "every operator";
  std::string out = "operators ";
  bool first = true;
  // The set is sorted, so a file that lists 8,7 is described as "operators 7,8".
  for (long long value : operators) {
    out += (first ? "" : ",") + std::to_string(value);
    first = false;
  }
  return out;
}

bool TokenTable::Load(const std::string& path, TokenTable* table, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the token file " + path;
    return false;
  }
  std::stringstream text;
  // An empty file sets the fail bit on text, not on in, so it passes the check below and Parse
  // reports that it holds no token.
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    *error = "cannot read the token file " + path;
    return false;
  }
  if (!Parse(text.str(), table, error)) {
    *error += " (" + path + ")";
    return false;
  }
  return true;
}

bool TokenTable::Parse(const std::string& text, TokenTable* table, std::string* error) {
  std::vector<TokenHolder> holders;
  const std::string trimmed = Trim(text);
  const bool json = !trimmed.empty() && (trimmed[0] == '[' || trimmed[0] == '{');
  // The line reader gets the untrimmed text, because trimming would drop leading blank lines and
  // shift the line numbers in its errors.
  if (!(json ? ParseJson(trimmed, &holders, error) : ParseLines(text, &holders, error))) return false;
  if (holders.empty()) {
    *error = "the token file holds no token";
    return false;
  }
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (!ValidName(holders[i].name)) {
      *error = "token name '" + holders[i].name + "' is not letters, digits and _ - . @";
      return false;
    }
    if (holders[i].token.empty()) {
      *error = "the token of " + holders[i].name + " is empty";
      return false;
    }
    // Comparing with the earlier entries is enough to meet each pair once. Equal tokens are
    // refused because Find could not tell which holder was meant.
    for (std::size_t j = 0; j < i; ++j) {
      if (holders[j].name == holders[i].name) {
        *error = "token name " + holders[i].name + " is given twice";
        return false;
      }
      if (holders[j].token == holders[i].token) {
        *error = "tokens " + holders[j].name + " and " + holders[i].name + " are the same";
        return false;
      }
    }
  }
  // Reached only when everything passed: after a failed Parse the table still has the holders it
  // had before.
  table->holders_ = std::move(holders);
  return true;
}

const TokenHolder* TokenTable::Find(std::string_view given) const {
  const TokenHolder* found = nullptr;
  for (const TokenHolder& holder : holders_) {
    // No early exit: the time tells nothing about which token, or how much of one, matched.
    const bool equal = TokenEquals(holder.token, given);
    if (equal && found == nullptr) found = &holder;
  }
  return found;
}

bool ReadsOperatorData(int function_no) { return function_no == 2803 || function_no == 2804 || function_no == 2805; }

std::string OperatorRefusal(const TokenHolder& holder, int function_no,
                            const std::vector<arbi::pack::RequestField>& fields) {
  // A holder of all operators passes before the fields are looked at, so it is not refused for a
  // missing operator_no.
  if (!ReadsOperatorData(function_no) || holder.all_operators) return "";
  const arbi::pack::RequestField* given = nullptr;
  for (const auto& field : fields) {
    if (field.name == "operator_no") given = &field;
  }
  long long operator_no = 0;
  // The value is not trimmed, so " 7" is refused like "7x", whereas "07" reads as 7.
  if (given == nullptr || !WholeNumber(given->value, &operator_no)) {
    return "token " + holder.name + " reads " + holder.Describe() + ": the request names none";
  }
  if (!holder.MayRead(operator_no)) {
    return "token " + holder.name + " may not read operator " + std::to_string(operator_no) + " (it reads " +
           holder.Describe() + ")";
  }
  return "";
}

}  // namespace arbihost
