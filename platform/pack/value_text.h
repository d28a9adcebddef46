// The conversions between the pack's value types: leading-integer and leading-number reading of
// text (as atoi/atof would, but clamped and locale-free) and the decimal text of numbers.
#pragma once

#include <string>
#include <string_view>

#include "port/int_text.h"

namespace arbi::pack {

// Leading integer of `text` after blanks, with an optional sign; 0 when none; clamped to int.
using port::LeadingInt;

// Leading decimal number of `text` after blanks; 0 when none.
double LeadingDouble(std::string_view text);

// A double cast to int toward zero, clamped to the int range; NaN gives 0.
int DoubleToInt(double value);

std::string IntText(int value);

// Shortest fixed-notation text that reads back as the same double ("3.1", "-0.25", "12").
std::string DoubleText(double value);

}  // namespace arbi::pack
