#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "window/updater.hpp"

namespace korvane {
namespace {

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
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string pubkey() const {
    std::string key = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return b64("untrusted comment: minisign public key\n" + b64(key) + "\n");
  }
  std::string sign(const std::string& data, const std::string& comment = "timestamp:1") const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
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
  std::string file_b64 = signer.sign("data", "timestamp:1");
  std::string forged = signer.sign("data", "timestamp:2");
  // Keep the forged comment line but the first file's global signature.
  auto decode = [](const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
  };
  std::string original = decode(file_b64), other = decode(forged);
  size_t comment = original.find("\ntrusted comment: ") + 1;
  size_t comment_end = original.find('\n', comment);
  std::string mixed = original.substr(0, comment) + "trusted comment: timestamp:2" +
                      original.substr(comment_end);
  EXPECT_EQ(verify_minisign("data", b64(mixed), signer.pubkey()).error(),
            "the update's signature does not match");
  EXPECT_TRUE(verify_minisign("data", b64(other), signer.pubkey()).has_value());
}

TEST(Updater, ManifestAndCheckWithoutEndpoint) {
  std::string manifest = R"({"version":"v0.41.0","notes":"n","pub_date":"2026-01-01",
    "platforms":{"linux-x86_64":{"url":"https://u.example/k","signature":"c2ln"}}})";
  auto release = parse_update_manifest(manifest, "linux-x86_64");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "0.41.0");
  EXPECT_EQ(release->url, "https://u.example/k");
  EXPECT_EQ(parse_update_manifest(manifest, "linux-aarch64").error(),
            "the update manifest has no release for linux-aarch64");
  EXPECT_FALSE(parse_update_manifest("{", "linux-x86_64").has_value());

  AppConfig config;
  EXPECT_THAT(check_for_update(config).error(), testing::HasSubstr("updates are not configured in this build"));
  config.updater.endpoints = {"https://127.0.0.1:1/latest.json"};
  EXPECT_THAT(check_for_update(config).error(), testing::HasSubstr("updates are not configured"));
  EXPECT_EQ(https_get("http://127.0.0.1:1/latest.json", 100).error(),
            "only HTTPS is allowed: http://127.0.0.1:1/latest.json");
}

// A folder of the test's own with the programs of an installed korvane.
struct InstallFolder {
  std::filesystem::path path;
  InstallFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-install-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    write("korvane", "old korvane");
    write("korvane-mcp", "old mcp");
    std::filesystem::permissions(path / "korvane", std::filesystem::perms(0750));
  }
  ~InstallFolder() {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(path);
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// A release archive made with tar from the given files.
std::string release_of(const std::vector<std::pair<std::string, std::string>>& files) {
  InstallFolder source;
  std::filesystem::remove(source.path / "korvane");
  std::filesystem::remove(source.path / "korvane-mcp");
  std::vector<std::string> command = {"tar", "-czf", (source.path / "r.tar.gz").string(), "-C", source.path.string()};
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories((source.path / name).parent_path());
    source.write(name, text);
    command.push_back(name);
  }
  std::string line;
  for (const auto& part : command) line += "'" + part + "' ";
  EXPECT_EQ(std::system(line.c_str()), 0);
  return source.read("r.tar.gz");
}

TEST(Updater, InstallReplacesTheProgramsOfTheReleaseAndKeepsTheirModes) {
  InstallFolder folder;
  std::string release = release_of({{"korvane", "new korvane"}, {"vistrel", "new vistrel"}, {"notes.txt", "x"}});
  ASSERT_TRUE(install_update(release, folder.path).has_value());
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
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"not an archive", "the release is not a readable archive"},
      {release_of({{"vistrel", "v"}}), "the release holds no korvane program"},
      {release_of({{"sub/korvane", "nested"}}), "the release holds no korvane program"},
  };
  for (const auto& c : cases) {
    auto status = install_update(c.bytes, folder.path);
    ASSERT_FALSE(status.has_value()) << c.error;
    EXPECT_THAT(status.error(), testing::HasSubstr(c.error));
  }
  EXPECT_EQ(folder.read("korvane"), "old korvane");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 2);
}

TEST(Updater, AFolderTheUserCannotWriteSaysHowToUpdate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  InstallFolder folder;
  std::filesystem::permissions(folder.path, std::filesystem::perms(0555));
  auto status = install_update(release_of({{"korvane", "new"}}), folder.path);
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error(), testing::HasSubstr("update korvane the way it was installed"));
  EXPECT_EQ(folder.read("korvane"), "old korvane");
}

}  // namespace
}  // namespace korvane
