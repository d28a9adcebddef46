/*
 * Prepares the local Oracle client and turns version texts into comparable strings. ReadOracleHome
 * feeds AliasOracleClient before the library is loaded; at connect, ConnectIdentifierKind decides
 * whether the sqlplus probe and the version comparison apply at all.
 */
#include "database/qry_sql_client.h"

#include <cctype>

#include <filesystem>
#include <optional>

#include "port/child_process.h"
#include "port/env.h"
#include "port/file_copy.h"
#include "runtime/qz_log.h"

namespace qry_sql {

// A variable that is set but empty also gives "", which AliasOracleClient treats like an unset
// one.
std::string ReadOracleHome(CQZLog* log) {
  const std::optional<std::string> home = port::GetEnv("ORACLE_HOME");
  if (!home.has_value()) {
    qzWriteDebug(log, "未配置ORACLE_HOME环境变量");
    return {};
  }
  std::string value = home->substr(0, 255);
  qzWriteDebug(log, "ORACLE_HOME环境变量=%s", value.c_str());
  return value;
}

// The lowest version found wins: with 11 and 12 present, 11 is copied. The error_code overload
// keeps an unreadable path from throwing; it simply counts as missing.
void AliasOracleClient(const std::string& oracle_home) {
  if (oracle_home.empty()) return;
  const std::string bin = oracle_home + "/BIN/";
  std::error_code ec;
  if (std::filesystem::exists(bin + "orasql10.dll", ec)) return;
  for (int version = 9; version <= 13; ++version) {
    const std::string candidate = bin + "orasql" + std::to_string(version) + ".dll";
    if (std::filesystem::exists(candidate, ec)) {
      port::CopyFileOver(candidate, bin + "orasql10.dll");
      return;
    }
  }
}

std::string RunSqlplusProbe() {
  const port::ChildResult result = port::RunAndCapture({"sqlplus", "-v"});
  if (result.start_error != 0) return {};
  return result.output.substr(0, 255);
}

std::string ClientVersionFromProbe(const std::string& raw_probe) {
  // sqlplus on Unix opens with an empty line; the banner is what counts from position 0.
  const size_t start = raw_probe.find_first_not_of("\r\n");
  if (start == std::string::npos) return {};
  const std::string probe = raw_probe.substr(start);
  const size_t space = probe.find(' ', 10);
  if (space == std::string::npos) return {};
  return TrimSpaces(probe.substr(space, 9));
}

std::string ServerVersionFromColumn(const std::string& column) { return column.substr(0, 8); }

// Strips only the space character; tabs and line breaks stay. A text of nothing but spaces gives
// "".
std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string ConnectIdentifierKind(const std::string& connect_id) {
  const std::size_t first = connect_id.find_first_not_of(" \t");
  const std::string id = first == std::string::npos ? std::string() : connect_id.substr(first);
  // Only the identifier is lowered, so prefixes must be passed in lower case. The cast is needed
  // because tolower is undefined for negative char values.
  auto starts = [&id](const char* prefix) {
    const std::string p = prefix;
    if (id.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(id[i])) != p[i]) return false;
    }
    return true;
  };
  if (starts("sqlite:")) return "sqlite";
  if (starts("odbc:")) return "odbc";
  if (starts("postgresql://") || starts("postgres://")) return "postgresql";
  // A TNS descriptor holds '=' inside parentheses; libpq's "host=... dbname=..." words hold it bare.
  if (!id.empty() && id[0] != '(' && id.find('=') != std::string::npos) return "postgresql";
  return "oracle";
}

}  // namespace qry_sql
