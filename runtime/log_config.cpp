#include "runtime/log_config.h"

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

#if __has_include(<rapidxml/rapidxml.hpp>)
#include <rapidxml/rapidxml.hpp>
#else
#include <rapidxml.hpp>
#endif

#include "port/console_text.h"
#include "port/env.h"
#include "port/int_text.h"
#include "port/settings_file.h"

namespace {

using XmlNode = rapidxml::xml_node<char>;

// The file's bytes, zero-terminated, parsed in place; the document points into `bytes`.
struct LoadedConfig {
  std::vector<char> bytes;
  rapidxml::xml_document<char> doc;
};

// Throws when the file cannot be read or parsed.
std::unique_ptr<LoadedConfig> Load(const std::string& path) {
  // Size and depth are checked before the parser, which recurses once per level.
  auto config = std::make_unique<LoadedConfig>();
  std::string why;
  if (!port::ReadSettingsFile(path, &config->bytes, &why)) throw std::runtime_error(why);
  config->bytes.push_back('\0');
  config->doc.parse<0>(config->bytes.data());  // skips a UTF-8 byte-order mark itself
  return config;
}

std::string_view Name(const XmlNode* node) { return {node->name(), node->name_size()}; }

const XmlNode* Child(const XmlNode* parent, const char* name) {
  return parent == nullptr ? nullptr : parent->first_node(name);
}

// An element's text, "" when the element is absent.
std::string Text(const XmlNode* parent, const char* name) {
  const XmlNode* node = Child(parent, name);
  return node == nullptr ? std::string() : std::string(node->value(), node->value_size());
}

// GBK, converted to UTF-8 when stderr is a terminal.
void ReportOnStderr(const char* message) { port::WriteConsoleLine(stderr, message); }

}  // namespace

std::string ConfigFilePath() { return port::CurrentDirectory() + "/" + kConfigFileName; }

int ReadLogLevel(const std::string& path, int current) {
  try {
    std::unique_ptr<LoadedConfig> config = Load(path);
    const XmlNode* root = config->doc.first_node();
    if (root == nullptr || Name(root) != "if-config") return current;
    const XmlNode* level = Child(Child(root, "log"), "loglevel");
    if (level == nullptr) return 3;
    return port::LeadingInt(std::string_view(level->value(), level->value_size()));
  } catch (...) {
    return 3;
  }
}

void ReadPerfConfig(const std::string& path, PerfConfig* perf) {
  try {
    std::unique_ptr<LoadedConfig> config = Load(path);
    const XmlNode* log = Child(config->doc.first_node(), "log");
    if (log == nullptr) throw std::runtime_error("no log section");
    if (Text(log, "peropen") != "1") return;
    PerfConfig read;
    read.file = Text(log, "perfile");
    read.enabled = !read.file.empty();
    *perf = std::move(read);
  } catch (...) {
    ReportOnStderr("[CQZLog::GetPerfomConfig]出现严重异常！");
  }
}

void ReadTestPath(const std::string& path, std::string* test_path) {
  try {
    std::unique_ptr<LoadedConfig> config = Load(path);
    const XmlNode* log = Child(config->doc.first_node(), "log");
    if (log == nullptr) throw std::runtime_error("no log section");
    *test_path = Text(log, "testpath");
  } catch (...) {
    ReportOnStderr("[CQZLog::GetPerfomConfig]出现严重异常！");
  }
}
