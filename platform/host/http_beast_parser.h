// The Boost.Beast request parser as the API's transport sets it up, shared by the server and by
// ParseRequestBytes (and so by the fuzz target).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http.hpp>

#include "platform/host/http_wire.h"

namespace arbihost {

using BeastRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The header and body limits of `limits` on a fresh parser.
void ConfigureParser(BeastRequestParser& parser, const HttpLimits& limits);

// A parse error as a refusal: kTooLarge for a limit, kMalformed for the rest (with `reason`).
HttpRefusal RefusalOf(const boost::system::error_code& error, std::string* reason);

// The headers of a parsed request, in order.
std::vector<std::pair<std::string, std::string>> HeaderList(const BeastRequestParser::value_type& message);

// The framing checks and the target of a parsed header: kNone with `request` filled but for
// its body and remote address.
HttpRefusal RequestFromHeader(const BeastRequestParser::value_type& message, const HttpLimits& limits,
                              HttpRequest* request, std::string* reason);

}  // namespace arbihost
