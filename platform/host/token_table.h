// The tokens `serve` accepts, each with a name and the operators its holder may read. The token file
// holds either one line with a bare token (the holder reads every operator), lines
// "NAME:TOKEN:OPERATORS" (OPERATORS is "7,8" or "*"; blank lines and lines starting with # are
// skipped), or JSON: [{"name":"desk7","token":"...","operators":[7,8]}] ("operators":"*" for all), also
// as {"tokens":[...]}. Names are logged; tokens never are, nor shown in any error.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

struct TokenHolder {
  std::string name;
  std::string token;
  bool all_operators = false;
  std::set<long long> operators;

  bool MayRead(long long operator_no) const { return all_operators || operators.count(operator_no) != 0; }
  // "operators 7,8" or "every operator".
  std::string Describe() const;
};

class TokenTable {
 public:
  // Reads `path`. False with `error` (naming the line, never the token) for an unreadable file, no
  // token, a malformed line or entry, or a name or token given twice.
  static bool Load(const std::string& path, TokenTable* table, std::string* error);
  // The same from text (tests).
  static bool Parse(const std::string& text, TokenTable* table, std::string* error);

  bool empty() const { return holders_.empty(); }
  const std::vector<TokenHolder>& holders() const { return holders_; }
  // The holder of `given`, or null. Every token is compared in full, in time that does not depend on
  // where they differ.
  const TokenHolder* Find(std::string_view given) const;

 private:
  std::vector<TokenHolder> holders_;
};

// The functions that read one operator's data (2803, 2804, 2805).
bool ReadsOperatorData(int function_no);

// "" when `holder` may send `fields` to `function_no`; else why not (for a 403). A function that reads
// an operator's data needs a whole-number operator_no among the holder's operators.
std::string OperatorRefusal(const TokenHolder& holder, int function_no,
                            const std::vector<arbi::pack::RequestField>& fields);

}  // namespace arbihost
