#include "database/config_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "database/config_file_replace.h"
#include "database/config_file_xml.h"
#include "arbi/password_cipher.h"
#include "port/env.h"
#include "port/settings_file.h"
#include "runtime/qz_log.h"

namespace {

using XmlNode = rapidxml::xml_node<char>;

// The file's bytes, zero-terminated, parsed in place; the document points into `bytes`.
struct LoadedConfig {
  std::vector<char> bytes;
  rapidxml::xml_document<char> doc;
  bool had_byte_order_mark = false;
};

// Throws when the file cannot be read or parsed.
std::unique_ptr<LoadedConfig> Load(const std::string& path) {
  auto config = std::make_unique<LoadedConfig>();
  std::string why;
  if (!port::ReadSettingsFile(path, &config->bytes, &why)) throw std::runtime_error(why);
  config->had_byte_order_mark = config->bytes.size() >= 3 && static_cast<unsigned char>(config->bytes[0]) == 0xEF &&
                                static_cast<unsigned char>(config->bytes[1]) == 0xBB &&
                                static_cast<unsigned char>(config->bytes[2]) == 0xBF;
  config->bytes.push_back('\0');
  // The declaration and comments are kept as nodes so that a rewrite prints them again.
  config->doc.parse<rapidxml::parse_declaration_node | rapidxml::parse_comment_nodes>(config->bytes.data());
  return config;
}

// The document's first element (the root); the declaration and comments before it are skipped.
XmlNode* RootElement(rapidxml::xml_document<char>* doc) {
  for (XmlNode* node = doc->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return node;
  }
  return nullptr;
}

const XmlNode* Child(const XmlNode* parent, const char* name) {
  return parent == nullptr ? nullptr : parent->first_node(name);
}

// An element's text, "" when the element is absent.
std::string Text(const XmlNode* parent, const char* name) {
  const XmlNode* node = Child(parent, name);
  return node == nullptr ? std::string() : std::string(node->value(), node->value_size());
}

// Removes `name` from `parent` and appends a new `name` holding `text` as its last child.
void ReplaceLast(rapidxml::xml_document<char>* doc, XmlNode* parent, const char* name,
                 const std::string& text) {
  if (XmlNode* old = parent->first_node(name)) parent->remove_node(old);
  char* value = doc->allocate_string(text.c_str(), text.size() + 1);
  parent->append_node(doc->allocate_node(rapidxml::node_element, name, value, 0, text.size()));
}

}  // namespace

std::string DefaultEncryptKey() { return port::GetEnvOr(kDefaultEncryptKeyVariable, kShippedDefaultEncryptKey); }

int ReadDbConfig(const std::string& path, DbConfig* out, CQZLog* log) {
  qzWriteDebug(log, "从配置文件读取数据库配置:%s", path.c_str());
  try {
    std::unique_ptr<LoadedConfig> config;
    XmlNode* db = nullptr;
    try {
      config = Load(path);
      XmlNode* root = RootElement(&config->doc);
      db = root == nullptr ? nullptr : root->first_node("db");
      if (db == nullptr) throw std::runtime_error("no db section");
    } catch (...) {
      qzWriteUnconditional(log, "[CQrySQL::Connect]打开配置文件if-config.xml错误！");
      return -1;
    }

    DbConfig read;
    read.dbname = Text(db, "dbname");
    read.username = Text(db, "username");
    const std::string stored_password = Text(db, "password");
    const std::string stored_key = Text(db, "encryptkey");
    read.encrypt_key = stored_key.empty() ? DefaultEncryptKey() : stored_key;
    // Absent, not a number or out of range: the default.
    const std::string sessions = Text(db, "sessions");
    if (!sessions.empty()) {
      char* end = nullptr;
      const long value = std::strtol(sessions.c_str(), &end, 10);
      read.sessions = *end == '\0' && value >= 1 && value <= kMaxDbSessions ? static_cast<int>(value) : kDefaultDbSessions;
    }

    if (stored_password.size() >= password_cipher::kCipherTextLength) {
      if (password_cipher::Decipher(stored_password, read.encrypt_key, &read.password) != 0) {
        qzWriteError(log, "[CQrySQL::Connect]密码密文无法解密（应为32位十六进制数字，密钥最长15个字符），配置文件:%s",
                     path.c_str());
        return -1;
      }
      *out = std::move(read);
      return 0;
    }

    read.password = stored_password;
    std::string cipher_text;
    if (password_cipher::Encipher(read.encrypt_key, read.password, &cipher_text) != 0) {
      qzWriteError(log, "[CQrySQL::Connect]密码无法加密（密码最长16个字符，密钥最长15个字符），配置文件:%s",
                   path.c_str());
      return -1;
    }
    qzWriteDebug(log, "[CQrySQL::Connect]回填密文密码");
    ReplaceLast(&config->doc, db, "password", cipher_text);
    if (stored_key.empty()) {
      qzWriteDebug(log, "[CQrySQL::Connect]回填密钥");
      ReplaceLast(&config->doc, db, "encryptkey", read.encrypt_key);
    }
    // The whole tree, declaration and comments included; nesting is bounded (see Load), so the
    // printer's indentation keeps the output linear in the file's size.
    std::string printed = config->had_byte_order_mark ? "\xEF\xBB\xBF" : "";
    rapidxml::print(std::back_inserter(printed), config->doc);
    if (!ReplaceFileContents(path, printed)) {
      qzWriteDebug(log, "[CQrySQL::Connect]打开文件流错误");
      return -1;
    }
    *out = std::move(read);
    return 0;
  } catch (...) {
    qzWriteUnconditional(log, "[CQrySQL::Connect]打开配置文件if-config.xml错误！");
    return -1;
  }
}
