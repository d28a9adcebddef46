// dbgate-passwd: adds a login to a SQLite trading database, or changes its password and role.
//   dbgate-passwd [--limited] [--iterations N] DBFILE USER     (the password is the first line of stdin)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/dbgate/password_hash.h"
#include "platform/dbgate/user_store.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: dbgate-passwd [--limited] [--iterations N] DBFILE USER  (password on stdin)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  char role = 'P';
  int iterations = dbgate::kDefaultIterations;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--limited") == 0) {
      role = 'L';
    } else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 1 || value > dbgate::kMaxIterations) return Usage();
      iterations = static_cast<int>(value);
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  std::string password;
  if (!std::getline(std::cin, password) && password.empty()) {
    std::fprintf(stderr, "dbgate-passwd: no password on stdin\n");
    return 1;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::fprintf(stderr, "dbgate-passwd: empty password refused\n");
    return 1;
  }
  std::string error;
  if (dbgate::SetSqliteUser(argv[i], argv[i + 1], password, role, iterations, error) != 0) {
    std::fprintf(stderr, "dbgate-passwd: %s\n", error.c_str());
    return 1;
  }
  std::printf("dbgate-passwd: login %s stored (%s)\n", argv[i + 1], role == 'L' ? "limited" : "full access");
  return 0;
}
