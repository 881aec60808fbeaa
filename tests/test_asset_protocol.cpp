#include "app/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "canvas/canvas.hpp"
#include "platform/io.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string hex_of(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The address the page makes of a path: the root in hexadecimal as the host, then the
// path with every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) percent-encoded, "/" included.
std::string asset_url(std::string_view path, std::optional<std::string_view> root = std::nullopt) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = std::string(asset_url_prefix) + hex_of(root.value_or(path)) + "/";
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

// What the scheme streams of the answer: `length` bytes from `offset`.
std::string body_of(FileResponse& response) {
  if (!response.file) return response.body;
  std::string bytes(response.length, '\0');
  ssize_t n = ::pread(response.file.get(), bytes.data(), bytes.size(), off_t(response.offset));
  if (n < 0) return "read failed: " + errno_text(errno);
  bytes.resize(size_t(n));
  return bytes;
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
  std::string clip = (tree.project / "docs/clip.mp4").string();
  EXPECT_EQ(tree.get(std::string(asset_url_prefix) + hex_of(clip) + clip).status, 200);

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
      {std::string(asset_url_prefix) + hex_of(project) + "/%2F" + project.substr(1) + "%2F%2E%2E%2Fhome%2Fsecret.txt",
       project + "/../home/secret.txt"},
      {std::string(asset_url_prefix) + hex_of(project) + project + "/..%2F..%2Fhome/secret.txt",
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
      {std::string(asset_url_prefix) + hex_of("/etc/pass") + "/%2Fetc%2Fpass%2", hex_of("/etc/pass") + "/%2Fetc%2Fpass%2"},
  };
  for (auto& c : cases) {
    auto response = tree.get(c.url);
    EXPECT_EQ(response.status, 403) << c.url;
    EXPECT_EQ(body_of(response), std::string(asset_refusal) + c.path) << c.url;
    EXPECT_FALSE(response.file) << c.url;
  }
  // A doubly encoded slash stays part of one name, which does not exist.
  EXPECT_EQ(tree.get(std::string(asset_url_prefix) + hex_of(project + "/docs%2Fclip.mp4") + project + "/docs%252Fclip.mp4")
                .status,
            404);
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

  // A part in the middle of a large file is answered at most so long, and nothing of it
  // is read before the scheme streams it.
  fs::path big = tree.project / "big.webm";
  {
    std::string bytes(max_range_part + 100, 'x');
    testing::write_file(big, bytes);
  }
  auto part = tree.get(asset_url(big.string()), "bytes=10-" + std::to_string(max_range_part + 50));
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body.empty());
  EXPECT_EQ(part.offset, 10u);
  EXPECT_EQ(part.length, max_range_part);
  EXPECT_EQ(header(part, "Content-Range"),
            "bytes 10-" + std::to_string(max_range_part + 9) + "/" + std::to_string(max_range_part + 100));
}

// Each file is an origin of its own: an address reaches the file its host names and
// nothing else, a folder named as the host included, and every answer keeps its
// document off the network.
TEST(AssetProtocol, AnAddressReachesOnlyTheFileItsHostNames) {
  Tree tree;
  std::string project = tree.project.string();
  std::string canvas = (tree.canvases / "報告 1.html").string();
  testing::write_file(tree.canvases / "other.html", "<p>other</p>");
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {asset_url(canvas), 200},
      {asset_url(project + "/docs/clip.mp4"), 200},
      // Another file of the same folder, the folder itself or one above as the host, a
      // host that is only a prefix of the path.
      {asset_url((tree.canvases / "other.html").string(), canvas), 403},
      {asset_url(canvas, tree.canvases.string()), 403},
      {asset_url(project + "/docs/clip.mp4", project), 403},
      {asset_url(project + "/docs/clip.mp4", project + "/docs/clip"), 403},
      // Hosts that do not decode to a path.
      {std::string(asset_url_prefix) + "localhost/" + asset_url(canvas).substr(asset_url(canvas).find('/', 8) + 1),
       403},
      {std::string(asset_url_prefix) + "abc/" + asset_url(canvas).substr(asset_url(canvas).find('/', 8) + 1), 403},
      {std::string(asset_url_prefix) + "/" + asset_url(canvas).substr(asset_url(canvas).find('/', 8) + 1), 403},
  };
  for (auto& c : cases) {
    auto response = tree.get(c.url);
    EXPECT_EQ(response.status, c.status) << c.url;
    EXPECT_EQ(header(response, "Content-Security-Policy"), asset_document_policy) << c.url;
  }
  for (std::string_view directive : {"connect-src 'self'", "img-src 'self' data: blob:", "form-action 'none'",
                                     "frame-src 'self'", "default-src 'self'"})
    EXPECT_NE(asset_document_policy.find(directive), std::string_view::npos) << directive;
  EXPECT_EQ(asset_document_policy.find("http"), std::string_view::npos);
}

// A frame of the main view keeps to a blank or inline document or one file; the window
// itself tries these navigations from real frames.
TEST(AssetProtocol, AFrameMayShowOneFileOrAnInlineDocumentAndNothingElse) {
  testing::TempDir home;
  testing::ScopedHome scoped(home.path());
  std::string canvas = (canvases_dir() / "report.html").string();
  std::string file = "/w/plugins/mail/artifact.html";
  struct Case {
    std::string url;
    bool shown;
  } cases[] = {
      {asset_url(canvas), true},
      {asset_url("/w/plugins/mail/doc.pdf"), true},
      {asset_url("/w/project/shot.png"), true},
      {"about:blank", true},
      {asset_url(file), false},
      {asset_url("/w/plugins/mail/icon.SVG"), false},
      {asset_url(canvas, canvases_dir().string()), false},
      {"about:srcdoc", true},
      {asset_url(file, "/w/plugins"), false},
      {asset_url("/w/plugins/../x.html"), false},
      {std::string(asset_url_prefix) + "localhost/" + file.substr(1), false},
      {"http://127.0.0.1:8080/", false},
      {"https://example.com/", false},
      {"data:text/html,<script>fetch('http://127.0.0.1/')</script>", false},
      {"blob:korvane://localhost/0f3c", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"about:srcdoc#x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_may_show(c.url).has_value(), c.shown) << c.url;
  EXPECT_EQ(frame_may_show("https://example.com/?token=secret").error(), "a frame may not show this https: address");
}

// A frame that navigates itself to a huge file of its workspace (sparse files here) is
// refused, with the size in the refusal; pictures and PDFs may be larger than text, and
// a file that is missing is left to the request, which answers in a few bytes.
TEST(AssetProtocol, AFrameShowsNoFileLargerThanItsKindAllows) {
  testing::TempDir home;
  testing::ScopedHome scoped(home.path());
  fs::path ws = home.path() / "korvane" / "plugins" / "logs";
  fs::create_directories(ws);
  fs::create_directories(canvases_dir());
  auto sized = [](const fs::path& path, uint64_t size) {
    testing::write_file(path, "");
    fs::resize_file(path, size);
    return path.string();
  };
  const uint64_t huge = uint64_t(8) << 30;
  struct Case {
    std::string path;
    uint64_t size;
    bool shown;
  } cases[] = {
      {sized(ws / "agent.log", huge), huge, false},
      {sized(ws / "edge.txt", max_frame_document_bytes), max_frame_document_bytes, true},
      {sized(ws / "over.json", max_frame_document_bytes + 1), max_frame_document_bytes + 1, false},
      {sized(canvases_dir() / "big.html", max_frame_document_bytes + 1), max_frame_document_bytes + 1, false},
      {sized(ws / "scan.png", max_frame_document_bytes + 1), max_frame_document_bytes + 1, true},
      {sized(ws / "book.pdf", max_frame_media_bytes), max_frame_media_bytes, true},
      {sized(ws / "huge.pdf", max_frame_media_bytes + 1), max_frame_media_bytes + 1, false},
      {(ws / "gone.txt").string(), 0, true},
  };
  for (const auto& c : cases) {
    auto shown = frame_may_show(asset_url(c.path));
    EXPECT_EQ(shown.has_value(), c.shown) << c.path;
    uint64_t bound = c.path.ends_with(".pdf") ? max_frame_media_bytes : max_frame_document_bytes;
    if (!c.shown && !shown) {
      EXPECT_EQ(shown.error(), "too large to show in a frame: " + c.path + " (" + std::to_string(c.size) +
                                   " bytes, at most " + std::to_string(bound) + ")");
    }
  }
}

}  // namespace
}  // namespace korvane
