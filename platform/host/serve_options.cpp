/*
 * Turns the words of the command line into a ServeArguments and decides which hosts count as
 * loopback. ParseServeArguments splits each option from its value, checks the value by option, and
 * hands addresses to ParseListen and shards to ParseShard; rules between options are checked after
 * the loop. ParseListen stores the host without brackets, which is the form IsLoopbackHost
 * expects.
 */
#include "platform/host/serve_options.h"

#include "platform/host/shard_filter.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

// Digits only (no sign, no blanks), at least one.
bool DigitsOnly(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A dotted quad of decimal parts 0..255 (one to three digits each).
bool IsIpv4Literal(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    // Reading up to four digits lets a part that is too long be noticed below, and keeps value at
    // 9999 or less however long the text is.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    // The text may end only after a complete part: "127.0.0" stops here with three parts and is
    // refused, and a dot after the fourth part is refused below.
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

}  // namespace

bool ParseListen(const std::string& text, ServeArguments* args) {
  // The last colon separates the port, so ":::8080" gives the host "::" and port 8080.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  std::string host = text.substr(0, colon);
  const bool opens = host.front() == '[';
  const bool closes = host.back() == ']';
  if (opens != closes) return false;
  if (opens) {
    if (host.size() <= 2) return false;
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  int64_t value = 0;
  // DigitsOnly refuses signs and blanks before the range is checked. Nothing is written to args
  // until both pass, which keeps it unchanged on failure.
  if (!DigitsOnly(port) || !port::ParseWholeInt64(port, 0, 65535, &value)) return false;
  args->host = host;
  args->port = value;
  return true;
}

bool ParseServeArguments(int argc, char** argv, ServeArguments* args, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::string value;
    const std::size_t eq = word.find('=');
    bool inline_value = false;
    // Only the first equals sign splits, so a value may contain more of them.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      inline_value = true;
    }
    if (word != "--listen" && word != "--token-file" && word != "--web-root" && word != "--max-streams" &&
        word != "--publish" && word != "--relay" && word != "--shard" &&
        word != "--stale-ms" && word != "--db-check-ms") {
      *error = "unknown argument '" + word + "'";
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        *error = word + " needs a value";
        return false;
      }
      // The next word is taken as the value whatever it looks like, and the loop then steps past
      // it.
      value = argv[++i];
    }
    if (word == "--listen") {
      if (!ParseListen(value, args)) {
        *error = "--listen needs HOST:PORT, for example 127.0.0.1:8080";
        return false;
      }
    } else if (word == "--max-streams") {
      int64_t streams = 0;
      if (!DigitsOnly(value) || !port::ParseWholeInt64(value, 1, 100000, &streams)) {
        *error = "--max-streams needs a whole number from 1 to 100000";
        return false;
      }
      args->max_streams = static_cast<int>(streams);
    } else if (word == "--publish" || word == "--relay") {
      if (value.empty()) {
        *error = word + " needs a NATS URL, for example nats://127.0.0.1:4222";
        return false;
      }
      (word == "--publish" ? args->publish_url : args->relay_url) = value;
    } else if (word == "--shard") {
      if (!ParseShard(value, &args->shard, error)) return false;
    } else if (word == "--stale-ms" || word == "--db-check-ms") {
      const bool stale = word == "--stale-ms";
      const long max = stale ? 86400000L : 3600000L;
      int64_t ms = 0;
      // Both upper limits fit an int, so the cast below loses nothing.
      if (!DigitsOnly(value) || !port::ParseWholeInt64(value, 100, max, &ms)) {
        *error = word + " needs milliseconds from 100 to " + std::to_string(max);
        return false;
      }
      (stale ? args->stale_ms : args->db_check_ms) = static_cast<int>(ms);
    } else if (word == "--token-file") {
      args->token_file = value;
    } else {
      args->web_root = value;
    }
  }
  // Checked after the loop so that the order of the options does not matter.
  if (!args->relay_url.empty() && (!args->publish_url.empty() || !args->shard.empty())) {
    *error = "--relay serves without the plug-in: it takes no --publish or --shard";
    return false;
  }
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  // A name that merely starts with "127." may resolve anywhere: only the literal counts.
  return host == "localhost" || host == "::1" || (host.rfind("127.", 0) == 0 && IsIpv4Literal(host));
}

}  // namespace arbihost
