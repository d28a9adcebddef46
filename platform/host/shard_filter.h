// A host's shard (arbi-host serve --shard 510050,510300): the underlyings it scans, a setting beneath
// every ArbitrageMonitor request's own code_filter. A request without a filter (or with an empty one)
// scans the shard; a request with a filter scans the codes of its filter that are in the shard, and a
// request none of whose codes is in the shard scans nothing here (another shard serves it).
#pragma once

#include <string>
#include <vector>

#include "platform/pack/request_builder.h"

namespace arbihost {

// The filter code that no underlying has: a code_filter of only this selects nothing.
inline constexpr const char* kNoUnderlying = "-";

// Comma-separated underlying codes (blanks around a code ignored) into distinct codes in byte order.
// False with `error` set when no code is left or a code holds anything but letters, digits, '.', '_'.
bool ParseShard(const std::string& text, std::vector<std::string>* codes, std::string* error);

// The code_filter text a request with `request_filter` runs with on a host of `shard`.
std::string ShardedCodeFilter(const std::string& request_filter, const std::vector<std::string>& shard);

// Sets the code_filter field of a 9701 request for `shard` (other functions, and an empty shard, keep
// their fields).
void ApplyShard(int function_no, const std::vector<std::string>& shard, std::vector<arbi::pack::RequestField>* fields);

}  // namespace arbihost
