/*
 * Turns a settings XML into a database login, settling which key and which password text are in
 * effect. ReadDbLogin goes from file text to parsed tree to the caller's DbLogin and stops at the
 * first step that fails, leaving the reason in `why`. WipeSecret is for callers to use on the
 * password once they have logged in.
 */
#include "platform/host/db_login.h"

#include <exception>
#include <vector>

#include <rapidxml.hpp>

#include "arbi/password_cipher.h"
#include "port/env.h"
#include "port/settings_file.h"

namespace hostkit {

DbLoginRead ReadDbLogin(const std::string& path, DbLogin* login, std::string* why) {
  // The same limits as every other reader of the file: a hostile one nested thousands deep would
  // overflow the parser's stack.
  std::vector<char> text;
  if (!port::ReadSettingsFile(path, &text, why)) {
    *why = path + ": " + *why;
    return DbLoginRead::kBad;
  }
  // rapidxml parses a zero-terminated buffer in place, so the terminator must be there and `text`
  // must outlive `doc`.
  text.push_back('\0');
  try {
    rapidxml::xml_document<> doc;
    doc.parse<0>(text.data());
    const rapidxml::xml_node<>* root = doc.first_node();
    const rapidxml::xml_node<>* db = root != nullptr ? root->first_node("db") : nullptr;
    auto value = [db](const char* name) {
      const rapidxml::xml_node<>* node = db != nullptr ? db->first_node(name) : nullptr;
      return node != nullptr ? std::string(node->value(), node->value_size()) : std::string();
    };
    login->dbname = value("dbname");
    if (login->dbname.empty()) {
      *why = "no <db><dbname> in " + path;
      return DbLoginRead::kNotConfigured;
    }
    login->user = value("username");
    login->key = value("encryptkey");
    // Settled before the password is looked at, because Decipher below needs it.
    if (login->key.empty()) login->key = port::GetEnvOr(kDefaultEncryptKeyVariable, kShippedDefaultEncryptKey);
    const std::string stored = value("password");
    if (stored.size() < password_cipher::kCipherTextLength) {
      login->password = stored;
    } else if (password_cipher::Decipher(stored, login->key, &login->password) != 0) {
      *why = "the password of " + path + " cannot be deciphered with the key in effect";
      return DbLoginRead::kBad;
    }
    return DbLoginRead::kOk;
  } catch (const std::exception&) {
    *why = path + " is not readable XML";
    return DbLoginRead::kBad;
  }
}

void WipeSecret(std::string* secret) {
  // Assigning the same length overwrites the old characters where they lie; clear() alone would
  // only set the length to 0.
  secret->assign(secret->size(), '\0');
  secret->clear();
}

}  // namespace hostkit
