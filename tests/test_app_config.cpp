/*
 * Pins the built-in configuration to literal values, then exercises the functions that judge it.
 * app_config supplies the window, identity and icon list; window_icon_images turns that list into
 * image bytes, which are compared with the source tree. check_app_config answers with a value or
 * an error text, and is_semver and compare_semver cover version syntax and order. The tests share
 * no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"
#include "window/app_config.hpp"
#include "window/window_icons.hpp"

namespace korvane {
namespace {

TEST(AppConfig, TheFixedValuesOfTheWindowAndIdentity) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.product_name, "korvane");
  EXPECT_TRUE(is_semver(config.version)) << config.version;
  EXPECT_FALSE(config.identifier.empty());
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.url, "index.html");
  EXPECT_EQ(config.main_window.title, "Korvane - コルバネ");
  EXPECT_EQ(config.main_window.width, 1280);
  EXPECT_EQ(config.main_window.height, 800);
  EXPECT_EQ(config.main_window.min_width, 800);
  EXPECT_EQ(config.main_window.min_height, 480);
  EXPECT_TRUE(config.main_window.resizable && config.main_window.closable);
  EXPECT_TRUE(config.main_window.drag_drop_enabled);
  EXPECT_TRUE(check_app_config(config).has_value());
}

TEST(AppConfig, TheIconsInTheirOrderWithTheWindowsPngImagesCompiledIn) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
  // Five icon paths give three images, because the .icns and .ico entries yield none. The loop
  // below can use one index for both lists only while the PNG files come first in config.icons.
  auto images = window_icon_images(config.icons);
  ASSERT_EQ(images.size(), 3u);
  const int sides[] = {32, 128, 256};
  for (size_t i = 0; i < images.size(); ++i) {
    std::string png(images[i]);
    EXPECT_EQ(png, testing::read_file(std::string(KORVANE_SOURCE_DIR) + "/" + config.icons[i]));
    // Stops the test before the header reads below, the last of which touches byte 23.
    ASSERT_GT(png.size(), 24u);
    // The IHDR chunk's width and height, big-endian, right after the signature.
    auto word = [&](size_t at) {
      // Going through uint8_t keeps a byte of 0x80 or more from turning negative and spoiling the
      // sum. The bytes 0, 0, 1, 0 give 256.
      return int(uint8_t(png[at])) << 24 | int(uint8_t(png[at + 1])) << 16 |
             int(uint8_t(png[at + 2])) << 8 | int(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(word(16), sides[i]) << config.icons[i];
    EXPECT_EQ(word(20), sides[i]) << config.icons[i];
  }
}

TEST(AppConfig, BuildingRefusesABadVersionOrAnEndpointThatIsNotHttps) {
  AppConfig config;
  config.version = "0.40";
  EXPECT_FALSE(check_app_config(config).has_value());
  // The version is made valid first, so the endpoint is the only thing left to refuse.
  config.version = "0.40.0";
  config.updater.endpoints = {"http://updates.example/latest.json"};
  EXPECT_EQ(check_app_config(config).error(),
            "update endpoint is not an HTTPS URL: http://updates.example/latest.json");
  config.updater.endpoints = {"https://updates.example/latest.json"};
  EXPECT_TRUE(check_app_config(config).has_value());
}

TEST(AppConfig, SemanticVersionsAndTheirOrder) {
  for (auto good : {"0.40.0", "1.2.3-rc.1", "1.0.0+build.5", "10.20.30-alpha-1"})
    EXPECT_TRUE(is_semver(good)) << good;
  for (auto bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.x", ""})
    EXPECT_FALSE(is_semver(bad)) << bad;
  EXPECT_LT(compare_semver("0.40.0", "0.41.0"), 0);
  // Parts compare as numbers: as text, "0.10.0" would sort before "0.9.9".
  EXPECT_LT(compare_semver("0.9.9", "0.10.0"), 0);
  EXPECT_LT(compare_semver("1.0.0-rc.1", "1.0.0"), 0);
  EXPECT_LT(compare_semver("1.0.0-alpha", "1.0.0-alpha.1"), 0);
  EXPECT_LT(compare_semver("1.0.0-alpha.2", "1.0.0-alpha.10"), 0);
  EXPECT_LT(compare_semver("1.0.0-2", "1.0.0-alpha"), 0);
  EXPECT_EQ(compare_semver("1.0.0+a", "1.0.0+b"), 0);
}

}  // namespace
}  // namespace korvane
