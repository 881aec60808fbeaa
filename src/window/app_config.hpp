#pragma once

// The fixed configuration that korvane hands its window layer at start: who the
// application is, its one main window, its icons and the updater's settings. Compiled
// in; the identifier, the update endpoint and its public key are build settings.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvane {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Korvane - コルバネ";
  int width = 1280;
  int height = 800;
  int min_width = 800;
  int min_height = 480;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct UpdaterConfig {
  // Empty when the build names no update host: checks then report that updates are
  // not configured.
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file; without it nothing can be verified, so
  // updates count as not configured either.
  std::string pubkey;
  // A PEM file of the certificate authorities that the update host's certificate must
  // chain to; empty means the system's store.
  std::string ca_file;
};

struct AppConfig {
  std::string product_name = "korvane";
  // The interface package's version, the one place it is written.
  std::string version;
  std::string identifier;
  std::string package_name = "korvane";
  WindowConfig main_window;
  // The application's icons by their path in the source tree. The PNG images are
  // compiled in and become the window's icon list; the .icns and .ico are for the
  // packages of other systems.
  std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"};
  UpdaterConfig updater;
};

const AppConfig& app_config();

// The configuration of a program started for automation: its updater may be pointed
// at a test's server and key through KORVANE_UPDATE_ENDPOINT, KORVANE_UPDATE_PUBKEY
// and KORVANE_UPDATE_CA. A normal start never reads them.
AppConfig automation_config(AppConfig base);

// What building the context checks: a semantic version, and update endpoints that
// are HTTPS URLs.
Status check_app_config(const AppConfig& config);

bool is_semver(std::string_view text);
// Negative, zero or positive as `a` is older than, equal to or newer than `b`; both
// must be semantic versions (a pre-release sorts before its release).
int compare_semver(std::string_view a, std::string_view b);

}  // namespace korvane
