#pragma once

// The updater: reads the release manifest from the configured HTTPS endpoint, fetches
// the release for this platform, and accepts it only when its minisign signature
// verifies with the configured public key.

#include <optional>
#include <string>
#include <string_view>

#include "window/app_config.hpp"
#include "util/result.hpp"

namespace korvane {

// The manifest's key for this platform's release, e.g. "linux-x86_64".
std::string update_platform_key();

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

// The release for `platform` from a manifest text: {"version", "notes", "pub_date",
// "platforms": {<platform>: {"url", "signature"}}}.
Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view platform);

// Checks `data` against a minisign signature (Base64 of the signature file) made with
// the key of `pubkey` (Base64 of the public-key file), trusted comment included.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view pubkey);

// GET of an HTTPS URL (other schemes and redirects to them are refused), at most
// `limit` bytes of body.
Result<std::string> https_get(const std::string& url, size_t limit);

// The newer release, or none when there is none or no endpoint is configured.
Result<std::optional<UpdateRelease>> check_for_update(const AppConfig& config);

// The release's bytes, only when their signature verifies.
Result<std::string> download_update(const AppConfig& config, const UpdateRelease& release);

// Replaces the running program's file with `bytes`, keeping its mode; the new program
// runs from the next start.
Status install_update(const std::string& bytes);

}  // namespace korvane
