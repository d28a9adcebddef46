/*
 * Builds a small web root in the temporary directory, with one file beside it that must never be
 * served, and asks for paths in and around it. Each test gets a fresh tree from SetUp and leaves
 * none behind. The content type lookup is tested on names alone, without files.
 */
#include "platform/host/web_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace arbihost {
namespace {

namespace fs = std::filesystem;

class WebFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's trees; the
    // removal below clears what an aborted run with the same id left.
    base_ = fs::temp_directory_path() / ("web_files_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "web";
    fs::create_directories(root_ / "js");
    fs::create_directories(root_ / "docs");
    Write(root_ / "index.html", "<!doctype html>");
    Write(root_ / "js" / "app.js", "export const x = 1;");
    Write(root_ / "style.CSS", "body{}");
    Write(root_ / ".env", "hidden");
    Write(base_ / "secret.txt", "outside");
    // One link leads out of the root and must be refused; the other stays inside and must be
    // served.
    fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    fs::create_symlink(root_ / "js" / "app.js", root_ / "alias.js");
  }
  void TearDown() override { fs::remove_all(base_); }
  // The temporary stream closes at the end of the statement, so the text is on file before a test
  // reads it.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path base_, root_;
};

TEST_F(WebFilesTest, ServesFilesWithTheirTypes) {
  struct Case {
    const char* path;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/js/app.js", "text/javascript; charset=utf-8", "export const x = 1;"},
      {"/style.CSS", "text/css; charset=utf-8", "body{}"},
      {"/alias.js", "text/javascript; charset=utf-8", "export const x = 1;"},  // a link that stays inside
  };
  for (const Case& c : cases) {
    const WebAnswer answer = WebFileAnswer(root_.string(), c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
}

TEST_F(WebFilesTest, RefusesEverythingOutsideTheRootOrNotAPlainFile) {
  // "/js/../index.html" would end up inside the root, yet it is refused, because segments are
  // checked before the path is resolved.
  for (const char* path : {"/../secret.txt", "/js/../../secret.txt", "/js/../index.html", "/./index.html",
                           "/leak.txt", "/.env", "/js", "/js/", "/docs", "//etc/passwd", "/missing.js",
                           "/js\\..\\..\\secret.txt", "index.html", ""}) {
    const WebAnswer answer = WebFileAnswer(root_.string(), path);
    EXPECT_EQ(answer.status, 404) << path;
    // "outside" is the content of secret.txt, so this notices a leak in the body whatever the
    // status says.
    EXPECT_EQ(answer.body.find("outside"), std::string::npos) << path;
  }
  // The length is given because a plain literal would end at the NUL: 11 characters, the NUL and 3
  // more make 15.
  EXPECT_EQ(WebFileAnswer(root_.string(), std::string("/index.html\0.js", 15)).status, 404);
  EXPECT_EQ(WebFileAnswer("", "/").status, 404);
  EXPECT_EQ(WebFileAnswer((base_ / "nowhere").string(), "/").status, 404);
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(ContentTypeFor("a.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("a.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("a.json"), "application/json");
  EXPECT_EQ(ContentTypeFor("LICENSE"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("a.exe"), "application/octet-stream");
}

}  // namespace
}  // namespace arbihost
