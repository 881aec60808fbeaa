/*
 * Builds the application's settings from values fixed at compile time and compares semantic
 * versions. `app_config` assembles the settings once, `automation_config` lays environment
 * variables over a copy, and `check_app_config` tests the version and the update endpoints of
 * whichever result it is given. The version functions share `parse_semver`, which splits and
 * checks a text before `compare_semver` ranks the numbers and then the pre-release parts.
 */
#include "window/app_config.hpp"

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <optional>

#ifndef KORVANE_APP_IDENTIFIER
#define KORVANE_APP_IDENTIFIER "dev.korvane.korvane"
#endif
#ifndef KORVANE_UPDATE_ENDPOINT
#define KORVANE_UPDATE_ENDPOINT ""
#endif
#ifndef KORVANE_UPDATE_PUBKEY
#define KORVANE_UPDATE_PUBKEY ""
#endif
#ifndef KORVANE_UPDATE_CA
#define KORVANE_UPDATE_CA ""
#endif
#ifndef KORVANE_VERSION
#error "KORVANE_VERSION is set by the build from ui/package.json"
#endif

namespace korvane {

const AppConfig& app_config() {
  // A local static is initialized once, even when several threads arrive together, and the
  // reference stays good until the program ends.
  static const AppConfig config = [] {
    AppConfig c;
    c.version = KORVANE_VERSION;
    c.identifier = KORVANE_APP_IDENTIFIER;
    std::string endpoint = KORVANE_UPDATE_ENDPOINT;
    // An empty endpoint is left out, because `check_app_config` would refuse it as an entry.
    if (!endpoint.empty()) c.updater.endpoints.push_back(endpoint);
    c.updater.pubkey = KORVANE_UPDATE_PUBKEY;
    c.updater.ca_file = KORVANE_UPDATE_CA;
    return c;
  }();
  return config;
}

// `base` is taken by value, so the caller's settings stay as they are. Each variable works alone:
// an unset one keeps the base value, while one set to an empty text still replaces it. The
// endpoint replaces the whole list.
AppConfig automation_config(AppConfig base) {
  if (const char* endpoint = std::getenv("KORVANE_UPDATE_ENDPOINT")) base.updater.endpoints = {endpoint};
  if (const char* key = std::getenv("KORVANE_UPDATE_PUBKEY")) base.updater.pubkey = key;
  if (const char* ca = std::getenv("KORVANE_UPDATE_CA")) base.updater.ca_file = ca;
  return base;
}

namespace {

struct Semver {
  uint64_t major = 0, minor = 0, patch = 0;
  // A view into the parsed text, so a `Semver` must not outlive the string it came from.
  std::string_view pre;
};

// "0" passes but "01" does not, unlike in `parse_decimal`; a value beyond 64 bits gives nothing.
std::optional<uint64_t> numeric_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    bool digits = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') digits = false;
    }
    // Only pre-release parts are held to this: "1.0.0-01" is refused, while the build part of
    // "1.0.0+01" passes.
    if (numeric_no_leading_zero && digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<Semver> parse_semver(std::string_view text) {
  Semver v;
  // Build metadata comes off first because it may hold dashes: in "1.0.0+a-b" the dash would
  // otherwise be taken for the start of a pre-release. It is checked and then dropped, so it plays
  // no part in comparisons.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first dash splits, and later ones belong to the pre-release: "1.0.0-x-y" has "x-y".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = numeric_part(text.substr(0, d1));
  auto minor = numeric_part(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = numeric_part(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_pre(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one with it: 1.0.0 is later than 1.0.0-rc.1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (;;) {
    size_t da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    // Two numbers compare by value, so rc.2 comes before rc.10; a number ranks below a word, and
    // two words compare byte by byte.
    auto na = numeric_part(pa), nb = numeric_part(pb);
    int c = 0;
    if (na && nb)
      c = *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    else if (na || nb)
      c = na ? -1 : 1;
    else
      c = pa.compare(pb) < 0 ? -1 : (pa.compare(pb) > 0 ? 1 : 0);
    if (c != 0) return c;
    // All parts so far were equal, so the side that runs out first is the lower: alpha comes
    // before alpha.1.
    if (da == std::string_view::npos || db == std::string_view::npos)
      return (da == std::string_view::npos) == (db == std::string_view::npos)
                 ? 0
                 : (da == std::string_view::npos ? -1 : 1);
    a = a.substr(da + 1);
    b = b.substr(db + 1);
  }
}

}  // namespace

bool is_semver(std::string_view text) { return parse_semver(text).has_value(); }

int compare_semver(std::string_view a, std::string_view b) {
  auto va = parse_semver(a), vb = parse_semver(b);
  // An invalid version also answers 0, so callers who must tell that from equality need
  // `is_semver` first.
  if (!va || !vb) return 0;
  for (auto [x, y] :
       {std::pair{va->major, vb->major}, std::pair{va->minor, vb->minor}, std::pair{va->patch, vb->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_pre(va->pre, vb->pre);
}

Status check_app_config(const AppConfig& config) {
  if (!is_semver(config.version)) return fail("version is not a semantic version: " + config.version);
  for (const auto& endpoint : config.updater.endpoints) {
    if (!endpoint.starts_with("https://") || endpoint.size() == 8)
      return fail("update endpoint is not an HTTPS URL: " + endpoint);
  }
  return {};
}

}  // namespace korvane
