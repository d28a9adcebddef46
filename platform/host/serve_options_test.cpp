/*
 * Table tests for the serve command line, the loopback rule and the token helpers ReadTokenFile
 * and TokenEquals. The address tests go through ParseListen, so the loopback rule sees hosts in
 * the form the server would store them. Argument rows run the whole parser on a fresh
 * ServeArguments, and token file rows write real files into a folder of this process. A null
 * pointer in the expected column of the argument and token file tables marks a refusal.
 */
#include "platform/host/serve_options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/http_fields.h"

namespace arbihost {
namespace {

using namespace std::string_view_literals;

// Host and port of a refused row are placeholders that are not compared. Accepted rows include
// port 0 and 65535, the two ends of the range, and 00080, which must read as 80.
TEST(ServeListen, AddressesAndPorts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"localhost:0", true, "localhost", 0},  // 0: any free port
      {"[::1]:9000", true, "::1", 9000},
      {"[::]:80", true, "::", 80},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"192.168.1.20:00080", true, "192.168.1.20", 80},
      {":::8080", true, "::", 8080},  // unbracketed: the port is after the last colon
      {"", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:99999", false, "", 0},
      {"127.0.0.1:123456", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:+80", false, "", 0},
      {"127.0.0.1:80a", false, "", 0},
      {"127.0.0.1: 80", false, "", 0},
      {"[::1]", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[]:80", false, "", 0},
      {"[::1:80", false, "", 0},
      {"::1]:80", false, "", 0},
  };
  for (const Case& c : cases) {
    ServeArguments args;
    // Neither value occurs in an accepted row, so a refused address that still wrote to args would
    // show up below.
    args.host = "unchanged";
    args.port = 1;
    EXPECT_EQ(ParseListen(c.text, &args), c.ok) << c.text;
    EXPECT_EQ(args.host, c.ok ? c.host : "unchanged") << c.text;
    EXPECT_EQ(args.port, c.ok ? c.port : 1) << c.text;
  }
}

// Only loopback addresses are served without a token file.
TEST(ServeListen, LoopbackRule) {
  struct Case {
    const char* listen;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},
      {"127.1.2.3:80", true},
      {"127.255.255.255:80", true},
      {"localhost:80", true},
      {"[::1]:80", true},
      {"0.0.0.0:80", false},
      {"[::]:80", false},
      {":::80", false},
      {"192.168.1.20:80", false},
      {"10.0.0.1:80", false},
      {"128.0.0.1:80", false},
      {"1127.0.0.1:80", false},
      // Names that only look like loopback resolve wherever their owner wants.
      {"127.evil.example:80", false},
      {"127.0.0.1.example:80", false},
      {"localhost.example:80", false},
      {"127.0.0.256:80", false},
      {"127.0.0:80", false},
      {"127.0.0.1.1:80", false},
      {"127..0.1:80", false},
      {"[::ffff:127.0.0.1]:80", false},
  };
  for (const Case& c : cases) {
    ServeArguments args;
    ASSERT_TRUE(ParseListen(c.listen, &args)) << c.listen;
    EXPECT_EQ(IsLoopbackHost(args.host), c.loopback) << c.listen;
  }
  EXPECT_TRUE(IsLoopbackHost(ServeArguments{}.host));  // the default address needs no token
}

// Covers both spellings of an option, the ends of the --max-streams range and the text of each
// refusal.
TEST(ServeArgumentsTest, OptionsValuesAndRefusals) {
  struct Case {
    std::vector<std::string> argv;
    // Only a fragment of the message is compared, so its wording after that may change.
    const char* error;  // null: accepted
    const char* host;
    int port;
    const char* token_file;
    const char* web_root;
    // Rows that do not set the limit expect the default, so this number has to follow the one in
    // ServeArguments.
    int max_streams = 1024;
  };
  const Case cases[] = {
      {{"serve"}, nullptr, "127.0.0.1", 8080, "", ""},
      {{"serve", "--max-streams", "1"}, nullptr, "127.0.0.1", 8080, "", "", 1},
      {{"serve", "--max-streams=100000"}, nullptr, "127.0.0.1", 8080, "", "", 100000},
      {{"serve", "--max-streams", "0"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--max-streams", "100001"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--max-streams", "-5"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--max-streams=1e3"}, "--max-streams needs a whole number", "", 0, "", ""},
      // Leading zeros are read as the number they spell, however many; signs, blanks and overflow are refused.
      {{"serve", "--max-streams", "0000001"}, nullptr, "127.0.0.1", 8080, "", "", 1},
      {{"serve", "--max-streams", "+5"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--max-streams", " 5"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--max-streams", "99999999999999999999"}, "--max-streams needs a whole number", "", 0, "", ""},
      {{"serve", "--stale-ms", "0000000000100"}, nullptr, "127.0.0.1", 8080, "", ""},
      {{"serve", "--stale-ms", "99999999999999999999"}, "--stale-ms needs milliseconds", "", 0, "", ""},
      {{"serve", "--listen", "127.0.0.1:000080"}, nullptr, "127.0.0.1", 80, "", ""},
      {{"serve", "--listen", "127.0.0.1:99999999999999999999"}, "--listen needs HOST:PORT", "", 0, "", ""},
      {{"serve", "--listen", "0.0.0.0:9", "--token-file", "/etc/token"}, nullptr, "0.0.0.0", 9, "/etc/token", ""},
      {{"serve", "--listen=[::1]:1", "--web-root=w", "--token-file=t"}, nullptr, "::1", 1, "t", "w"},
      {{"serve", "--listen"}, "--listen needs a value", "", 0, "", ""},
      {{"serve", "--listen", "127.0.0.1"}, "--listen needs HOST:PORT", "", 0, "", ""},
      {{"serve", "--listen=127.0.0.1:70000"}, "--listen needs HOST:PORT", "", 0, "", ""},
      {{"serve", "--port", "80"}, "unknown argument '--port'", "", 0, "", ""},
      {{"serve", "extra"}, "unknown argument 'extra'", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    // The parser takes char**, and the table is const, so the words are copied first. The pointers
    // refer into that copy, which has to stay alive and unchanged until the parser returns. No
    // null pointer ends the array; the parser stops by argc.
    std::vector<std::string> words = c.argv;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ServeArguments args;
    std::string error;
    const bool ok = ParseServeArguments(static_cast<int>(argv.size()), argv.data(), &args, &error);
    if (c.error != nullptr) {
      EXPECT_FALSE(ok) << c.error;
      // An unset error fails here as well, so each refusal must also explain itself.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // The remaining columns describe accepted rows only.
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(args.host, c.host);
    EXPECT_EQ(args.port, c.port);
    EXPECT_EQ(args.token_file, c.token_file);
    EXPECT_EQ(args.web_root, c.web_root);
    EXPECT_EQ(args.max_streams, c.max_streams);
  }
}

// Blanks are trimmed at both ends of the first line and kept inside it. A blank first line is
// refused even when a later line holds text, so the reader must not search further down.
TEST(ServeTokenFile, FirstLineWithoutSurroundingBlanks) {
  namespace fs = std::filesystem;
  // The process number keeps test runs that share the temporary folder apart.
  const fs::path dir = fs::path(::testing::TempDir()) / ("serve_token_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* what;
    std::string_view content;
    const char* token;  // null: refused
  };
  const Case cases[] = {
      {"plain line", "s3cret\n"sv, "s3cret"},
      {"no newline", "s3cret"sv, "s3cret"},
      {"surrounding blanks", " \t s3cret \t\r\n"sv, "s3cret"},
      {"inner blanks stay", "two words\n"sv, "two words"},
      {"first line only", "s3cret\r\nsecond\n"sv, "s3cret"},
      {"empty file", ""sv, nullptr},
      {"blank first line", " \t\r\nlater\n"sv, nullptr},
      {"newline only", "\n"sv, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = (dir / ("token" + std::to_string(n++))).string();
    // Binary mode writes the "\r\n" rows byte for byte on every platform, and the unnamed stream
    // closes the file before it is read.
    std::ofstream(path, std::ios::binary) << c.content;
    // A starting value that no row expects shows that success really replaces the token.
    std::string token = "before";
    std::string error;
    const bool ok = ReadTokenFile(path, &token, &error);
    if (c.token == nullptr) {
      EXPECT_FALSE(ok) << c.what;
      // An existing file without a usable token has its own message, distinct from "cannot read",
      // which a missing file gives below.
      EXPECT_NE(error.find("holds no token"), std::string::npos) << c.what << ": " << error;
    } else {
      ASSERT_TRUE(ok) << c.what << ": " << error;
      EXPECT_EQ(token, c.token) << c.what;
    }
  }
  std::string token;
  std::string error;
  EXPECT_FALSE(ReadTokenFile((dir / "missing").string(), &token, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(ReadTokenFile(dir.string(), &token, &error));  // a folder holds no token
  // With an error code remove_all reports a failed cleanup instead of throwing, so leftovers do
  // not fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Checks the verdict only, not the time taken. The rows place the difference at the first byte,
// the last byte, in the length and behind a NUL, where a comparison that stops early or treats the
// text as a C string would go wrong.
TEST(ServeTokenFile, ConstantTimeComparison) {
  struct Case {
    std::string_view expected, given;
    bool equal;
  };
  // The sv suffix keeps the length of the literal, so "s3cret\0" has 7 bytes and differs from the
  // 6 of "s3cret"; built from a plain char pointer the two would be equal. An empty expected token
  // must refuse even an empty given one, or a server without a token would accept a request that
  // sends none.
  const Case cases[] = {
      {"s3cret-token"sv, "s3cret-token"sv, true},
      {"x"sv, "x"sv, true},
      {"s3cret-token"sv, "t3cret-token"sv, false},  // first byte
      {"s3cret-token"sv, "s3cret-tokem"sv, false},  // last byte
      {"s3cret-token"sv, "s3cret"sv, false},        // a prefix
      {"s3cret"sv, "s3cret-token"sv, false},        // longer
      {"s3cret"sv, "s3cret\0"sv, false},            // the same bytes and a NUL
      {"\xff"sv, "\x7f"sv, false},                  // only the top bit differs
      {"a\0b"sv, "a\0c"sv, false},                  // after an inner NUL
      {""sv, ""sv, false},                          // no token matches nothing
      {""sv, "x"sv, false},
  };
  for (const Case& c : cases) {
    // The sizes are printed because texts that differ only by a NUL can look the same in the
    // output.
    EXPECT_EQ(TokenEquals(c.expected, c.given), c.equal)
        << "'" << c.expected << "' (" << c.expected.size() << ") vs '" << c.given << "' (" << c.given.size() << ")";
  }
}

}  // namespace
}  // namespace arbihost
