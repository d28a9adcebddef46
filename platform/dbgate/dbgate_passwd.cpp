// dbgate-passwd: adds a login to a SQLite trading database, or changes its password and role.
//   dbgate-passwd [--limited] [--iterations N] DBFILE USER
// On a terminal the password is asked for twice without echo; otherwise it is the first line of stdin.
// Exit codes: 0 stored, 1 runtime failure, 2 usage error.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/dbgate/password_hash.h"
#include "platform/dbgate/user_store.h"
#include "port/build_info.h"
#include "port/command_line.h"
#include "port/int_text.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: dbgate-passwd [--limited] [--iterations N] DBFILE USER\n"
               "  stores USER's login in the SQLite trading database DBFILE (salted PBKDF2 hash):\n"
               "  a full-access login, or with --limited one that reads only v$instance and qzuserpassword.\n"
               "  On a terminal the password is asked for twice, without echo; piped, it is the first\n"
               "  line of stdin.\n"
               "  --iterations N  PBKDF2 rounds (default %d, at most %d)\n"
               "  --help, -h      this help;  --version  the build\n",
               dbgate::kDefaultIterations, dbgate::kMaxIterations);
  std::fputs(port::kExitCodesHelp, out);
}

int Usage() {
  PrintUsage(stderr);
  return port::kExitUsage;
}

// One line from the terminal on stdin with echo off (restored before returning, also on failure).
// Echo goes off before the prompt shows, so nothing typed after the prompt is ever echoed.
bool ReadHidden(const char* prompt, std::string* line) {
  termios saved{};
  const bool can_hide = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (can_hide) {
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  const bool read = static_cast<bool>(std::getline(std::cin, *line));
  if (can_hide) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return read;
}

void Wipe(std::string& secret) {
  secret.assign(secret.size(), '\0');
  secret.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (port::AsksForVersion(argc, argv, 1)) {
    std::printf("%s\n", port::VersionLine("dbgate-passwd").c_str());
    return port::kExitOk;
  }
  if (port::AsksForHelp(argc, argv, 1)) {
    PrintUsage(stdout);
    return port::kExitOk;
  }
  char role = 'P';
  int iterations = dbgate::kDefaultIterations;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--limited") == 0) {
      role = 'L';
    } else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      int64_t value = 0;
      if (!port::ParseWholeInt64(argv[++i], 1, dbgate::kMaxIterations, &value)) return Usage();
      iterations = static_cast<int>(value);
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  std::string password;
  if (isatty(STDIN_FILENO)) {
    const std::string prompt = std::string("Password for ") + argv[i + 1] + ": ";
    std::string again;
    if (!ReadHidden(prompt.c_str(), &password) || !ReadHidden("Retype the password: ", &again)) {
      std::fprintf(stderr, "dbgate-passwd: no password given\n");
      return port::kExitFailure;
    }
    const bool same = password == again;
    Wipe(again);
    if (!same) {
      Wipe(password);
      std::fprintf(stderr, "dbgate-passwd: the two passwords differ; nothing stored\n");
      return port::kExitFailure;
    }
  } else if (!std::getline(std::cin, password) && password.empty()) {
    std::fprintf(stderr, "dbgate-passwd: no password on stdin\n");
    return port::kExitFailure;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::fprintf(stderr, "dbgate-passwd: empty password refused\n");
    return port::kExitFailure;
  }
  std::string error;
  const int stored = dbgate::SetSqliteUser(argv[i], argv[i + 1], password, role, iterations, error);
  Wipe(password);
  if (stored != 0) {
    std::fprintf(stderr, "dbgate-passwd: %s\n", error.c_str());
    return port::kExitFailure;
  }
  std::printf("dbgate-passwd: login %s stored (%s)\n", argv[i + 1], role == 'L' ? "limited" : "full access");
  return port::kExitOk;
}
