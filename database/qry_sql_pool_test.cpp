// The session's pool of privileged logins: concurrent fetches run side by side, never two on one
// login, and never on more logins than `sessions` allows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "arbi/password_cipher.h"
#include "database/qry_sql.h"
#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "k3y";

// Answers the two connect queries, then "<D/>" to everything, a little slowly, and records how many
// fetches ran at once in total and on each login.
class PoolDbgate : public DbgateBinding {
 public:
  std::string credentials;
  std::atomic<int> connects{0}, fetches{0}, in_flight{0}, max_in_flight{0}, same_login_overlaps{0};
  std::mutex mutex;
  std::map<int, int> busy;  // guarded by mutex
  std::set<int> used;       // guarded by mutex
  int refuse_from = 1 << 30;  // connects from this index on are refused

  int ConnectDb(const char*, const char*, const char*, char* err, int size) override {
    const int index = connects++;
    if (index >= refuse_from) {
      std::snprintf(err, size, "ORA-12520: no handler");
      return -1;
    }
    return index;
  }
  int FetchSql(int context, const char*, char** result) override {
    const int n = fetches++;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (busy[context]++ != 0) ++same_login_overlaps;
      used.insert(context);
    }
    const int now = ++in_flight;
    for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    {
      std::lock_guard<std::mutex> lock(mutex);
      --busy[context];
    }
    const char* text = n == 0 ? "<D><METADATA><F attrname=\"VERSION\"/></METADATA><ROWDATA><R v=\"10.2.0.1.0\"/>"
                                "</ROWDATA></D>"
                              : n == 1 ? credentials.c_str() : "<D/>";
    *result = strdup(text);
    return 0;
  }
  int DisConnectDb(int) override { return 0; }
  void DeleteP(char* text) override { std::free(text); }
  int ReLinkDb(int, char*, int) override { return 0; }
};

class SessionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qry_sql_pool_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    bindings_ = std::make_unique<hostkit::ScopedBindings>(host_);
  }
  void TearDown() override {
    bindings_.reset();
    fs::remove_all(dir_);
  }

  // A connected session whose configuration asks for `sessions` logins ("" leaves it out).
  std::unique_ptr<CQrySQL> Connected(const std::string& sessions, PoolDbgate** fake_out, int refuse_from = 1 << 30) {
    const std::string config = (dir_ / "if-config.xml").string();
    std::ofstream(config) << "<if-config>\n<db>\n<dbname>fake</dbname>\n<username>probe</username>\n"
                          << "<password>pw</password>\n<encryptkey>" << kKey << "</encryptkey>\n"
                          << (sessions.empty() ? "" : "<sessions>" + sessions + "</sessions>\n")
                          << "</db>\n</if-config>\n";
    std::string cipher;
    EXPECT_EQ(password_cipher::Encipher(kKey, "big-pw", &cipher), 0);
    auto fake = std::make_unique<PoolDbgate>();
    fake->refuse_from = refuse_from;
    fake->credentials = "<D><METADATA><F attrname=\"VC_USER_NAME\"/><F attrname=\"VC_PASSWORD\"/></METADATA>"
                        "<ROWDATA><R a=\"big\" b=\"" + cipher + "\"/></ROWDATA></D>";
    *fake_out = fake.get();
    CQrySQL::Options options;
    options.binding = std::move(fake);
    options.probe = [] { return std::string("SQL*Plus: Release 10.2.0.1.0 - Production"); };
    options.config_path = config;
    auto session = std::make_unique<CQrySQL>(std::move(options));
    EXPECT_EQ(session->Connect(), 0);
    return session;
  }

  static void FetchFromThreads(CQrySQL& session, int threads, int each) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&session, each] {
        std::string answer;
        for (int i = 0; i < each; ++i) EXPECT_EQ(session.Fetch("select 1", &answer), 0);
      });
    }
    for (auto& thread : pool) thread.join();
  }

  fs::path dir_;
  hostkit::Host host_;
  std::unique_ptr<hostkit::ScopedBindings> bindings_;
};

TEST_F(SessionPoolTest, FetchesRunSideBySideOnSeparateLogins) {
  struct Case {
    const char* sessions;
    int logins;  // the pool's size once eight threads have fetched
  } cases[] = {{"", 4}, {"3", 3}, {"1", 1}, {"0", 4}, {"x", 4}, {"65", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sessions);
    PoolDbgate* fake = nullptr;
    auto session = Connected(c.sessions, &fake);
    EXPECT_EQ(session->PoolSize(), 1);  // only the privileged login until fetches need more
    FetchFromThreads(*session, 8, 15);
    EXPECT_EQ(session->PoolSize(), c.logins);
    EXPECT_EQ(fake->same_login_overlaps.load(), 0);
    EXPECT_LE(fake->max_in_flight.load(), c.logins);
    if (c.logins > 1) {
      EXPECT_GT(fake->max_in_flight.load(), 1);
    }
    EXPECT_EQ(static_cast<int>(fake->used.size()), 1 + c.logins);  // the limited login ran the connect queries
    EXPECT_EQ(fake->connects.load(), 1 + c.logins);  // the limited login, then the pool's
  }
}

TEST_F(SessionPoolTest, ARefusedExtraLoginLeavesASmallerPool) {
  PoolDbgate* fake = nullptr;
  // The limited and privileged logins succeed, the third login (the pool's second) is refused.
  auto session = Connected("4", &fake, 3);
  FetchFromThreads(*session, 6, 10);
  EXPECT_EQ(session->PoolSize(), 2);
  EXPECT_EQ(fake->same_login_overlaps.load(), 0);
  EXPECT_EQ(fake->fetches.load(), 2 + 60);
  EXPECT_GT(host_.log().Count(3, "cannot open database session"), 0);
}

}  // namespace
