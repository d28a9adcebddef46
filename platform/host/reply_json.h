// The Reply JSON of a finished pack: {"columns":[{"name","type","width","scale"}..],"rows":[{..}..]}.
// I, D and F cells are numbers, S and C strings in UTF-8 (from GBK), an R cell holding a pack is
// decoded into the same shape, any other R cell is base64. With more than one dataset, "datasets"
// also lists every dataset in that shape (the top level is the first).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "plugin/host_interfaces/pack.h"

namespace hostkit {

// Walks every dataset of `reply` and leaves it on the first row of dataset 0. Null gives null.
nlohmann::json ReplyToJson(UnpackerInterface* reply);

// The text of ReplyToJson(reply) as dump(-1, ' ', false, replace) writes it, byte for byte, written
// straight from the pack (no tree: the push path's form). Null gives "null".
std::string ReplyJsonText(UnpackerInterface* reply);
// The same text appended to `out`.
void AppendReplyJsonText(UnpackerInterface* reply, std::string* out);

// The same for pack bytes; null JSON when they are not a pack.
nlohmann::json PackBytesToJson(const void* data, int length);

// True for the plug-in's error reply: exactly the two columns "error_no"/"error_info" or
// "error_code"/"error_msg" (either order), with a first row whose code is not 0.
bool IsErrorReply(const nlohmann::json& reply);

std::string Base64(const void* data, std::size_t length);

}  // namespace hostkit
