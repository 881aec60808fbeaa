#include "app/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/io.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The address the page makes of a path: every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( )
// percent-encoded, "/" included.
std::string asset_url(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url(asset_url_prefix);
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string body_of(FileResponse& response) {
  if (!response.file) return response.body;
  auto bytes = read_to_end(response.file.get());
  return bytes ? *bytes : "read failed: " + bytes.error();
}

std::string header(const FileResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "";
}

struct Tree {
  testing::TempDir dir;
  fs::path canvases = dir.path() / "home" / "korvane" / "canvases";
  fs::path project = dir.path() / "project";
  std::vector<fs::path> folders{canvases, project.string() + "/"};

  Tree() {
    fs::create_directories(canvases);
    fs::create_directories(project / "docs");
    fs::create_directories(project / ".git");
    testing::write_file(canvases / "報告 1.html", "<h1>report</h1>");
    testing::write_file(project / "docs" / "clip.mp4", "0123456789");
    testing::write_file(project / ".git" / "config", "[core]");
    testing::write_file(project / ".env", "TOKEN=x");
    testing::write_file(dir.path() / "home" / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "home" / "secret.txt", project / "docs" / "out.txt");
    fs::create_directories(dir.path() / "home" / ".ssh");
    testing::write_file(dir.path() / "home" / ".ssh" / "id_rsa", "KEY");
    ::mkfifo((project / "pipe.txt").c_str(), 0600);
  }
  FileResponse get(std::string_view url, std::string_view range = "") {
    return answer_asset_request(url, range, folders);
  }
};

TEST(AssetProtocol, ServesFilesBelowTheFoldersWithTheirTypes) {
  Tree tree;
  auto page = tree.get(asset_url((tree.canvases / "報告 1.html").string()));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(body_of(page), "<h1>report</h1>");
  EXPECT_EQ(header(page, "Accept-Ranges"), "bytes");

  // A query or fragment is not part of the path; unencoded slashes name the same file.
  auto video = tree.get(asset_url((tree.project / "docs" / "clip.mp4").string()) + "?t=3#x");
  EXPECT_EQ(video.status, 200);
  EXPECT_EQ(video.content_type, "video/mp4");
  EXPECT_EQ(video.length, 10u);
  EXPECT_EQ(tree.get(std::string(asset_url_prefix) + (tree.project / "docs/clip.mp4").string().substr(1)).status,
            200);

  auto missing = tree.get(asset_url((tree.project / "docs" / "none.png").string()));
  EXPECT_EQ(missing.status, 404);
}

TEST(AssetProtocol, RefusesWhatLiesOutsideOrIsNotAPlainFile) {
  Tree tree;
  std::string home = (tree.dir.path() / "home").string();
  std::string project = tree.project.string();
  struct Case {
    std::string url;
    std::string path;  // as the refusal names it
  } cases[] = {
      {asset_url(project + "/../home/secret.txt"), project + "/../home/secret.txt"},
      {asset_url(project + "/docs/./clip.mp4"), project + "/docs/./clip.mp4"},
      {asset_url(project + "//docs/clip.mp4"), project + "//docs/clip.mp4"},
      // Encoded steps up are decoded before any check, so they are steps up all the same.
      {std::string(asset_url_prefix) + "%2F" + project.substr(1) + "%2F%2E%2E%2Fhome%2Fsecret.txt",
       project + "/../home/secret.txt"},
      {std::string(asset_url_prefix) + project.substr(1) + "/..%2F..%2Fhome/secret.txt",
       project + "/../../home/secret.txt"},
      {asset_url(project + "/docs/out.txt"), project + "/docs/out.txt"},  // a link out
      {asset_url(project + "/docs/clip.mp4") + "%00.png", project + "/docs/clip.mp4" + std::string(1, '\0') + ".png"},
      {asset_url(home + "/secret.txt"), home + "/secret.txt"},  // a folder not on the list
      {asset_url(home + "/.ssh/id_rsa"), home + "/.ssh/id_rsa"},
      {asset_url(project + "/.env"), project + "/.env"},
      {asset_url(project + "/.git/config"), project + "/.git/config"},
      {asset_url(project + "/docs"), project + "/docs"},
      {asset_url(project + "/pipe.txt"), project + "/pipe.txt"},
      {asset_url("/etc/passwd"), "/etc/passwd"},
      {std::string(asset_url_prefix) + "%2Fetc%2Fpass%2", "%2Fetc%2Fpass%2"},
  };
  for (auto& c : cases) {
    auto response = tree.get(c.url);
    EXPECT_EQ(response.status, 403) << c.url;
    EXPECT_EQ(body_of(response), std::string(asset_refusal) + c.path) << c.url;
    EXPECT_FALSE(response.file) << c.url;
  }
  // A doubly encoded slash stays part of one name, which does not exist.
  EXPECT_EQ(tree.get(std::string(asset_url_prefix) + project.substr(1) + "/docs%252Fclip.mp4").status, 404);
}

TEST(AssetProtocol, AnswersRangesForPlayers) {
  Tree tree;
  std::string url = asset_url((tree.project / "docs" / "clip.mp4").string());
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "range not satisfiable", "bytes */10"},
      {"bytes=-0", 416, "range not satisfiable", "bytes */10"},
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"items=0-1", 200, "0123456789", ""},
  };
  for (auto& c : cases) {
    auto response = tree.get(url, c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(body_of(response), c.body) << c.range;
    EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(response.length, c.body.size()) << c.range;
    }
  }

  // A part in the middle of a large file is read at most so far.
  fs::path big = tree.project / "big.webm";
  {
    std::string bytes(max_memory_range + 100, 'x');
    testing::write_file(big, bytes);
  }
  auto part = tree.get(asset_url(big.string()), "bytes=10-" + std::to_string(max_memory_range + 50));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), max_memory_range);
  EXPECT_EQ(header(part, "Content-Range"),
            "bytes 10-" + std::to_string(max_memory_range + 9) + "/" + std::to_string(max_memory_range + 100));
}

}  // namespace
}  // namespace korvane
