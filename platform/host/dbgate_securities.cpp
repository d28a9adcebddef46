/*
 * Looks up securities in the trading database over one connection that is opened on demand and
 * kept. Find vets the code, has State::LogIn obtain the connection if there is none, and turns the
 * first row from State::Query into a SecurityRecord. One mutex is held through login and query, so
 * callers queue. A failed query drops the connection, and the next Find starts again from the
 * config file.
 */
#include "platform/host/dbgate_securities.h"

#include <mutex>
#include <vector>

#include <rapidxml.hpp>

#include "arbi/dbgate_api.h"
#include "arbi/password_cipher.h"
#include "platform/host/db_login.h"
#include "port/env.h"
#include "port/library.h"
#include "port/settings_file.h"
#include "port/mutex.h"

namespace hostkit {
namespace {

struct Entries {
  ConnectDbFn connect = nullptr;
  FetchSqlFn fetch = nullptr;
  DisConnectDbFn disconnect = nullptr;
  DeletePFn delete_text = nullptr;
  // LogIn tests this before its first connect, so Query and Find can call the entries without null
  // checks of their own.
  bool complete() const { return connect != nullptr && fetch != nullptr && disconnect != nullptr && delete_text != nullptr; }
};

// The same libdbgate.so the plug-in loads ($ARBI_LIB_DIR, else beside the plug-in), hence the same
// library in this process.
Entries Bind(const std::string& library_dir) {
  Entries e;
  void* library = nullptr;
  // The path beside the plug-in is tried only when the variable is unset; if that fails, the load
  // by name below is the fallback.
  if (port::GetEnvOr("ARBI_LIB_DIR", "").empty() && !library_dir.empty()) {
    library = port::LoadLibrary(library_dir + "/libdbgate.so");
  }
  if (library == nullptr) library = port::LoadLibrary("dbgate.dll");
  if (library == nullptr) return e;
  e.connect = reinterpret_cast<ConnectDbFn>(port::GetProcAddress(library, "connectDb"));
  e.fetch = reinterpret_cast<FetchSqlFn>(port::GetProcAddress(library, "fetchSql"));
  e.disconnect = reinterpret_cast<DisConnectDbFn>(port::GetProcAddress(library, "disConnectDb"));
  e.delete_text = reinterpret_cast<DeletePFn>(port::GetProcAddress(library, "deleteP"));
  return e;
}

// The rows of a result-set XML, each cell in column order (NULL is empty text).
bool ParseRows(char* xml, std::vector<std::vector<std::string>>* rows) {
  try {
    rapidxml::xml_document<> doc;
    // Parses in place, so `xml` must be writable and zero-terminated; the cells are copied out
    // below because the nodes point into it.
    doc.parse<0>(xml);
    const rapidxml::xml_node<>* packet = doc.first_node("DATAPACKET");
    const rapidxml::xml_node<>* data = packet != nullptr ? packet->first_node("ROWDATA") : nullptr;
    // A missing ROWDATA is an unreadable answer, while a ROWDATA without ROW elements is a valid,
    // empty result.
    if (data == nullptr) return false;
    for (const rapidxml::xml_node<>* row = data->first_node("ROW"); row != nullptr; row = row->next_sibling("ROW")) {
      std::vector<std::string> cells;
      // Attribute names are not looked at: a cell is known by its position alone, so the callers'
      // indexes follow the column order of their select.
      for (const rapidxml::xml_attribute<>* a = row->first_attribute(); a != nullptr; a = a->next_attribute()) {
        cells.emplace_back(a->value(), a->value_size());
      }
      rows->push_back(std::move(cells));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Inter codes are plain security codes; anything else never reaches the SQL text.
bool PlainCode(const std::string& code) {
  if (code.empty() || code.size() > 32) return false;
  for (const char c : code) {
    // The quote that would end the SQL literal in Find is among the refused characters: 510050
    // passes, 51'0 fails at its third character.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The connection and the library entries behind one mutex. Query and LogIn do not lock; the caller
// must already hold it.
struct DbgateSecurities::State {
  std::string config_path;
  std::string library_dir;
  port::Mutex mutex;
  Entries entries ARBI_GUARDED_BY(mutex);
  bool bound ARBI_GUARDED_BY(mutex) = false;
  // Negative means not logged in, which is also what a failed connect leaves here; 0 counts as a
  // live connection.
  int context ARBI_GUARDED_BY(mutex) = -1;  // the privileged login

  // 0 and the rows, or the library's code with *error.
  int Query(int on, const std::string& sql, std::vector<std::vector<std::string>>* rows, std::string* error)
      ARBI_REQUIRES(mutex) {
    char* answer = nullptr;
    const int rc = entries.fetch(on, sql.c_str(), &answer);
    // Copied before the library frees its buffer, since the text serves below either as the error
    // message or as the XML to parse.
    std::string text = answer != nullptr ? answer : "";
    if (answer != nullptr) entries.delete_text(answer);
    if (rc != 0) {
      *error = "query failed (" + std::to_string(rc) + "): " + text;
      return rc;
    }
    text.push_back('\0');
    if (!ParseRows(text.data(), rows)) {
      *error = "the answer could not be read";
      // Callers test only for nonzero, so an unreadable answer is handled like a failed query.
      return -1;
    }
    return 0;
  }

  // The plug-in's two-stage login: the limited user reads the privileged login from qzuserpassword.
  bool LogIn(std::string* error) ARBI_REQUIRES(mutex) {
    if (!bound) {
      entries = Bind(library_dir);
      // Set whether or not the load worked, so the library is looked for once per object and later
      // logins fail at the test below.
      bound = true;
    }
    if (!entries.complete()) {
      *error = "libdbgate.so cannot be loaded";
      return false;
    }
    DbLogin login;
    if (ReadDbLogin(config_path, &login, error) != DbLoginRead::kOk) return false;
    char text[1024] = {};
    const int limited = entries.connect(login.dbname.c_str(), login.user.c_str(), login.password.c_str(), text,
                                        sizeof text);
    // The password has served its purpose once connect returns; login.key stays, as it also
    // deciphers the privileged password below.
    WipeSecret(&login.password);
    text[sizeof text - 1] = '\0';
    if (limited < 0) {
      *error = std::string("limited login failed: ") + text;
      return false;
    }
    std::vector<std::vector<std::string>> rows;
    const int rc = Query(limited,
                         "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5", &rows,
                         error);
    // Disconnects before looking at rc, so the limited connection is released when the query
    // failed too.
    entries.disconnect(limited);
    if (rc != 0) return false;
    // Only the first row is used, and it must hold both the user name (cell 0) and the enciphered
    // password (cell 1).
    if (rows.empty() || rows[0].size() < 2) {
      *error = "no privileged login in qzuserpassword";
      return false;
    }
    std::string password;
    if (password_cipher::Decipher(rows[0][1], login.key, &password) != 0) {
      WipeSecret(&rows[0][1]);
      *error = "the privileged password cannot be deciphered with the key in effect";
      return false;
    }
    WipeSecret(&rows[0][1]);
    context = entries.connect(login.dbname.c_str(), rows[0][0].c_str(), password.c_str(), text, sizeof text);
    WipeSecret(&password);
    text[sizeof text - 1] = '\0';
    // `context` stays negative here, so the next Find tries the whole login again.
    if (context < 0) {
      *error = std::string("privileged login failed: ") + text;
      return false;
    }
    return true;
  }
};

DbgateSecurities::DbgateSecurities(std::string config_path, std::string library_dir) : state_(std::make_unique<State>()) {
  state_->config_path = std::move(config_path);
  state_->library_dir = std::move(library_dir);
}

DbgateSecurities::~DbgateSecurities() {
  // Find takes the same mutex, and no login may ever have happened, hence the test of context
  // before disconnecting.
  port::MutexLock lock(state_->mutex);
  if (state_->context >= 0 && state_->entries.disconnect != nullptr) state_->entries.disconnect(state_->context);
}

std::optional<SecurityRecord> DbgateSecurities::Find(const std::string& inter_code, std::string* error) {
  // A refused code gives an empty result with *error untouched, just like a code without a row
  // below.
  if (!PlainCode(inter_code)) return std::nullopt;
  port::MutexLock lock(state_->mutex);
  if (state_->context < 0 && !state_->LogIn(error)) return std::nullopt;
  // The left join keeps a security that has no toptionproperty row; its third cell is then empty
  // and has_option_property becomes false.
  const std::string sql =
      "select S.c_market_no, S.vc_report_code, G.vc_inter_code from tstockinfo S "
      "left join toptionproperty G on S.vc_inter_code = G.vc_inter_code where S.vc_inter_code = '" +
      inter_code + "'";
  std::vector<std::vector<std::string>> rows;
  if (state_->Query(state_->context, sql, &rows, error) != 0) {
    // Log in again at the next call: the connection may have gone.
    state_->entries.disconnect(state_->context);
    // Without this the next call would query the closed connection instead of logging in. The
    // present call is not retried.
    state_->context = -1;
    return std::nullopt;
  }
  if (rows.empty() || rows[0].size() < 3) return std::nullopt;
  SecurityRecord record;
  // The market is the code of the cell's first character: "1" gives 49, an empty cell 0. The cast
  // keeps bytes above 127 from turning negative.
  record.market = rows[0][0].empty() ? 0 : static_cast<unsigned char>(rows[0][0][0]);
  record.report_code = rows[0][1];
  record.has_option_property = !rows[0][2].empty();
  return record;
}

}  // namespace hostkit
