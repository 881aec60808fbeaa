#pragma once

// The updater: reads the release manifest from the configured HTTPS endpoint, fetches
// the release for this platform, and accepts it only when its minisign signature
// verifies with the configured public key. A release is a gzip'd tar of the programs;
// installing it replaces those of them that the program's folder holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fd.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "window/app_config.hpp"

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

// How far a download has come; `total` is 0 while the size is unknown.
struct UpdateProgress {
  uint64_t downloaded = 0;
  uint64_t total = 0;

  static constexpr std::string_view json_name = "UpdateProgress";
  static constexpr auto json_fields() {
    return std::tuple{json_field("downloaded", &UpdateProgress::downloaded),
                      json_field("total", &UpdateProgress::total)};
  }
};
inline constexpr PageEvent<UpdateProgress> update_progress_event{"updater://progress"};

using ProgressReport = std::function<void(const UpdateProgress&)>;

// How much a fetch may bring and how long it may take: a server that sends too much,
// trickles (fewer than `low_speed_bytes` a second over `low_speed_time`) or never ends
// is left with a clear error.
struct FetchLimits {
  uint64_t max_bytes;
  std::chrono::seconds low_speed_time;
  long low_speed_bytes;
  std::chrono::seconds total;
};
// A manifest is a few hundred bytes; the check answers within a minute.
inline constexpr FetchLimits manifest_fetch_limits{1 << 20, std::chrono::seconds(30), 1024,
                                                   std::chrono::seconds(60)};
// A release (the gzip'd programs) is some tens of MiB; a slow line still brings it within
// the half hour.
inline constexpr FetchLimits release_fetch_limits{uint64_t(256) << 20, std::chrono::seconds(30), 1024,
                                                  std::chrono::minutes(30)};

// GET of an HTTPS URL (other schemes and redirects to them are refused) within `limits`.
// `ca_file`, when not empty, replaces the system's CA store. `progress`, when given,
// hears of the body as it arrives.
Result<std::string> https_get(const std::string& url, const FetchLimits& limits,
                              const std::string& ca_file = {}, const ProgressReport& progress = {});

// Fails, saying so, when the build names no update host or no key to verify with.
Status updates_configured(const AppConfig& config);

// The newer release, or none when there is none.
Result<std::optional<UpdateRelease>> check_for_update(const AppConfig& config);

inline constexpr std::string_view update_download_prefix = ".korvane-update-";
inline constexpr std::string_view update_download_suffix = ".tar.gz";

// A downloaded release: a file that is removed when this goes, and kept locked (through
// `held`, its open descriptor) until then.
class UpdateFile {
 public:
  UpdateFile(std::filesystem::path path, Fd held) : path_(std::move(path)), held_(std::move(held)) {}
  UpdateFile(UpdateFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)) {}
  UpdateFile& operator=(UpdateFile&&) = delete;
  ~UpdateFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Fd held_;
};

// The release, streamed to a temporary file in `folder` (beside the programs it will
// replace) within `limits`, and returned only when the file's signature verifies. The
// file is named `update_download_prefix`, six random letters or digits and
// `update_download_suffix`, and locked while the download runs.
Result<UpdateFile> download_update(const AppConfig& config, const UpdateRelease& release,
                                   const std::filesystem::path& folder, const ProgressReport& progress = {},
                                   const FetchLimits& limits = release_fetch_limits);

// Removes what downloads that were killed midway left in `folder`: regular files of
// this user named as `download_update` names them and not locked by a download that is
// still running. Links, folders and every other name are left alone. Answers how many
// went.
size_t remove_stale_downloads(const std::filesystem::path& folder);

// The folder of the running program's file, where its companions lie too.
std::filesystem::path program_folder();

// The program files a release may replace.
inline constexpr std::string_view release_programs[] = {"korvane", "korvane-mcp", "korvane_mcp", "vistrel",
                                                        "korvane-ocr"};

// Fails with the way to update by hand when the user cannot replace the programs in
// `folder`.
Status check_install_folder(const std::filesystem::path& folder);

// Unpacks a verified release and replaces the programs it holds in `folder`: every new
// file is written and synced beside its target first, and only then renamed over it,
// so a failure leaves the old programs in place. The release must hold `korvane`.
Status install_update(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace korvane
