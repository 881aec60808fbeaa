// The desktop automation's parts that need no display: the image library, previews,
// private image files, and the pure rules of monitors, scale, drags and combinations.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/capture.hpp"
#include "image/image.hpp"
#include "desktop/input.hpp"
#include "desktop/permissions.hpp"
#include "platform/x11/screen.hpp"
#include "support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Fills every pixel with one colour, four bytes each in RGBA order. Widening width before the
// multiplication keeps the pixel count from wrapping at 32 bits.
RgbaImage solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  RgbaImage image{width, height, {}};
  for (size_t i = 0; i < size_t(width) * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

std::string png_file(const fs::path& path, const RgbaImage& image) {
  auto bytes = encode_png(image);
  EXPECT_TRUE(bytes) << bytes.error();
  testing::write_file(path, *bytes);
  return path.string();
}

// The JPEG inside a preview data URL, decoded.
RgbaImage preview_image(const std::string& url) {
  // Decodes the base64 by hand, so the preview tests do not depend on a decoder from the program.
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
  std::string text = url.substr(prefix.size());
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | uint32_t(alphabet.find(c));
    // count is the number of bits not yet written out. For "Zm8=" the values are 25, 38 and 60:
    // after the second, 12 bits are held, the top 8 give 'f' and 4 remain; after the third, 10 are
    // held, giving 'o' with 2 left over. Bits shifted off the top of the unsigned value were
    // already emitted.
    if ((count += 6) >= 8) bytes += char((bits >> (count -= 8)) & 0xFF);
  }
  auto image = decode_image(bytes, ImageFormat::jpeg);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : RgbaImage{};
}

TEST(Base64, EncodesWithPadding) {
  // Covers input lengths that leave one, two and no bytes over a group of three, hence two, one
  // and no padding signs. The last case has bytes above 0x7F, which would encode wrongly if a
  // signed char were sign-extended.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (auto [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

TEST(Image, FormatFollowsTheExtension) {
  EXPECT_EQ(*image_format_of("/tmp/a.PNG"), ImageFormat::png);
  EXPECT_EQ(*image_format_of("b.jpeg"), ImageFormat::jpeg);
  EXPECT_EQ(*image_format_of("c.Jpg"), ImageFormat::jpeg);
  EXPECT_EQ(image_format_of("d.gif").error(), "the image format \"gif\" is not supported");
  // A dot in a folder name does not count; only the last path component can supply the extension.
  EXPECT_EQ(image_format_of("dir.png/file").error(), "the file name has no image extension");
}

TEST(Image, PngRoundTripKeepsPixelsAndDropsAlphaOnlyWhenOpaque) {
  RgbaImage image = solid(3, 2, 10, 20, 30, 40);
  // Pixel 4 is the middle of the second row in a 3 pixel wide image, so swapped rows or columns
  // would show up in the comparison.
  image.pixels[4 * 4 + 0] = 200;  // one pixel differs
  auto bytes = encode_png(image);
  ASSERT_TRUE(bytes);
  // Offset 25 is the colour type in a PNG: 8 signature bytes, 4 of chunk length, 4 of chunk type,
  // 4 each of width and height, and 1 of bit depth come before it.
  EXPECT_EQ((*bytes)[25], 6) << "colour type RGBA";
  auto back = decode_image(*bytes, ImageFormat::png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, image.pixels);

  RgbaImage opaque = solid(5, 4, 1, 2, 3);
  auto opaque_bytes = encode_png(opaque);
  ASSERT_TRUE(opaque_bytes);
  EXPECT_EQ((*opaque_bytes)[25], 2) << "colour type RGB";
  // The file holds no alpha here, so the decoder has to put 255 back into every fourth byte for
  // the pixels to match.
  EXPECT_EQ(decode_image(*opaque_bytes, ImageFormat::png)->pixels, opaque.pixels);

  // Tall enough to be deflated in strips on several threads, joined into one stream.
  for (uint8_t alpha : {uint8_t(255), uint8_t(77)}) {
    RgbaImage noise{257, 301, {}};
    uint32_t seed = alpha;
    for (size_t i = 0; i < size_t(257) * 301; ++i) {
      // A fixed generator makes noise that is the same on every run. The unsigned arithmetic wraps
      // by definition, and the byte is taken from bits 16 to 23 because the low bits of such a
      // generator repeat quickly.
      for (int c = 0; c < 3; ++c) noise.pixels.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
      // With 77, every seventh pixel is translucent and the image needs RGBA; with 255 it is fully
      // opaque. The two passes thus cover both colour types.
      noise.pixels.push_back(i % 7 == 0 ? alpha : 255);
    }
    auto encoded = encode_png(noise);
    ASSERT_TRUE(encoded);
    auto decoded = decode_image(*encoded, ImageFormat::png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, noise.pixels) << int(alpha);
  }
}

TEST(Image, DecodersRefuseBrokenInputAndImagesBeyondTheLimits) {
  auto png = encode_png(solid(40, 30, 9, 9, 9));
  auto jpeg = encode_jpeg(solid(40, 30, 9, 9, 9), 75);
  ASSERT_TRUE(png && jpeg);
  ImageLimits small;
  // 40x30 is 1200 pixels, just over this limit, while both sides stay far below the side limit.
  small.max_pixels = 1000;
  EXPECT_EQ(decode_image(*png, ImageFormat::png, small).error(),
            "the image is 40x30 pixels, more than the 1000 (at most 32768 a side) that are read");
  EXPECT_EQ(decode_image(*jpeg, ImageFormat::jpeg, small).error(),
            "the image is 40x30 pixels, more than the 1000 (at most 32768 a side) that are read");
  ImageLimits narrow;
  narrow.max_side = 20;
  EXPECT_FALSE(decode_image(*png, ImageFormat::png, narrow));
  ImageLimits few_scans;
  // Even the simplest JPEG has one scan, so a limit of zero refuses a valid file and shows that
  // the count is enforced.
  few_scans.max_jpeg_scans = 0;
  EXPECT_EQ(decode_image(*jpeg, ImageFormat::jpeg, few_scans).error(), "JPEG: more than 0 scans");

  // Headers that claim more pixels than are read are refused before anything is
  // allocated for them.
  const std::string corpus = std::string(KORVANE_SOURCE_DIR) + "/tests/fuzz/corpus/image/";
  // Each side is within 32768, but the area is 900 million pixels, so only the area limit can
  // refuse this one.
  EXPECT_EQ(read_image_file(corpus + "big_area.png").error(),
            "the image is 30000x30000 pixels, more than the 67108864 (at most 32768 a side) that are read");
  EXPECT_EQ(read_image_file(corpus + "huge_header.png").error(), "PNG: Invalid IHDR data");
  EXPECT_EQ(read_image_file(corpus + "huge_header.jpg").error(),
            "the image is 65000x65000 pixels, more than the 67108864 (at most 32768 a side) that are read");
  for (const char* kind : {"grey_1bit.png", "grey_alpha.png", "palette_trns.png", "rgb16.png"})
    EXPECT_TRUE(read_image_file(corpus + kind)) << kind;
  // Three pixels, red, green and blue, with alpha 0, 128 and 255: palette entries and their
  // separate transparency are expanded to RGBA, and the colour under a fully clear pixel is kept.
  EXPECT_EQ(read_image_file(corpus + "palette_trns.png")->pixels,
            (std::vector<uint8_t>{255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}));

  auto cut = decode_image(png->substr(0, png->size() / 2), ImageFormat::png);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("PNG: ", 0), 0u) << cut.error();
  auto junk = decode_image("not a jpeg at all", ImageFormat::jpeg);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().rfind("JPEG: ", 0), 0u) << junk.error();
  // The format passed in decides the decoder; the content is not used to switch to another one.
  EXPECT_EQ(decode_image(*jpeg, ImageFormat::png).error().rfind("PNG: ", 0), 0u);
}

TEST(Image, TriangleResizeAveragesAndKeepsFlatAreasFlat) {
  // 200 rows to 67 is not a whole ratio, so filter weights differ from row to row. A flat area
  // stays exactly flat only if each set of weights sums to one.
  RgbaImage flat = resize_triangle(solid(300, 200, 50, 100, 150), 100, 67);
  EXPECT_EQ(flat.width, 100u);
  EXPECT_EQ(flat.height, 67u);
  for (size_t i = 0; i < flat.pixels.size(); i += 4) ASSERT_EQ(flat.pixels[i + 1], 100) << i;

  // Columns alternating black and white halve to grey away from the edges, where the
  // filter sees only one side.
  RgbaImage stripes = solid(16, 2, 0, 0, 0);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 1; x < 16; x += 2)
      for (int c = 0; c < 3; ++c) stripes.pixels[(y * 16 + x) * 4 + c] = 255;
  RgbaImage half = resize_triangle(stripes, 8, 2);
  // An even mix of 0 and 255 is 127.5, so rounding either way must pass.
  for (uint32_t x = 1; x + 1 < half.width; ++x) EXPECT_NEAR(half.pixel(x, 1)[0], 128, 1) << x;
}

TEST(Preview, OnlyTheWidthIsLimited) {
  struct Case {
    uint32_t width, height, max_width, out_width, out_height;
  };
  // A maximum of 0 means no limit, and an image already narrow enough keeps its size however tall
  // it is. Height scales with width, 999 * 1000 / 1500 = 666, but is held to at least 1: 3000x1
  // would otherwise shrink to a height of zero.
  const Case cases[] = {
      {2000, 1000, 1000, 1000, 500}, {999, 5000, 1000, 999, 5000}, {3000, 1, 1000, 1000, 1},
      {4000, 3000, 0, 4000, 3000},   {1001, 1, 1000, 1000, 1},     {1500, 999, 1000, 1000, 666},
  };
  for (const auto& c : cases) {
    auto [w, h] = preview_size(c.width, c.height, c.max_width);
    EXPECT_EQ(w, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.out_height) << c.width << "x" << c.height;
  }
}

TEST(Preview, IsAJpegDataUrlWithoutAlphaAtTheReducedSize) {
  TempDir dir;
  std::string path = png_file(dir.path() / "clear.png", solid(2000, 1000, 0, 128, 255, 0));
  auto url = preview_data_url(path, 1000);
  ASSERT_TRUE(url) << url.error();
  RgbaImage preview = preview_image(*url);
  EXPECT_EQ(preview.width, 1000u);
  EXPECT_EQ(preview.height, 500u);
  // Alpha was dropped, not composited: the colour survives a fully clear source.
  EXPECT_NEAR(preview.pixels[1], 128, 4);
  // JPEG has no alpha channel, so the decoded preview is opaque although the source was fully
  // clear.
  EXPECT_EQ(preview.pixels[3], 255);

  EXPECT_EQ(preview_image(*preview_data_url(path, 0)).width, 2000u);

  auto missing = preview_data_url((dir.path() / "none.png").string(), 1000);
  EXPECT_EQ(missing.error(), "プレビュー読込: no file at " + (dir.path() / "none.png").string());
  testing::write_file(dir.path() / "bad.jpg", "not an image");
  // The decoder's own message follows the preview prefix, so the user sees both which step failed
  // and why.
  EXPECT_EQ(preview_data_url((dir.path() / "bad.jpg").string(), 1000).error().rfind("プレビュー読込: JPEG: ", 0), 0u);
}

TEST(ImageFile, ReplacesALinkWithAPrivateFileAndWritesNothingForAnUnknownExtension) {
  TempDir dir;
  fs::path victim = dir.path() / "victim";
  testing::write_file(victim, "keep me");
  fs::path target = dir.path() / "korvane_screenshot.png";
  // The link sits where the screenshot will go, so writing through it would overwrite the victim.
  fs::create_symlink(victim, target);

  ASSERT_TRUE(write_image_file(target.string(), solid(4, 4, 1, 1, 1)));
  EXPECT_EQ(testing::read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The image is readable by its owner only. The earlier symlink check matters here, since stat
  // follows links and could otherwise report the victim's mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_image_file(target.string())->width, 4u);

  auto wrong = write_image_file((dir.path() / "shot.txt").string(), solid(4, 4, 1, 1, 1));
  EXPECT_EQ(wrong.error(), "the image format \"txt\" is not supported");
  // Counting every entry also catches a leftover temporary file, from the successful write or from
  // the refused one.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "only the victim and the screenshot";
}

TEST(Monitors, ThePrimaryElseTheFirst) {
  auto monitor = [](bool primary) { return Monitor{"m", 0, 0, 10, 10, primary}; };
  // The result is an index into the list, and no monitors gives no index rather than 0. If several
  // claim to be primary, the first of them wins.
  EXPECT_EQ(pick_primary_monitor({}), std::nullopt);
  EXPECT_EQ(pick_primary_monitor({monitor(false), monitor(true)}), 1u);
  EXPECT_EQ(pick_primary_monitor({monitor(false), monitor(false)}), 0u);
  EXPECT_EQ(pick_primary_monitor({monitor(true), monitor(true)}), 0u);
}

TEST(Scale, FromXftDpi) {
  // The scale is dpi over 96: 144 / 96 = 1.5. The wildcard form *dpi is accepted too, while a
  // missing, non-numeric or zero value yields no scale, leaving the fallback to the caller.
  EXPECT_EQ(scale_from_resources("Xft.dpi:\t144\n"), 1.5);
  EXPECT_EQ(scale_from_resources("Xcursor.size: 24\nXft.dpi: 192\n"), 2.0);
  EXPECT_EQ(scale_from_resources("*dpi: 120\n"), 1.25);
  EXPECT_EQ(scale_from_resources(""), std::nullopt);
  EXPECT_EQ(scale_from_resources("Xft.antialias: 1\n"), std::nullopt);
  EXPECT_EQ(scale_from_resources("Xft.dpi: lots\n"), std::nullopt);
  EXPECT_EQ(scale_from_resources("Xft.dpi: 0\n"), std::nullopt);
}

TEST(Drag, StepsFollowTheDistance) {
  auto xs = [](int32_t x2) {
    std::vector<int32_t> out;
    for (auto [x, y] : drag_points(0, 0, x2, 0)) out.push_back(x);
    return out;
  };
  // Eight steps of 12.5 with halves rounded up. The start is left out and the end is hit exactly,
  // as the last point.
  EXPECT_EQ(xs(100), (std::vector<int32_t>{13, 25, 38, 50, 63, 75, 88, 100}));
  // The counts here agree with one step per 12 pixels, held between 8 and 40: 120 gives 10, while
  // 50 would give 4 and 1000 would give 83.
  EXPECT_EQ(drag_points(0, 0, 50, 0).size(), 8u);
  EXPECT_EQ(drag_points(0, 0, 120, 0).size(), 10u);
  EXPECT_EQ(drag_points(0, 0, 1000, 0).size(), 40u);
  // A drag that goes nowhere still yields the minimum of eight points, all at the same place, so
  // callers need not handle an empty list.
  EXPECT_EQ(drag_points(5, 5, 5, 5), (std::vector<std::pair<int32_t, int32_t>>(8, {5, 5})));
  // The distance is 2^32 - 1, which does not fit in an int32_t, so the interpolation must use a
  // wider type to land on the end point.
  auto far = drag_points(INT32_MIN, 0, INT32_MAX, 0);
  EXPECT_EQ(far.back(), (std::pair<int32_t, int32_t>{INT32_MAX, 0}));
}

TEST(KeyCombo, PartsAreTrimmedAndLowerCased) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(combo_parts("Cmd + A"), (Parts{"cmd", "a"}));
  // Empty parts are kept, so a dangling plus stays visible to whoever interprets the combination
  // instead of passing as plain ctrl.
  EXPECT_EQ(combo_parts("ctrl+"), (Parts{"ctrl", ""}));
  EXPECT_EQ(combo_parts("+a"), (Parts{"", "a"}));
  // Trimming covers Unicode spaces, here the ideographic and the no-break space, as well as the
  // tab; the next case shows that lower-casing goes beyond ASCII too.
  EXPECT_EQ(combo_parts("\u3000Shift\u00a0+\tT "), (Parts{"shift", "t"}));
  EXPECT_EQ(combo_parts("CTRL+É"), (Parts{"ctrl", "é"}));
  EXPECT_EQ(combo_parts("enter"), (Parts{"enter"}));
}

TEST(Privacy, NoSettingsPageToOpenNamesThePaneAskedFor) {
  EXPECT_EQ(privacy_pane_anchor("accessibility"), "Privacy_Accessibility");
  // The name is matched exactly, case included; everything else, even the empty string, falls back
  // to the screen capture pane.
  for (const char* other : {"Accessibility", "", "screen_recording"})
    EXPECT_EQ(privacy_pane_anchor(other), "Privacy_ScreenCapture") << other;
  auto opened = vision_open_privacy("accessibility");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "設定を開けませんでした: this system has no privacy settings page (Privacy_Accessibility); "
            "on X11 screen capture and input need no permission");
}

}  // namespace
}  // namespace korvane
