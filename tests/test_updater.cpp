/*
 * Exercises the updater from signature check to installed program, using real minisign-style
 * signatures, real tar archives and a real TLS server on loopback. Signer makes the keys and
 * signatures, InstallFolder stands for the folder of installed programs, and LoopbackHttps serves
 * manifests and archives or misbehaves on purpose. A full run checks for an update, downloads it
 * into the install folder, verifies it and installs from that file, which has to be gone
 * afterwards. The refusal tests also look at what is left in the folder, since a failed update
 * must leave the old programs as they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support.hpp"
#include "window/updater.hpp"

namespace korvane {
namespace {

// Encodes in the standard alphabet with padding. sodium counts the closing NUL in the encoded
// length, so the buffer is one longer than the text: 3 bytes give 5, and the resize below cuts
// that to 4 characters.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair and signatures made the way minisign makes them.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Eight arbitrary bytes, not derived from the key, so a test can give two different keys the
  // same id.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The key is "Ed", the 8 byte id and the 32 byte public key, 42 bytes in all. It is encoded once
  // as the second line of the key file, and then the whole file is encoded again, as the updater's
  // setting holds it.
  std::string pubkey() const {
    std::string key = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key\n" + b64(key) + "\n");
  }
  // Signs the 64 byte BLAKE2b digest of the data, not the data itself, which the tag "ED" marks in
  // contrast to the "Ed" of the key. The finished four-line file is Base64 encoded once more as a
  // whole.
  std::string sign(const std::string& data, const std::string& comment = "timestamp:1") const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first one followed by the comment, so neither the comment
    // nor the signature can be swapped alone. The comment goes in without its "trusted comment: "
    // prefix.
    std::string global_input = sig_text + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    std::string file = "untrusted comment: signature\n" + b64("ED" + key_id + sig_text) +
                       "\ntrusted comment: " + comment + "\n" +
                       b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return b64(file);
  }
};

TEST(Updater, ASignatureOfTheConfiguredKeyIsAcceptedAndEveryOtherRefused) {
  Signer signer, stranger;
  std::string release = "the new program";
  std::string signature = signer.sign(release);
  EXPECT_TRUE(verify_minisign(release, signature, signer.pubkey()).has_value());
  EXPECT_EQ(verify_minisign(release + "!", signature, signer.pubkey()).error(),
            "the update's signature does not match");
  // With the same id but another key, the id check passes and the refusal has to come from the
  // signature itself. With a different id, below, the mismatch is reported as another key.
  stranger.key_id = signer.key_id;
  EXPECT_EQ(verify_minisign(release, stranger.sign(release), signer.pubkey()).error(),
            "the update's signature does not match");
  stranger.key_id = "\x09\x09\x09\x09\x09\x09\x09\x09";
  EXPECT_EQ(verify_minisign(release, stranger.sign(release), signer.pubkey()).error(),
            "the update is signed with another key");
  EXPECT_FALSE(verify_minisign(release, "%%%", signer.pubkey()).has_value());
  EXPECT_FALSE(verify_minisign(release, signature, "").has_value());
}

TEST(Updater, AChangedTrustedCommentIsRefused) {
  Signer signer;
  // Both files sign the same data with the same key, and Ed25519 signatures are deterministic, so
  // they differ only in the comment and in the global signature over it.
  std::string file_b64 = signer.sign("data", "timestamp:1");
  std::string forged = signer.sign("data", "timestamp:2");
  // Keep the forged comment line but the first file's global signature.
  auto decode = [](const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    // The buffer was sized by the encoded text, which is longer than what it decodes to.
    out.resize(len);
    return out;
  };
  std::string original = decode(file_b64), other = decode(forged);
  // The search begins with a newline because "untrusted comment: " on the first line contains the
  // same words. Adding 1 then steps over that newline to the start of the line.
  size_t comment = original.find("\ntrusted comment: ") + 1;
  size_t comment_end = original.find('\n', comment);
  std::string mixed = original.substr(0, comment) + "trusted comment: timestamp:2" +
                      original.substr(comment_end);
  EXPECT_EQ(verify_minisign("data", b64(mixed), signer.pubkey()).error(),
            "the update's signature does not match");
  // The counterpart to the refusal above: the second file, left whole, passes, so it is the mixing
  // that was refused and not the comment's text.
  EXPECT_TRUE(verify_minisign("data", b64(other), signer.pubkey()).has_value());
}

TEST(Updater, ManifestAndCheckWithoutEndpoint) {
  std::string manifest = R"({"version":"v0.41.0","notes":"n","pub_date":"2026-01-01",
    "platforms":{"linux-x86_64":{"url":"https://u.example/k","signature":"c2ln"}}})";
  auto release = parse_update_manifest(manifest, "linux-x86_64");
  ASSERT_TRUE(release.has_value()) << release.error();
  // The manifest says "v0.41.0"; the leading v is dropped.
  EXPECT_EQ(release->version, "0.41.0");
  EXPECT_EQ(release->url, "https://u.example/k");
  EXPECT_EQ(parse_update_manifest(manifest, "linux-aarch64").error(),
            "the update manifest has no release for linux-aarch64");
  EXPECT_FALSE(parse_update_manifest("{", "linux-x86_64").has_value());

  AppConfig config;
  EXPECT_THAT(check_for_update(config).error(), ::testing::HasSubstr("updates are not configured in this build"));
  // An endpoint alone is not enough: with the rest of the settings left at their defaults, the
  // check still answers that updates are not configured.
  config.updater.endpoints = {"https://127.0.0.1:1/latest.json"};
  EXPECT_THAT(check_for_update(config).error(), ::testing::HasSubstr("updates are not configured"));
  EXPECT_EQ(https_get("http://127.0.0.1:1/latest.json", manifest_fetch_limits).error(),
            "only HTTPS is allowed: http://127.0.0.1:1/latest.json");
}

// A folder of the test's own with the programs of an installed korvane.
struct InstallFolder {
  std::filesystem::path path;
  InstallFolder() {
    // mkdtemp replaces the six X in place, which is why the pattern is a writable string and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-install-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    write("korvane", "old korvane");
    write("korvane-mcp", "old mcp");
    // 0750 differs from the 0755 a newly added program gets, so a test can tell a kept mode from a
    // default one.
    std::filesystem::permissions(path / "korvane", std::filesystem::perms(0750));
  }
  ~InstallFolder() {
    // A test may have taken the write permission away, and without it the entries in the folder
    // could not be deleted.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(path);
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
  // Gives an empty string when the file does not exist, as the stream then has nothing to read.
  std::string read(const std::string& name) const {
    std::ifstream in(path / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// A release archive made with tar from the given files.
std::string release_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Used here only as a scratch folder that removes itself; its two sample programs are deleted
  // first. The archive's bytes are read before the folder goes away on return.
  InstallFolder source;
  std::filesystem::remove(source.path / "korvane");
  std::filesystem::remove(source.path / "korvane-mcp");
  std::vector<std::string> command = {"tar", "-czf", (source.path / "r.tar.gz").string(), "-C", source.path.string()};
  for (const auto& [name, text] : files) {
    // Names may contain folders, such as "sub/korvane", and an ofstream does not create them.
    std::filesystem::create_directories((source.path / name).parent_path());
    source.write(name, text);
    command.push_back(name);
  }
  std::string line;
  // Each part is put in single quotes for the shell, so the names passed in must not contain one.
  for (const auto& part : command) line += "'" + part + "' ";
  EXPECT_EQ(std::system(line.c_str()), 0);
  return source.read("r.tar.gz");
}

// Installs a release given as bytes, from a file as a download leaves it.
Status install_bytes(const std::string& bytes, const std::filesystem::path& folder) {
  // The archive lies outside the install folder, so the entries that the tests count there are
  // only those the installation left.
  testing::TempDir dir;
  testing::write_file(dir.path() / "release.tar.gz", bytes);
  return install_update(dir.path() / "release.tar.gz", folder);
}

TEST(Updater, InstallReplacesTheProgramsOfTheReleaseAndKeepsTheirModes) {
  InstallFolder folder;
  // One release covers the separate cases: korvane exists and is replaced, vistrel is new and is
  // added, and notes.txt is no program and is ignored. korvane-mcp is not in the release and
  // stays, so three entries remain.
  std::string release = release_of({{"korvane", "new korvane"}, {"vistrel", "new vistrel"}, {"notes.txt", "x"}});
  ASSERT_TRUE(install_bytes(release, folder.path).has_value());
  EXPECT_EQ(folder.read("korvane"), "new korvane");
  EXPECT_EQ(folder.read("vistrel"), "new vistrel");
  EXPECT_EQ(folder.read("korvane-mcp"), "old mcp");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "notes.txt"));
  EXPECT_EQ(std::filesystem::status(folder.path / "korvane").permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(folder.path / "vistrel").permissions(), std::filesystem::perms(0755));
  // Nothing of the staging is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 3);
}

TEST(Updater, ABrokenReleaseChangesNothing) {
  InstallFolder folder;
  // The second archive has a known program but not the main one, and the third has korvane only in
  // a subfolder, which does not count as holding it. All the cases run against the same folder, so
  // the checks after the loop cover them together.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"not an archive", "the release is not a readable archive"},
      {release_of({{"vistrel", "v"}}), "the release holds no korvane program"},
      {release_of({{"sub/korvane", "nested"}}), "the release holds no korvane program"},
  };
  for (const auto& c : cases) {
    auto status = install_bytes(c.bytes, folder.path);
    ASSERT_FALSE(status.has_value()) << c.error;
    EXPECT_THAT(status.error(), ::testing::HasSubstr(c.error));
  }
  EXPECT_EQ(folder.read("korvane"), "old korvane");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 2);
}

TEST(Updater, AFolderTheUserCannotWriteSaysHowToUpdate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  InstallFolder folder;
  // Without write permission on the folder no file can be created in it or renamed into it, though
  // its programs can still be read.
  std::filesystem::permissions(folder.path, std::filesystem::perms(0555));
  auto status = install_bytes(release_of({{"korvane", "new"}}), folder.path);
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error(), ::testing::HasSubstr("update korvane the way it was installed"));
  EXPECT_EQ(folder.read("korvane"), "old korvane");
}

// A TLS server on a loopback port, with a certificate made for the test by openssl. Each
// connection gets one answer, chosen by the request's path; `send` fails once the client
// has gone, and every answer ends when the server is stopped.
class LoopbackHttps {
 public:
  using Send = std::function<bool(std::string_view)>;
  using Answer = std::function<void(const std::string& path, const Send& send, const std::atomic<bool>& stop)>;

  explicit LoopbackHttps(Answer answer) : answer_(std::move(answer)) {
    // A client that gives up closes its socket while an answer is still being written, and the
    // default action of SIGPIPE would end the whole test process. The setting holds for the
    // process, not just this server.
    std::signal(SIGPIPE, SIG_IGN);
    // The certificate is self-signed, so the same file serves as the CA file that the client is
    // given. It needs the IP address as a subject alternative name, because the URLs name the host
    // as 127.0.0.1.
    ChildLaunch openssl{.program = *find_on_path("openssl"),
                        .args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                 "-keyout", (dir_.path() / "key.pem").string(), "-out", ca_file(), "-days", "1",
                                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                        .env = Environment::current()};
    auto made = run_child(openssl, std::chrono::seconds(30));
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(context_, ca_file().c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, (dir_.path() / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the initializer, so bind takes a free one, and getsockname below reads
    // back which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, since serve uses the context and the listening socket from its first step.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ ends a running answer, the shutdown wakes a thread blocked in
  // accept4, and only after the join are the socket closed and the context freed, when the thread
  // can no longer use them.
  ~LoopbackHttps() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }

  // An answer of `body` whole, or of a head alone that promises `length` bytes (none: the
  // body runs until the connection closes).
  static bool head(const Send& send, std::optional<uint64_t> length) {
    std::string text = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // Without a length the client can learn the end of the body only from the close of the
    // connection, and cannot tell the size in advance.
    if (length) text += "Content-Length: " + std::to_string(*length) + "\r\n";
    return send(text + "\r\n");
  }
  static void whole(const Send& send, const std::string& body) {
    if (head(send, body.size())) send(body);
  }

 private:
  // Connections are served one after another on this thread. An answer that goes on holds up the
  // next client until its own client leaves or the server stops.
  void serve() {
    while (!stop_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      // Shutting down the listener in the destructor also ends up here, which is how a waiting
      // thread leaves the loop.
      if (client < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      std::string request;
      char buffer[4096];
      if (SSL_accept(ssl) == 1) {
        // Reads up to the blank line that ends the request's head; 64 KiB without one ends the
        // reading too.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
          int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, size_t(n));
        }
      }
      // For "GET /r HTTP/1.1" start is 4 and end is 6, which gives "/r". With no space at all,
      // find returns npos and adding 1 wraps to 0, so the check on start skips the answer, as it
      // does after a failed handshake.
      size_t start = request.find(' ') + 1, end = request.find(' ', start);
      if (start > 0 && end != std::string::npos) {
        answer_(request.substr(start, end - start), [&](std::string_view bytes) {
          // Sending nothing counts as success without calling SSL_write, whose result for zero
          // bytes would look like a failure.
          return bytes.empty() || SSL_write(ssl, bytes.data(), int(bytes.size())) > 0;
        }, stop_);
      }
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(client);
    }
  }

  Answer answer_;
  testing::TempDir dir_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Set by the destructor's thread and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Matches the bare prefix, so it counts leftovers of either form, whatever follows
// ".korvane-update".
size_t leftovers(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(".korvane-update");
  return count;
}

// The release comes through a real TLS server on loopback: written to a file beside the
// programs, checked from that file, installed from it, and the file removed after.
TEST(Updater, AReleaseIsStreamedToAFileBesideTheProgramsAndVerifiedFromIt) {
  Signer signer;
  std::string release = release_of({{"korvane", "new korvane"}});
  // Any path but the manifest's gets the archive. The manifest's own url and signature are
  // placeholders, since the downloads below build their UpdateRelease by hand.
  LoopbackHttps server([&](const std::string& path, const LoopbackHttps::Send& send, const std::atomic<bool>&) {
    if (path == "/latest.json")
      LoopbackHttps::whole(send, R"({"version":"9.0.0","platforms":{")" + update_platform_key() + R"(":{"url":"/r","signature":"s"}}})");
    else
      LoopbackHttps::whole(send, release);
  });
  AppConfig config;
  config.version = "1.0.0";
  config.updater.endpoints = {server.url("/latest.json")};
  config.updater.pubkey = signer.pubkey();
  config.updater.ca_file = server.ca_file();
  auto offered = check_for_update(config);
  // Two levels are tested: whether the check succeeded, and whether it found an update. 9.0.0
  // against the configured 1.0.0 must give one.
  ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error());
  EXPECT_EQ((*offered)->version, "9.0.0");

  InstallFolder folder;
  // The server sends the genuine archive in full, but the signature is for other bytes, so the
  // refusal comes after the transfer and the written file has to be removed again.
  UpdateRelease wrong{.url = server.url("/release"), .signature = signer.sign("other bytes")};
  EXPECT_EQ(download_update(config, wrong, folder.path).error(), "the update's signature does not match");
  EXPECT_EQ(leftovers(folder.path), 0u);

  uint64_t heard = 0;
  UpdateRelease right{.url = server.url("/release"), .signature = signer.sign(release)};
  {
    // The inner scope ends the life of the returned file object after the installation, and the
    // count of leftovers below expects its file to be gone by then. The last progress report must
    // equal the archive's size.
    auto file = download_update(config, right, folder.path, [&](const UpdateProgress& p) { heard = p.downloaded; });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path().parent_path(), folder.path);
    EXPECT_EQ(heard, release.size());
    ASSERT_TRUE(install_update(file->path(), folder.path));
  }
  EXPECT_EQ(folder.read("korvane"), "new korvane");
  EXPECT_EQ(leftovers(folder.path), 0u);
}

// A server that sends more than the limit (declared or not), one that trickles and one
// that never ends: each is given up within its bounds with a clear error, and nothing is
// left beside the programs.
TEST(Updater, ADownloadBeyondItsBoundsIsRefusedWithAClearError) {
  LoopbackHttps server([](const std::string& path, const LoopbackHttps::Send& send, const std::atomic<bool>& stop) {
    std::string piece(16384, 'x');
    if (path == "/declared") {
      // Promises 300 MiB and sends no body, so the refusal can rest on the declared length alone.
      LoopbackHttps::head(send, uint64_t(300) << 20);
    } else if (path == "/huge") {
      // No length is declared, so the limit has to be noticed while reading. Up to 1024 pieces of
      // 16 KiB make 16 MiB, and the 65th piece already passes 1 MiB.
      if (LoopbackHttps::head(send, std::nullopt))
        for (int i = 0; i < 1024 && !stop && send(piece); ++i) {}
    } else if (path == "/trickle") {
      // One byte every 300 ms is about 3 bytes a second, far below the 100 that this case demands.
      if (LoopbackHttps::head(send, 1000))
        while (!stop && send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (path == "/endless") {
      // 2048 bytes every 50 ms is about 40 KB a second, fast enough for the speed limit and far
      // from 1 GiB within the case's 2 seconds, so only the limit on the total time can end it.
      if (LoopbackHttps::head(send, std::nullopt))
        while (!stop && send(piece.substr(0, 2048))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Signer signer;
  AppConfig config;
  config.updater.endpoints = {server.url("/latest.json")};
  config.updater.pubkey = signer.pubkey();
  config.updater.ca_file = server.ca_file();
  using std::chrono::seconds;
  struct Case {
    std::string path;
    FetchLimits limits;
    std::string error;
  } cases[] = {
      {"/declared", {1 << 20, seconds(30), 1, seconds(60)}, "is larger than the limit of 1 MiB"},
      {"/huge", {1 << 20, seconds(30), 1, seconds(60)}, "is larger than the limit of 1 MiB"},
      {"/trickle", {1 << 20, seconds(1), 100, seconds(60)}, "fetch failed: Operation too slow"},
      {"/endless", {uint64_t(1) << 30, seconds(1), 100, seconds(2)}, "fetch failed: Operation timed out"},
  };
  InstallFolder folder;
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    UpdateRelease release{.url = server.url(c.path), .signature = signer.sign("")};
    auto file = download_update(config, release, folder.path, {}, c.limits);
    ASSERT_FALSE(file) << c.path;
    EXPECT_THAT(file.error(), ::testing::HasSubstr(c.error)) << c.path;
    // Well under the 30 and 60 second limits in the table, so a case ended by the wrong, slower
    // limit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(15)) << c.path;
    EXPECT_EQ(leftovers(folder.path), 0u) << c.path;
  }
  // The check reads its manifest within the same kind of bounds.
  auto manifest = https_get(server.url("/trickle"), {1 << 20, seconds(1), 100, seconds(60)}, server.ca_file());
  ASSERT_FALSE(manifest);
  EXPECT_THAT(manifest.error(), ::testing::HasSubstr("Operation too slow"));
}

// A download killed midway leaves its file beside the programs; the next start removes
// it, and only it: a download still running (of another korvane) keeps its file, and a
// link, a folder or another name is left as it is.
TEST(Updater, WhatAKilledDownloadLeftIsRemovedAtTheNextStart) {
  Signer signer;
  std::string release = release_of({{"korvane", "new korvane"}});
  std::atomic<bool> finish{false};
  LoopbackHttps server([&](const std::string&, const LoopbackHttps::Send& send, const std::atomic<bool>& stop) {
    // Sends the full length and the first 10 bytes, then holds the rest back until the test sets
    // finish. Watching stop as well lets the server's destructor end the wait.
    if (!LoopbackHttps::head(send, release.size()) || !send(release.substr(0, 10))) return;
    while (!finish && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    send(release.substr(10));
  });
  AppConfig config;
  config.updater.endpoints = {server.url("/latest.json")};
  config.updater.pubkey = signer.pubkey();
  config.updater.ca_file = server.ca_file();
  InstallFolder folder;
  testing::TempDir outside;
  testing::write_file(outside.path() / "target", "not ours");

  const std::string killed = ".korvane-update-Ab12Cd.tar.gz";
  folder.write(killed, std::string(1 << 20, 'x'));
  // Each name misses the pattern of a download in one way or more: a further ending, four
  // characters in the middle instead of six, no leading dot, or a dot in place of the hyphen and
  // no ending.
  const std::vector<std::string> kept = {".korvane-update-Ab12Cd.tar.gz.bak", ".korvane-update-Ab12.tar.gz",
                                         "korvane-update-Ab12Cd.tar.gz", ".korvane-update.Ab12Cd"};
  for (const auto& name : kept) folder.write(name, "other");
  // The link and the folder carry names of the right form, so only their type can spare them. The
  // target's content is read again later to show that the link was not followed.
  std::filesystem::create_symlink(outside.path() / "target", folder.path / ".korvane-update-Link01.tar.gz");
  std::filesystem::create_directory(folder.path / ".korvane-update-Dir001.tar.gz");

  // Filled in by the download thread and read only after the join, so it needs no lock.
  std::optional<Result<UpdateFile>> running;
  std::thread download([&] {
    running.emplace(download_update(config, {.url = server.url("/r"), .signature = signer.sign(release)},
                                    folder.path));
  });
  auto started = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      auto name = entry.path().filename().string();
      if (name != killed && name.starts_with(".korvane-update-") && name.ends_with(".tar.gz") &&
          entry.is_regular_file() && entry.file_size() > 0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(testing::wait_until(started));

  // Exactly one removal is expected, the file of the killed download.
  EXPECT_EQ(remove_stale_downloads(folder.path), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder.path / killed));
  for (const auto& name : kept) EXPECT_EQ(folder.read(name), "other") << name;
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path / ".korvane-update-Link01.tar.gz"));
  EXPECT_EQ(testing::read_file(outside.path() / "target"), "not ours");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / ".korvane-update-Dir001.tar.gz"));
  EXPECT_EQ(folder.read("korvane"), "old korvane");

  // Has to come before the join: the download waits for the bytes the server is holding back, and
  // joining first would wait on it in vain.
  finish = true;
  download.join();
  ASSERT_TRUE(running && *running) << (running ? running->error() : "no answer");
  EXPECT_TRUE(install_update((*running)->path(), folder.path));
  EXPECT_EQ(folder.read("korvane"), "new korvane");
}

}  // namespace
}  // namespace korvane
