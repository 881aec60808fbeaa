/*
 * Checks the lookup of compiled-in assets and the content type chosen for a path. The first test
 * compresses its own bodies with Brotli, builds an AssetTable over them and expects the raw text
 * back, or nullopt when a path is unknown or a body does not decompress. The second needs no
 * table, since asset_mime_type works from the path alone.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "window/assets.hpp"

namespace korvane {
namespace {

std::string compress(const std::string& raw) {
  // In the encoder call, size goes in as the room in the buffer and comes back as the number of
  // bytes written, which the resize then cuts to.
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, LookupStripsQueryAndFragmentAndDecompresses) {
  std::string index = "<!doctype html><div id=\"root\"></div>";
  std::string logo(5000, 'x');
  std::string index_body = compress(index), logo_body = compress(logo);
  std::string broken = "not brotli";
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // Entries point into the strings above, so those must outlive the table. The last number is the
  // decompressed size; for the broken body it is made up.
  const AssetEntry entries[] = {
      {"/broken.js", bytes(broken), broken.size(), 100},
      {"/index.html", bytes(index_body), index_body.size(), index.size()},
      {"/wordmark.png", bytes(logo_body), logo_body.size(), logo.size()},
  };
  AssetTable table(entries, {});
  EXPECT_EQ(table.get("/index.html"), index);
  EXPECT_EQ(table.get("/"), index);
  EXPECT_EQ(table.get("/wordmark.png?v=4"), logo);
  EXPECT_EQ(table.get("/wordmark.png#top"), logo);
  // Lookup respects case, although the content type test accepts "/logo.PNG" as a PNG image.
  EXPECT_EQ(table.get("/wordmark.PNG"), std::nullopt);
  EXPECT_EQ(table.get("/nothing"), std::nullopt);
  EXPECT_EQ(table.get("/broken.js"), std::nullopt);
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1a2b.css", "text/css; charset=utf-8"},
      {"/plugin-icons/slack.svg", "image/svg+xml"},
      {"/logo.PNG", "image/png"},
      {"/assets/KaTeX_Main-Regular.woff2", "font/woff2"},
      {"/assets/KaTeX_Main-Regular.ttf", "font/ttf"},
      {"/LICENSE", "application/octet-stream"},
      {"/a.b/file", "application/octet-stream"},
  };
  // In "/a.b/file" the dot belongs to a folder, so the file counts as having no extension.
  for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace korvane
