/*
 * Runs the settings readers against real files in a temporary directory and checks return codes,
 * resulting bytes and captured log lines. Each fixture test gets its own directory, writes or
 * copies a settings file to `path_`, and calls a reader on it. The log host, the injected write
 * failure and the environment are shared by the whole process, so SetUp puts them back to a known
 * state before each test. Fixtures come from `testdata`, relative to the working directory, so the
 * program must be started where that folder lies.
 */
#include "database/config_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/config_file_replace.h"
#include "arbi/password_cipher.h"
#include "runtime/qz_log.h"
#include "runtime/qz_log_fake_host.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends and the byte-order mark as they are, which the exact comparisons
// below rely on. A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One host for the whole program: the process-wide writer keeps the service it found.
FakeLogHost& Host() {
  // Never deleted, so the pointer stays valid while other static objects are torn down at exit.
  static FakeLogHost* host = new FakeLogHost();
  return *host;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/config_file_test.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so `pattern` has to be a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "if-config.xml").string();
    // A value inherited from the shell would take the place of the shipped key that the first test
    // expects.
    unsetenv(kDefaultEncryptKeyVariable);
    config_file_testing::SetWriteOpenFailure(false);
    Host().Clear();
    // Level 0 lets the debug lines through; the write-back messages are logged at that level.
    CQZLog::Instance()->SetLevelForTest(0);
  }
  void TearDown() override {
    // The switch outlives the fixture object, so it is reset here too, even when a test stopped
    // early at a failed ASSERT.
    config_file_testing::SetWriteOpenFailure(false);
    fs::remove_all(dir_);
  }

  void UseFixture(const char* name) {
    fs::copy_file(fs::path("testdata") / name, path_, fs::copy_options::overwrite_existing);
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a reader opens it.
  void UseText(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  // Searches the lines captured since the last Host().Clear() for a substring; a negative level
  // matches lines of every level.
  bool Logged(const std::string& text, int level = -1) {
    for (const auto& line : Host().Lines()) {
      if (line.text.find(text) != std::string::npos && (level < 0 || line.level == level)) return true;
    }
    return false;
  }
  bool AnyLineContains(const std::string& secret) { return Logged(secret); }
  std::size_t FilesInDir() { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
  std::string path_;
};

TEST_F(ConfigFileTest, PlaintextPasswordIsEncipheredAndDefaultKeyWrittenBack) {
  UseFixture("config_plain_password.xml");
  // 0640 differs from the 0600 that mkstemp gives a new file, so finding 0640 afterwards shows
  // that the mode was carried over.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  DbConfig config;
  ASSERT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), 0);
  EXPECT_EQ(config.dbname, "sqlite:trade.db");
  EXPECT_EQ(config.username, "arbi_user");
  EXPECT_EQ(config.password, "abc");
  EXPECT_EQ(config.encrypt_key, "Wr7bZk2pYc5m");

  // password and encryptkey now stand last; the byte-order mark, declaration and comment are kept;
  // tabs indent.
  EXPECT_EQ(ReadBytes(path_), ReadBytes("testdata/config_plain_password.rewritten.xml"));
  EXPECT_EQ(ReadBytes(path_).find("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?>\n<!-- deployment settings -->"), 0u);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind
  EXPECT_TRUE(Logged("从配置文件读取数据库配置:" + path_, 0));
  EXPECT_TRUE(Logged("[CQrySQL::Connect]回填密文密码", 0));
  EXPECT_TRUE(Logged("[CQrySQL::Connect]回填密钥", 0));
  EXPECT_FALSE(AnyLineContains("Wr7bZk2pYc5m"));

  // A second read deciphers and leaves the file as it is.
  const std::string rewritten = ReadBytes(path_);
  // Without this, the write-back lines of the first read would still be there and the last check
  // would fail.
  Host().Clear();
  DbConfig again;
  ASSERT_EQ(ReadDbConfig(path_, &again, CQZLog::Instance()), 0);
  EXPECT_EQ(again.password, "abc");
  EXPECT_EQ(again.encrypt_key, "Wr7bZk2pYc5m");
  EXPECT_EQ(ReadBytes(path_), rewritten);
  // Both write-back messages contain this word, so one search rules out both. The stored password
  // now has 32 characters, which sends the reader to Decipher and back before any write.
  EXPECT_FALSE(Logged("回填"));
}

// With a key in the file only `password` is removed and appended again. It therefore moves behind
// `username`, while `encryptkey` keeps its place.
TEST_F(ConfigFileTest, ConfiguredKeyReplacesOnlyThePassword) {
  UseFixture("config_plain_password_keyed.xml");
  DbConfig config;
  ASSERT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), 0);
  EXPECT_EQ(config.password, "Pw7xQz");
  EXPECT_EQ(config.encrypt_key, "K3yText");
  std::string expected_cipher;
  ASSERT_EQ(password_cipher::Encipher("K3yText", "Pw7xQz", &expected_cipher), 0);
  // The printer ends each node with a newline, and the document node adds one of its own, hence
  // the two at the end.
  EXPECT_EQ(ReadBytes(path_),
            "<if-config>\n\t<db>\n\t\t<dbname>sqlite:trade.db</dbname>\n\t\t<encryptkey>K3yText</encryptkey>\n"
            "\t\t<username>arbi_user</username>\n\t\t<password>" +
                expected_cipher + "</password>\n\t</db>\n</if-config>\n\n");
  EXPECT_FALSE(Logged("回填密钥"));
  EXPECT_FALSE(AnyLineContains("Pw7xQz"));
  EXPECT_FALSE(AnyLineContains("K3yText"));
}

TEST_F(ConfigFileTest, DefaultKeyComesFromItsSetting) {
  setenv(kDefaultEncryptKeyVariable, "EnvKey42", 1);
  UseFixture("config_plain_password.xml");
  DbConfig config;
  ASSERT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), 0);
  EXPECT_EQ(config.encrypt_key, "EnvKey42");
  const std::string text = ReadBytes(path_);
  EXPECT_NE(text.find("<encryptkey>EnvKey42</encryptkey>"), std::string::npos);
  // The written key is read back even when the setting changes later.
  unsetenv(kDefaultEncryptKeyVariable);
  // The file now holds a key, so the environment is not consulted; deciphering with the shipped
  // key would not give the password back.
  DbConfig again;
  ASSERT_EQ(ReadDbConfig(path_, &again, CQZLog::Instance()), 0);
  EXPECT_EQ(again.password, "abc");
  EXPECT_EQ(again.encrypt_key, "EnvKey42");
}

// The link and its target lie in different directories, so the temporary file has to be made
// beside the target, in `real`.
TEST_F(ConfigFileTest, SymbolicLinkKeepsPointingAtTheRewrittenFile) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "settings.xml";
  fs::copy_file("testdata/config_plain_password.xml", target);
  fs::create_symlink(target, path_);
  DbConfig config;
  ASSERT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), 0);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadBytes(target), ReadBytes("testdata/config_plain_password.rewritten.xml"));
}

// Root may write a file whatever its mode bits say, so the open failure is injected.
TEST_F(ConfigFileTest, UnwritableFileFailsAndStaysUntouched) {
  UseFixture("config_plain_password.xml");
  const std::string before = ReadBytes(path_);
  config_file_testing::SetWriteOpenFailure(true);
  DbConfig config;
  // A marker value: it survives only if the reader assigns *out after the write has succeeded.
  config.password = "untouched";
  EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), -1);
  EXPECT_EQ(config.password, "untouched");
  EXPECT_EQ(ReadBytes(path_), before);
  EXPECT_EQ(FilesInDir(), 1u);
  EXPECT_TRUE(Logged("[CQrySQL::Connect]打开文件流错误", 0));
}

TEST_F(ConfigFileTest, ReadOnlyModeFailsForOrdinaryUsers) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  UseFixture("config_plain_password.xml");
  const std::string before = ReadBytes(path_);
  // The directory stays writable, so a rename alone would succeed. It is the attempt to open the
  // file for writing that makes this fail.
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  DbConfig config;
  EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), -1);
  EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(ConfigFileTest, PasswordThatCannotBeCipheredFailsWithoutTouchingFile) {
  // The stored length picks the path: below 32 characters the text is taken as plaintext, and
  // Encipher refuses more than 16; from 32 on it is taken as cipher text, and Decipher refuses any
  // length but 32.
  for (const char* fixture : {"config_password_too_long.xml", "config_bad_cipher.xml"}) {
    UseFixture(fixture);
    const std::string before = ReadBytes(path_);
    Host().Clear();
    DbConfig config;
    EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), -1) << fixture;
    EXPECT_TRUE(config.password.empty());
    EXPECT_EQ(ReadBytes(path_), before) << fixture;
    // Level 3 is how a qzWriteError line arrives at the host.
    EXPECT_TRUE(Logged("[CQrySQL::Connect]", 3)) << fixture;
    EXPECT_FALSE(AnyLineContains("seventeen-chars")) << fixture;
  }
  // A key text longer than 15 characters cannot be used either.
  UseText("<if-config><db><password>abc</password><encryptkey>0123456789abcdef</encryptkey></db></if-config>");
  DbConfig config;
  EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), -1);
}

TEST_F(ConfigFileTest, UnreadableFileIsReportedUnconditionally) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
  } cases[] = {
      {"missing", nullptr},
      {"malformed", "<if-config><db><password>abc</db></if-config>"},
      {"no db section", "<if-config><log/></if-config>"},
      {"empty", ""},
  };
  // All four cases end in the same inner catch of ReadDbConfig: reading or parsing throws, or no
  // `db` is found. An empty file parses but has no root element, so it counts as lacking `db`.
  for (const auto& c : cases) {
    fs::remove(path_);
    if (c.text != nullptr) UseText(c.text);
    Host().Clear();
    DbConfig config;
    EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), -1) << c.name;
    EXPECT_TRUE(Logged("[CQrySQL::Connect]打开配置文件if-config.xml错误！", 4)) << c.name;
  }
}

// Hostile files are refused before parsing: a document nested far deeper than settings ever are
// (the parser would recurse once per level) or larger than any settings file; the file stays as it was.
TEST_F(ConfigFileTest, DeepOrHugeFilesAreRefusedBeforeParsingAndLeftUntouched) {
  // A plaintext password, so that an accepted file is rewritten and a refused one would show it
  // had been touched.
  const std::string db = "<db><dbname>x</dbname><username>u</username><password>abc</password></db>";
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // `if-config` is itself the first level, so nested(31) reaches a depth of 32, the deepest
  // accepted, and nested(32) reaches 33.
  auto nested = [](int levels) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += "<a>";
    for (int i = 0; i < levels; ++i) t += "</a>";
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"100000 levels", "<if-config>" + db + deep + "</if-config>", false},
      {"33 levels", "<if-config>" + db + nested(32) + "</if-config>", false},
      {"32 levels", "<if-config>" + db + nested(31) + "</if-config>", true},
      {"2 MB", "<if-config>" + db + "<!--" + std::string(2 << 20, 'x') + "--></if-config>", false},
      {"comments and a declaration count no depth",
       "<?xml version=\"1.0\"?><!-- <a><a><a> --><if-config>" + db + "<![CDATA[<b><b>]]></if-config>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseText(c.text);
    DbConfig config;
    EXPECT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), c.accepted ? 0 : -1);
    if (!c.accepted) {
      // Enciphering would turn the 3-character password into 32 characters, so an unchanged size
      // speaks against a rewrite.
      EXPECT_EQ(fs::file_size(path_), c.text.size());
      EXPECT_EQ(ReadLogLevel(path_, 1), 3);  // unreadable: the level falls back to 3
    }
  }
}

TEST_F(ConfigFileTest, OtherRootStillGivesDbAndPerformanceButNotTheLevel) {
  UseFixture("config_other_root.xml");
  DbConfig config;
  ASSERT_EQ(ReadDbConfig(path_, &config, CQZLog::Instance()), 0);
  EXPECT_EQ(config.dbname, "orcl");
  EXPECT_EQ(config.password, "abc");
  EXPECT_EQ(ReadLogLevel(path_, 3), 3);
  // Asked again with another value: 3 and 1 both come back, so the result is the value passed in
  // and not a fixed default.
  EXPECT_EQ(ReadLogLevel(path_, 1), 1);
  PerfConfig perf;
  ReadPerfConfig(path_, &perf);
  EXPECT_TRUE(perf.enabled);
  EXPECT_EQ(perf.file, "perf.log");
}

// The level is read like a leading number: "2x" gives 2, a text without digits gives 0, and too
// large a number stops at the largest int. A missing `loglevel` or a missing file gives 3,
// whatever was passed; the passed value returns when the text parses without an `if-config` root.
TEST_F(ConfigFileTest, LogLevelTexts) {
  struct Case {
    const char* loglevel;
    int expected;
  } cases[] = {{"2x", 2}, {"x", 0}, {"", 0}, {"1", 1}, {"3", 3}, {"-1", -1}, {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    UseText(std::string("<if-config><log><loglevel>") + c.loglevel + "</loglevel></log></if-config>");
    EXPECT_EQ(ReadLogLevel(path_, 1), c.expected) << c.loglevel;
  }
  UseText("<if-config><log><peropen>1</peropen></log></if-config>");
  EXPECT_EQ(ReadLogLevel(path_, 1), 3);
  for (const char* no_root : {"", " \n", "\xEF\xBB\xBF"}) {  // parses, but holds no if-config root
    UseText(no_root);
    EXPECT_EQ(ReadLogLevel(path_, 1), 1) << '"' << no_root << '"';
  }
  fs::remove(path_);
  EXPECT_EQ(ReadLogLevel(path_, 1), 3);
}

TEST_F(ConfigFileTest, PerformanceSwitch) {
  struct Case {
    const char* log;
    bool enabled;
    const char* file;
  } cases[] = {
      {"<peropen>1</peropen><perfile>p.log</perfile>", true, "p.log"},
      {"<peropen>1</peropen><perfile></perfile>", false, ""},
      {"<peropen>yes</peropen><perfile>p.log</perfile>", true, "old.log"},  // left as it was
  };
  for (const auto& c : cases) {
    UseText(std::string("<if-config><log>") + c.log + "</log></if-config>");
    // Starts switched on with an old name, so that "left alone" can be told from "cleared": an
    // empty `perfile` clears both fields, while "yes" changes neither.
    PerfConfig perf{true, "old.log"};
    ReadPerfConfig(path_, &perf);
    EXPECT_EQ(perf.enabled, c.enabled) << c.log;
    EXPECT_EQ(perf.file, c.file) << c.log;
  }
  UseText("<if-config><log><testpath>/srv/t</testpath></log></if-config>");
  std::string test_path = "old";
  ReadTestPath(path_, &test_path);
  EXPECT_EQ(test_path, "/srv/t");

  fs::remove(path_);
  PerfConfig perf{true, "old.log"};
  // The failure to read is looked for on stderr, not in the captured host lines.
  testing::internal::CaptureStderr();
  ReadPerfConfig(path_, &perf);
  ReadTestPath(path_, &test_path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[CQZLog::GetPerfomConfig]出现严重异常！"), std::string::npos);
  EXPECT_TRUE(perf.enabled);
  // Still the value from the earlier read; a missing file leaves the caller's string alone.
  EXPECT_EQ(test_path, "/srv/t");
}

// Needs no fixture, because only the path is built and no file is opened.
TEST(ConfigFilePath, IsTheWorkingDirectoryFile) {
  EXPECT_EQ(ConfigFilePath(), fs::current_path().string() + "/if-config.xml");
}

}  // namespace
