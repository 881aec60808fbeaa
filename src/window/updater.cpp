/*
 * Finds, fetches, verifies and installs a newer release. check_for_update reads the manifest and
 * compares versions; download_update streams the chosen archive into a locked temporary file and
 * returns it only after verify_minisign accepts it; install_update unpacks the archive in a
 * staging folder and renames the programs into place. install_update checks no signature itself,
 * so it must be given an archive that download_update returned, and the UpdateFile must outlive
 * the call because its destructor removes the file. The lock on that file is what
 * remove_stale_downloads tests to tell a running download from an abandoned one.
 */
#include "window/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <curl/curl.h>
#include <sodium.h>

#include "platform/folder_tree.hpp"
#include "platform/io.hpp"
#include "platform/process.hpp"
#include "util/json_reader.hpp"

namespace korvane {

namespace {

// Decoded bytes never outnumber the Base64 characters, so a buffer of the text's size is enough
// and is cut to the real length afterwards. Because an end pointer is passed, sodium reports
// success even when it stops at a foreign character; comparing `end` with the end of the text is
// what rejects trailing rubbish. Line ends inside the text are skipped.
Result<std::string> base64_decode(std::string_view text, std::string_view what) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(std::string(what) + " is not Base64");
  out.resize(length);
  return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them. A final line end adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string update_platform_key() {
  utsname name{};
  // The machine name decides the key, so "aarch64" gives "linux-aarch64"; the fixed name serves
  // only when uname fails.
  std::string machine = uname(&name) == 0 ? name.machine : "x86_64";
  return "linux-" + machine;
}

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view platform) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("invalid update manifest: " + parsed.error());
  // A missing field and one that is not a string both come out as none, so the callers below need
  // a single test.
  auto text_of = [](const JsonValue* v) -> std::optional<std::string> {
    if (!v || v->kind() != JsonValue::Kind::string) return std::nullopt;
    return v->string();
  };
  UpdateRelease release;
  auto version = text_of(parsed->find("version"));
  if (!version) return fail("invalid update manifest: missing field `version`");
  release.version = *version;
  // One leading "v" is dropped, so "v1.4.0" is kept as "1.4.0". The check that follows ensures
  // that check_for_update compares a well-formed version; the error quotes the text as the
  // manifest had it.
  if (!release.version.empty() && release.version[0] == 'v') release.version.erase(0, 1);
  if (!is_semver(release.version)) return fail("invalid update manifest: bad version " + *version);
  release.notes = text_of(parsed->find("notes")).value_or("");
  release.pub_date = text_of(parsed->find("pub_date")).value_or("");
  const JsonValue* platforms = parsed->find("platforms");
  const JsonValue* entry = platforms ? platforms->find(platform) : nullptr;
  if (!entry) return fail("the update manifest has no release for " + std::string(platform));
  auto url = text_of(entry->find("url"));
  auto signature = text_of(entry->find("signature"));
  if (!url || !signature) return fail("invalid update manifest: release without url or signature");
  release.url = *url;
  release.signature = *signature;
  return release;
}

// Two signatures must hold: one over the data, and a global one over the first signature and the
// trusted comment. Both are checked with the same public key, after the formats and the key ids
// have been matched.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view pubkey) {
  if (sodium_init() < 0) return fail("signature check unavailable");
  auto key_file = base64_decode(pubkey, "the public key");
  if (!key_file) return fail(key_file.error());
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return fail("the public key is not a minisign key");
  auto key = base64_decode(key_lines[1], "the public key");
  // The 42 bytes are a two-byte algorithm mark, an eight-byte key id and the 32-byte Ed25519 key,
  // which is why the key is read from offset 10.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return fail("the public key is not a minisign key");

  auto sig_file = base64_decode(signature, "the signature");
  if (!sig_file) return fail(sig_file.error());
  auto sig_lines = lines_of(*sig_file);
  // The four lines are an untrusted comment, the signature, the trusted comment and the global
  // signature. The untrusted comment is never looked at.
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
    return fail("the signature is not a minisign signature");
  auto sig = base64_decode(sig_lines[1], "the signature");
  auto global = base64_decode(sig_lines[3], "the signature");
  // 74 bytes are the mark, the key id and a 64-byte signature (2 + 8 + 64); the global signature
  // is the bare 64 bytes. The sizes must be settled here because the code below reads at fixed
  // offsets.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the signature is not a minisign signature");
  // "ED" means that the signature covers the 64-byte BLAKE2b hash of the data, "Ed" that it covers
  // the data itself. The mark of the public key is "Ed" in both cases.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return fail("the signature is not a minisign signature");
  // Bytes 2 to 9 are the key id. Comparing them only gives a clearer error for a wrong key; the
  // proof is the signature check.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return fail("the update is signed with another key");

  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, public_key);
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), public_key);
  }
  if (verified != 0) return fail("the update's signature does not match");

  // The signed text is the 64 signature bytes followed directly by the comment without its label,
  // so a trusted comment taken from another signature fails here.
  std::string signed_comment(sig->substr(10, 64));
  signed_comment += sig_lines[2].substr(std::strlen("trusted comment: "));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), public_key) != 0)
    return fail("the update's signature does not match");
  return {};
}

namespace {

// One GET within `limits`, each piece of the body handed to `take`, which answers false
// to stop the transfer.
Status https_fetch(const std::string& url, const FetchLimits& limits, const std::string& ca_file,
                   const ProgressReport& progress, const std::function<bool(std::string_view)>& take) {
  if (!url.starts_with("https://")) return fail("only HTTPS is allowed: " + url);
  // State for the write callback, which is a plain C function and reaches it through a pointer. It
  // lives on this stack frame, as the error buffer does, and both must last until the transfer has
  // ended.
  struct Sink {
    const std::function<bool(std::string_view)>& take;
    uint64_t received = 0;
    uint64_t limit;
    bool over = false;
  } sink{take, 0, limits.max_bytes};
  CURL* curl = curl_easy_init();
  if (!curl) return fail("curl: cannot start");
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(limits.low_speed_time.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   long(std::chrono::duration_cast<std::chrono::milliseconds>(limits.total).count()));
  // A declared length over the limit is refused before the body comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.max_bytes));
  // Without this an HTTP error page, such as a 404, would be passed to `take` as if it were the
  // wanted body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvane-updater");
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    // Clearing the directory as well leaves the given file as the only source of authorities;
    // otherwise curl's built-in default directory could still count.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Passes the address of the caller's function, which stays valid because the transfer runs to
    // its end within this call. Curl may report repeatedly without new bytes, so equal values can
    // follow each other.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) -> int {
          (*static_cast<const ProgressReport*>(user))(
              {uint64_t(std::max<curl_off_t>(now, 0)), uint64_t(std::max<curl_off_t>(total, 0))});
          return 0;
        });
  }
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* s = static_cast<Sink*>(user);
        size_t n = size * count;
        // Counts what really arrives, for answers that declare no length. A piece that would cross
        // the limit is refused whole: with a limit of 10 and 8 received, a piece of 3 stops the
        // transfer and none of it reaches `take`.
        if (s->received + n > s->limit) {
          s->over = true;
          return 0;
        }
        s->received += n;
        // Returning fewer bytes than were offered makes curl abort with a write error.
        return s->take(std::string_view(data, n)) ? n : 0;
      });
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Tested before the general failure, because curl itself knows a stop by `over` only as a write
  // error. The shift turns bytes into MiB: 268435456 becomes 256.
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED)
    return fail("the answer of " + url + " is larger than the limit of " +
                std::to_string(limits.max_bytes >> 20) + " MiB");
  if (code != CURLE_OK)
    return fail(std::string("fetch failed: ") + (error[0] ? error : curl_easy_strerror(code)));
  return {};
}

// The file's bytes, mapped rather than read: a release may be large.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return fail(path.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(path.string() + ": " + errno_text(errno));
    MappedFile out;
    out.size_ = size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file is represented by a null address and bytes()
    // gives an empty view.
    if (out.size_ == 0) return out;
    void* at = ::mmap(nullptr, out.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED) return fail(path.string() + ": " + errno_text(errno));
    out.data_ = at;
    // The descriptor closes on return; the mapping remains without it until the destructor unmaps
    // it.
    return out;
  }
  // Empties the source, so the mapping is released exactly once. Views from bytes() stay valid
  // across a move, since the address does not change.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  std::string_view bytes() const { return {static_cast<const char*>(data_), data_ ? size_ : 0}; }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Result<std::string> https_get(const std::string& url, const FetchLimits& limits, const std::string& ca_file,
                              const ProgressReport& progress) {
  std::string body;
  auto fetched = https_fetch(url, limits, ca_file, progress, [&](std::string_view piece) {
    body.append(piece);
    return true;
  });
  // Whatever arrived before a failure is discarded; a caller gets the whole body or an error.
  if (!fetched) return fail(fetched.error());
  return body;
}

UpdateFile::~UpdateFile() {
  std::error_code ec;
  // A moved-from object has an empty path and removes nothing. This body runs before `held_` is
  // destroyed, so the file loses its name while it is still locked. A failed removal is ignored.
  if (!path_.empty()) std::filesystem::remove(path_, ec);
}

Status updates_configured(const AppConfig& config) {
  if (config.updater.endpoints.empty() || config.updater.pubkey.empty())
    return fail(
        "updates are not configured in this build (no update host or signing key); install new versions the way "
        "this copy was installed");
  return {};
}

Result<std::optional<UpdateRelease>> check_for_update(const AppConfig& config) {
  if (auto configured = updates_configured(config); !configured) return fail(configured.error());
  // Only the first endpoint is asked, even when several are configured.
  auto manifest = https_get(config.updater.endpoints.front(), manifest_fetch_limits, config.updater.ca_file);
  if (!manifest) return fail(manifest.error());
  auto release = parse_update_manifest(*manifest, update_platform_key());
  if (!release) return fail(release.error());
  // Equal and older versions both count as no update: with 1.4.0 running, a manifest naming 1.4.0
  // or 1.3.9 gives none, so this path never offers a downgrade.
  if (compare_semver(release->version, config.version) <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(*release));
}

Result<UpdateFile> download_update(const AppConfig& config, const UpdateRelease& release,
                                   const std::filesystem::path& folder, const ProgressReport& progress,
                                   const FetchLimits& limits) {
  if (auto configured = updates_configured(config); !configured) return fail(configured.error());
  std::string pattern =
      (folder / (std::string(update_download_prefix) + "XXXXXX" + std::string(update_download_suffix)))
          .string();
  // mkostemps replaces the six X characters in `pattern` itself, so the string holds the real file
  // name afterwards. It must be told the suffix length, 7 for ".tar.gz", to find them.
  Fd opened(::mkostemps(pattern.data(), int(update_download_suffix.size()), O_CLOEXEC));
  if (!opened) return fail("download: " + folder.string() + ": " + errno_text(errno));
  int fd = opened.get();
  // From here on `file` owns the name and the descriptor, so each early return below also removes
  // the partial download. `fd` is only a borrowed number, usable while `file` lives.
  UpdateFile file{pattern, std::move(opened)};
  // Held while the file lives: a start that clears away what killed downloads left knows
  // this one by its lock and leaves it. The kernel lets go of it with the process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("download: " + errno_text(errno));
  Status written;
  auto fetched =
      https_fetch(release.url, limits, config.updater.ca_file, progress, [&](std::string_view piece) {
        written = write_all(fd, piece);
        return written.has_value();
      });
  // Asked before `fetched`: a failed write also stops the transfer, and curl's message would hide
  // the actual cause, such as a full disk.
  if (!written) return fail("download: " + written.error());
  if (!fetched) return fail(fetched.error());
  // Brings out write errors that the kernel had put off, before the file is judged.
  if (::fsync(fd) != 0) return fail("download: " + errno_text(errno));
  // The signature is checked on what the file holds, not on the pieces as they came from the
  // network.
  auto mapped = MappedFile::open(file.path());
  if (!mapped) return fail("download: " + mapped.error());
  if (auto status = verify_minisign(mapped->bytes(), release.signature, config.updater.pubkey); !status)
    return fail(status.error());
  return file;
}

namespace {

// A name that `download_update` gives: the prefix, six letters or digits, the suffix.
bool is_download_name(std::string_view name) {
  constexpr size_t random = 6;
  // The exact length, 16 + 6 + 7 = 29, keeps prefix and suffix from overlapping and fixes where
  // the middle lies. The staging folders of install_update have a dot after "update" where this
  // prefix has a hyphen, so they never match.
  if (name.size() != update_download_prefix.size() + random + update_download_suffix.size() ||
      !name.starts_with(update_download_prefix) || !name.ends_with(update_download_suffix))
    return false;
  std::string_view middle = name.substr(update_download_prefix.size(), random);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes `name` in `dir` when it is a regular file of this user that no running
// download holds; a link, a folder or anything else is left as it is.
bool remove_if_abandoned(int dir, const char* name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOFOLLOW
  // makes it fail on a link. The later checks use the opened descriptor, so they concern this very
  // file.
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
    return false;
  // download_update holds its lock as long as its UpdateFile lives, so a refusal here means that
  // the file is in use.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Still the file that was opened and locked, not one put in its place meanwhile.
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(dir, name, 0) == 0;
}

}  // namespace

size_t remove_stale_downloads(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  // The listing takes a descriptor of its own; this one stays for the removals.
  auto listing = list_folder(Fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)));
  if (!listing) return 0;
  size_t removed = 0;
  // The listing is complete before the first removal, so removing entries does not disturb the
  // walk. Each removal adds 1 and each file left alone adds 0.
  for (const auto& entry : listing->entries)
    if (is_download_name(entry.name)) removed += remove_if_abandoned(dir.get(), entry.name.c_str());
  return removed;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // Once the file has been replaced the link names it with this mark.
  constexpr std::string_view deleted = " (deleted)";
  // After an update "/opt/app/korvane (deleted)" still gives "/opt/app". If the link cannot be
  // read, the path is empty and so is the result.
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  return std::filesystem::path(exe).parent_path();
}

Status check_install_folder(const std::filesystem::path& folder) {
  // Renaming over a program needs write permission on its folder, not on the program file, so only
  // the folder is tested.
  if (::access(folder.c_str(), W_OK) == 0) return {};
  return fail("cannot replace the programs in " + folder.string() +
              " (the folder is not writable by you): update korvane the way it was installed, with your "
              "package manager or by unpacking the new release there as its owner");
}

namespace {

// Removes the staging folder and whatever is left in it.
struct StagingFolder {
  // Lives through the whole of install_update, so it cleans up after success as well as failure.
  // By then the installed programs have been renamed out of it, and only the rest of the archive
  // is removed.
  std::filesystem::path path;
  ~StagingFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

Status sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(path.string() + ": " + errno_text(errno));
  int result = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  int error = errno;
  ::close(fd);
  if (result != 0) return fail(path.string() + ": " + errno_text(error));
  return {};
}

}  // namespace

Status install_update(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  if (auto writable = check_install_folder(folder); !writable) return writable;
  // Staging inside the target folder keeps both on one filesystem, which rename needs; a move from
  // a separate temporary folder could fail there.
  std::string pattern = (folder / ".korvane-update.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("install: " + folder.string() + ": " + errno_text(errno));
  StagingFolder staging{pattern};
  std::filesystem::path unpacked = staging.path / "release";
  if (::mkdir(unpacked.c_str(), 0700) != 0) return fail("install: " + errno_text(errno));
  ChildLaunch tar{
      .program = find_on_path("tar").value_or("/bin/tar"),
      .args = {"-xzf", archive.string(), "-C", unpacked.string(), "--no-same-owner", "--no-same-permissions"},
      .cwd = unpacked.string(),
      .env = Environment::current()};
  auto run = run_child(tar, std::chrono::minutes(5));
  if (!run) return fail("install: tar: " + run.error());
  if (run->timed_out || run->exit_code != 0)
    return fail("install: the release is not a readable archive: " + run->err);

  // Only regular files named like our programs, at the archive's top, are taken.
  std::vector<std::string> names;
  for (std::string_view name : release_programs) {
    struct stat st {};
    // lstat does not follow links, so a link named like a program is passed over.
    if (::lstat((unpacked / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  // The other programs are optional; one that the release lacks keeps its present file in the
  // folder.
  if (std::find(names.begin(), names.end(), "korvane") == names.end())
    return fail("install: the release holds no korvane program");
  for (const auto& name : names) {
    std::filesystem::path staged = unpacked / name;
    struct stat target {};
    // A program already there passes its permission bits on to its successor; the mask drops the
    // file type, so 0100750 becomes 0750. One that is new to the folder gets 0755.
    mode_t mode = ::stat((folder / name).c_str(), &target) == 0 ? (target.st_mode & 07777) : 0755;
    if (::chmod(staged.c_str(), mode) != 0) return fail("install: " + name + ": " + errno_text(errno));
    // The contents must reach the disk before the rename; otherwise a power loss could leave the
    // program's name on an incomplete file.
    if (auto synced = sync_path(staged, O_RDONLY); !synced) return fail("install: " + synced.error());
  }
  // Every new file is in place beside its target; now each takes its target's name.
  for (const auto& name : names) {
    // Each rename swaps its name in one step, so a start finds either the old or the new file. A
    // running program keeps the old file it was started from.
    if (::rename((unpacked / name).c_str(), (folder / name).c_str()) != 0)
      return fail("install: " + name + ": " + errno_text(errno));
  }
  // The renames are changes to the folder, so it is the folder that must be synced for them to
  // survive a power loss.
  if (auto synced = sync_path(folder, O_RDONLY | O_DIRECTORY); !synced)
    return fail("install: " + synced.error());
  return {};
}

}  // namespace korvane
