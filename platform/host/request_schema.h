// The request fields of every business function, in one table: what `serve` checks before a request
// reaches the plug-in (a required field missing, a type letter the plug-in cannot read, a number that
// is not one, a value out of range), and what README's field tables show. The plug-in's own checks
// stay as they are for callers that bypass `serve`. Fields the table does not name pass unchecked.
#pragma once

#include <string>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

enum class FieldKind {
  kInteger,  // a whole number (letters I, or S holding one)
  kNumber,   // a finite number (D, I, or S holding one)
  kText,     // any text (S; I and D give their decimal text)
};

struct FieldRule {
  const char* name;
  FieldKind kind;
  bool required;
  long long min;  // integers only; min > max: no range
  long long max;
  const char* default_text;  // what the plug-in takes when it is absent ("" for a required field)
  const char* example;
  const char* meaning;
};

struct FunctionSchema {
  int function_no;
  const char* name;
  std::vector<FieldRule> fields;
};

// Every function's fields, in the order README lists them.
const std::vector<FunctionSchema>& RequestSchemas();

// "" when `fields` is a request `function_no` can take, else the first reason it cannot, naming the
// field (for example "price_type: 'abc' is not a whole number"). A function without a schema passes.
std::string CheckRequest(int function_no, const std::vector<arbi::pack::RequestField>& fields);

}  // namespace arbihost
