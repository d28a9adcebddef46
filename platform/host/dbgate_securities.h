// The security master as the table service 5016 reads it: through libdbgate.so and the plug-in's own
// login (if-config.xml's limited user, then the privileged user of qzuserpassword), so that it answers
// from whatever backend the plug-in uses (SQLite or PostgreSQL).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/host/table_service.h"

namespace hostkit {

class DbgateSecurities {
 public:
  // `config_path`: if-config.xml, read at each login (the plug-in enciphers its password at start);
  // `library_dir`: where libdbgate.so lies when $ARBI_LIB_DIR is unset (beside the plug-in).
  DbgateSecurities(std::string config_path, std::string library_dir);
  ~DbgateSecurities();
  DbgateSecurities(const DbgateSecurities&) = delete;
  DbgateSecurities& operator=(const DbgateSecurities&) = delete;

  // The record of `inter_code`, or empty when it is unknown, not a plain code, or the database cannot
  // be reached (*error then says why; logged by the caller). Logs in on first use and again after a
  // failed query. Any thread; one query at a time.
  std::optional<SecurityRecord> Find(const std::string& inter_code, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostkit
