// The display names of a combination as the ArbitrageMonitor reply shows them, computed from its
// contracts: GBK, at most 255 bytes (what formatting into a zeroed 256-byte buffer gives). 购 call,
// 沽 put, 月 month, (S) sell, (B) buy; code = the first contract's target_report_code up to any NUL,
// month = exercise date / 100 % 100, strikes with "%.2f".
//   deviation  first "<code>购<m>月<K(S)>", second "...<K(B)>" (沽 for a put)
//   vertical   "<code>购<m>月<K1(S)K2(B)>" / "...<K1(B)K2(S)>"
//   butterfly  "...<K1(S)K2(B)K3(S)>" / "...<K1(B)K2(S)K3(B)>"
//   condor     "...<K1(S)K2(B)K3(B)K4(S)>" / "...<K1(B)K2(S)K3(S)K4(B)>"
//   parity     "<code>_<m>月(K)<购(S),沽(B)>" (one name)
//   box        "<code>_<m>月<购K1(S),沽K1(B),购K2(B),沽K2(S)>" / the opposite sides
//   rolling    "<code>(K)<购<near>月(B),沽<near>月(S),购<far>月(S),沽<far>月(B)>" (one name)
#pragma once

#include <string>

#include "combination/arbitrage_combination.h"

// The first name; the one name of parity and rolling.
std::string FirstNameOf(const ArbitrageCombination& combination);
// The second name; empty for parity and rolling.
std::string SecondNameOf(const ArbitrageCombination& combination);
