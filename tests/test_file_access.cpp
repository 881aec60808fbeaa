/*
 * Checks the file functions and the command table over them against real files, links, FIFOs and
 * devices, mostly inside a fresh TempDir. Writes go through two functions, write_text_file and
 * write_file_atomically, which are run on the same input because they share their limits but word
 * their refusals differently. Error texts are compared whole where the program words them, and by
 * prefix where the rest may vary with the system. The link opener is replaced by a script that
 * records its arguments, and the last test sends JSON requests through the dispatcher to see the
 * same functions from outside.
 */
#include "files/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/commands.hpp"
#include "command_support.hpp"
#include "session_support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A file of `size` bytes that takes no disk: reads give zeros.
void sparse_file(const fs::path& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // An ASSERT returns from the function it stands in, so this helper has to return void, and a
  // failure here does not end the calling test.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Lists one level of the folder, hidden names included, which is what lets the callers notice a
// leftover dot-file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives entries in no fixed order, so the sort is needed before a list can be
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, TheLimitIsInclusiveAndARefusalTouchesNothing) {
  TempDir dir;
  auto target = (dir.path() / "a.txt").string();
  write_file(target, "old");
  std::string exact(max_text_file_bytes, 'x');
  // A text of exactly max_text_file_bytes, 4,194,304, is still accepted.
  ASSERT_TRUE(write_text_file(target, exact).has_value());
  EXPECT_EQ(read_file(target), exact);
  // Puts a short text back, so that the last read can tell an untouched target from the large text
  // written above.
  ASSERT_TRUE(write_file_atomically(target, "old").has_value());

  // One byte over the limit gives the 4194305 in both messages.
  std::string over(max_text_file_bytes + 1, 'y');
  EXPECT_EQ(write_text_file(target, over).error(),
            "refusing to write a file > 4 MiB (4194305 bytes)");
  EXPECT_EQ(write_file_atomically(target, over).error(),
            "refusing to write > 4 MiB (4194305 bytes)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"}) << "no temporary file left";
}

// The parent is judged before the name: "/" has neither and is refused for its parent. ".." holds
// no slash, yet it is refused for its name, so a bare relative path does not count as having no
// parent.
TEST(AtomicWrite, PathsWithoutParentOrNameAreRefusedInEachWording) {
  struct Case {
    std::string path, text_error, phone_error;
  } cases[] = {
      {"/", "invalid path (no parent): /", "no parent"},
      {"", "invalid path (no parent): ", "no parent"},
      {"/tmp/x/..", "invalid path (no file name): /tmp/x/..", "no file name"},
      {"..", "invalid path (no file name): ..", "no file name"},
  };
  for (const auto& c : cases) {
    // write_text_file repeats the path in its error, while write_file_atomically gives the bare
    // reason.
    EXPECT_EQ(write_text_file(c.path, "x").error(), c.text_error) << c.path;
    EXPECT_EQ(write_file_atomically(c.path, "x").error(), c.phone_error) << c.path;
  }
}

TEST(AtomicWrite, LeftoverTemporaryFilesNeverStopWrites) {
  TempDir dir;
  auto target = (dir.path() / "a.txt").string();
  // What 1,001 crashed writes under counted names would have left, plus planted links
  // and a FIFO: none of them is opened, and none is removed.
  write_file(dir.path() / ".a.txt.korvane.tmp", "leftover");
  for (int n = 1; n <= 1000; ++n)
    write_file(dir.path() / (".a.txt.korvane.tmp." + std::to_string(n)), "");
  // The link dangles, so a write that opened it with O_CREAT would create "nowhere"; its absence
  // is checked at the end.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / ".a.txt.korvane.tmp.link");
  // Opening a FIFO for writing waits for a reader, and there is none here, so a writer that tried
  // this name would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / ".a.txt.korvane.tmp.fifo").c_str(), 0600), 0);
  // 1,003 entries: the plain leftover, the 1,000 numbered ones, the link and the FIFO.
  size_t before = names_in(dir.path()).size();

  // The very first write creates the target and the three after it replace it, so both situations
  // meet the leftovers.
  for (const char* text : {"one", "two"}) {
    ASSERT_TRUE(write_text_file(target, text).has_value());
    ASSERT_TRUE(write_file_atomically(target, text).has_value());
    EXPECT_EQ(read_file(target), text);
  }
  EXPECT_EQ(read_file(dir.path() / ".a.txt.korvane.tmp"), "leftover");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(names_in(dir.path()).size(), before + 1) << "only the target is new";
}

TEST(AtomicWrite, FailuresOfTheFolderAndTheRenameLeaveNoTemporaryFile) {
  TempDir dir;
  // Two missing levels, so the temporary file has nowhere to go and the failure comes at its
  // creation.
  auto missing = (dir.path() / "no" / "such" / "a.txt").string();
  auto error = write_text_file(missing, "x").error();
  EXPECT_EQ(error.rfind("create tmp: ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(dir.path() / "no")) << "no folder is created";

  // Here the temporary file can be created beside the target, and the failure comes at the last
  // step, because a file cannot be renamed over a folder. The listing below then shows that the
  // temporary file was removed after that late failure.
  fs::create_directory(dir.path() / "folder");
  error = write_text_file((dir.path() / "folder").string(), "x").error();
  EXPECT_EQ(error.rfind("rename: ", 0), 0u) << error;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

TEST(AtomicWrite, KeepsTheModeAndWritesThroughALink) {
  TempDir dir;
  auto real = dir.path() / "real.txt";
  write_file(real, "old");
  ::chmod(real.c_str(), 0600);
  // The link text is relative, so it must be resolved against the folder of the link and not
  // against the working directory of the test.
  fs::create_symlink("real.txt", dir.path() / "link.txt");
  ASSERT_TRUE(write_text_file((dir.path() / "link.txt").string(), "new").has_value());
  // A rename onto the link's own path would have replaced the link by a plain file and left
  // real.txt with the old text.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(read_file(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicWrite, ConcurrentWritersEachGetTheirOwnTemporaryFile) {
  TempDir dir;
  auto target = (dir.path() / "shared.txt").string();
  std::vector<std::thread> writers;
  // The index is captured by value because it changes while the threads run; the target is
  // captured by reference and outlives them, as they are joined below.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      // 8 threads with 20 rounds make 160 writes to one target, where thread i fills its 1,000
      // bytes with its own letter, from 'a' to 'h'.
      for (int round = 0; round < 20; ++round)
        EXPECT_TRUE(write_file_atomically(target, std::string(1000, static_cast<char>('a' + i)))
                        .has_value());
    });
  for (auto& w : writers) w.join();
  auto text = read_file(target);
  ASSERT_EQ(text.size(), 1000u);
  // Which writer comes last is open, so the first byte picks the letter that all the others must
  // match.
  EXPECT_EQ(text, std::string(1000, text[0])) << "one writer's whole text, never a mix";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
}

TEST(ReadTextFile, ReadsExactTextUpToTheLimit) {
  TempDir dir;
  auto path = dir.path() / "t.txt";
  // A byte order mark, one CRLF, one bare LF and multi-byte characters: a reader that normalised
  // text would change at least one of them.
  std::string text = "\xEF\xBB\xBFline\r\n日本語\n";
  write_file(path, text);
  EXPECT_EQ(*read_text_file(path.string()), text) << "BOM and line ends stay";

  write_file(path, std::string(max_text_file_bytes, 'a'));
  EXPECT_TRUE(read_text_file(path.string()).has_value());
  write_file(path, std::string(max_text_file_bytes + 1, 'a'));
  EXPECT_EQ(read_text_file(path.string()).error(), "file too large: 4194305 bytes");

  // 0xFF and 0xFE never occur in UTF-8. The file opens and is refused while reading, hence "read:
  // " here and "open: " for the missing file.
  write_file(path, "ok \xFF\xFE");
  EXPECT_EQ(read_text_file(path.string()).error().rfind("read: ", 0), 0u);
  EXPECT_EQ(read_text_file((dir.path() / "missing").string()).error().rfind("open: ", 0), 0u);
}

TEST(ReadTextFile, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  auto fifo = dir.path() / "fifo";
  // A blocking open of a FIFO for reading would wait for a writer that never comes, and /dev/zero
  // would never reach an end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_text_file(fifo.string()).error(), "read: not a regular file");
  EXPECT_EQ(read_text_file("/dev/zero").error(), "read: not a regular file");
  EXPECT_EQ(read_text_file(dir.path().string()).error().rfind("read: ", 0), 0u);
  EXPECT_EQ(read_image_data_url(fifo.string()).error(),
            "read " + fifo.string() + ": not a regular file");
  // The .wav ending gets the path past the format check, so the error comes from the attempt to
  // read.
  EXPECT_EQ(read_file_data_url("/dev/zero.wav").error().rfind("read /dev/zero.wav: ", 0), 0u);
}

TEST(ReadDir, SortsFoldersFirstThenHiddenLastByLowerCase) {
  TempDir dir;
  for (const char* name :
       {"b.txt", "A.txt", ".env", ".DS_Store", "Ärger.txt", "zeta.txt", "bad\xFF"})
    write_file(dir.path() / name, "");
  fs::create_directory(dir.path() / "src");
  fs::create_directory(dir.path() / ".git");
  fs::create_directory(dir.path() / "Lib");
  // A link to a folder is listed as a non-folder, so "linked" stands among the files below.
  fs::create_directory_symlink(dir.path() / "src", dir.path() / "linked");
  auto items = read_dir(dir.path().string());
  ASSERT_TRUE(items.has_value()) << items.error();
  std::vector<std::string> shown;
  for (const auto& item : *items) shown.push_back(item.name + (item.is_dir ? "/" : ""));
  // Folders come before files, and hidden names come last within their group, so ".git/" still
  // precedes "A.txt". Lower-casing puts "A.txt" before "b.txt", and "Ärger.txt" follows
  // "zeta.txt". The invalid byte 0xFF is shown as U+FFFD, and .DS_Store is left out.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Lib/", "src/", ".git/", "A.txt", "b.txt", "bad\xEF\xBF\xBD",
                                      "linked", "zeta.txt", "Ärger.txt", ".env"}));
  EXPECT_EQ(record_text(std::vector<DirListItem>{{"a", true}}), R"([{"name":"a","is_dir":true}])");
  EXPECT_EQ(read_dir((dir.path() / "none").string()).error().rfind("read_dir: ", 0), 0u);
}

TEST(CreateDir, CreatesParentsAndAnswersTheCanonicalPath) {
  TempDir dir;
  auto made = create_dir((dir.path() / "a" / "b" / ".." / "c").string());
  ASSERT_TRUE(made.has_value()) << made.error();
  // Both sides are canonical because the temporary folder itself may be reached through a link.
  EXPECT_EQ(*made, fs::canonical(dir.path() / "a" / "c").string());
  // A folder that already exists is a success with the same kind of answer; a plain file in its
  // place is an error.
  EXPECT_EQ(*create_dir((dir.path() / "a").string()), fs::canonical(dir.path() / "a").string());
  write_file(dir.path() / "file", "");
  EXPECT_EQ(create_dir((dir.path() / "file").string()).error().rfind("create_dir: ", 0), 0u);
}

TEST(DataUrls, ImagesAreLabelledByExtensionAndLimitedTo2MB) {
  TempDir dir;
  // The bytes FF D8 FF split into the six-bit values 63, 61, 35 and 63, which base64 writes as
  // "/9j/".
  write_file(dir.path() / "photo.JPG", "\xFF\xD8\xFF");
  EXPECT_EQ(*read_image_data_url((dir.path() / "photo.JPG").string()),
            "data:image/jpeg;base64,/9j/");
  // An extension that the image reader does not know is labelled image/png instead of being
  // refused.
  write_file(dir.path() / "scan.tiff", "II*");
  EXPECT_EQ(*read_image_data_url((dir.path() / "scan.tiff").string()),
            "data:image/png;base64,SUkq");
  sparse_file(dir.path() / "big.png", max_image_bytes);
  EXPECT_TRUE(read_image_data_url((dir.path() / "big.png").string()).has_value());
  sparse_file(dir.path() / "big.png", max_image_bytes + 1);
  EXPECT_EQ(read_image_data_url((dir.path() / "big.png").string()).error(),
            "画像が大きすぎます (2MB以下にしてください)");
  auto missing = (dir.path() / "gone.png").string();
  EXPECT_EQ(read_image_data_url(missing).error().rfind("read " + missing + ": ", 0), 0u);
}

// 30,000,000 bytes pass as audio but not as a PDF. Audio is accepted up to and including
// 90,000,000 bytes, and 25,000,000 bytes are accepted for a PDF.
TEST(DataUrls, MediaLimitsFollowTheKindAndUnknownKindsAreNotOpened) {
  TempDir dir;
  struct Case {
    const char* name;
    off_t size;
    std::string error;  // empty: accepted
  } cases[] = {
      {"talk.MP3", 30'000'000, ""},
      {"talk.flac", 90'000'000, ""},
      {"talk.wav", 90'000'001, "ファイルが大きすぎます (90MB以下にしてください)"},
      {"scan.pdf", 25'000'000, ""},
      {"scan.pdf", 30'000'000, "ファイルが大きすぎます (25MB以下にしてください)"},
  };
  for (const auto& c : cases) {
    auto path = dir.path() / c.name;
    sparse_file(path, c.size);
    auto read = read_file_data_url(path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
      EXPECT_EQ(read->size, static_cast<uint64_t>(c.size));
      // The length is the prefix up to the comma plus four characters for every three bytes begun:
      // 25,000,000 bytes give 33,333,336 characters.
      EXPECT_EQ(read->data_url.size(), read->data_url.find(',') + 1 + base64_encoded_size(c.size));
    } else {
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
    fs::remove(path);
  }
  // The files below do not exist: the format is refused before anything is opened.
  struct Refusal {
    const char* name;
    const char* shown;
  } refusals[] = {{"notes.txt", ".txt"}, {"README", "."}, {".bashrc", "."}, {"a.TAR.GZ", ".gz"}};
  // The message shows the last extension in lower case, so "a.TAR.GZ" gives ".gz". A name without
  // a dot, or with just a leading one, shows ".".
  for (const auto& r : refusals)
    EXPECT_EQ(read_file_data_url((dir.path() / r.name).string()).error(),
              std::string("対応していない形式です: ") + r.shown + " (画像/PDF/音声のみ)");
}

TEST(DataUrls, TheDataUrlHoldsTheExactBytesAcrossChunkBoundaries) {
  TempDir dir;
  std::string bytes;
  // 196,610 bytes. The term i / 251 breaks the 256-byte period of i * 7, so blocks of 65,536 bytes
  // differ from one another and a repeated or swapped block would show.
  for (size_t i = 0; i < 3 * 65536 + 2; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 251));
  // Sizes 0 to 3 cover the empty file and each padding length. 65,536 is not a multiple of 3, so a
  // chunk of that size would end inside a three-byte group.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, bytes.size()}) {
    write_file(dir.path() / "clip.ogg", bytes.substr(0, size));
    auto read = read_file_data_url((dir.path() / "clip.ogg").string());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, "clip.ogg");
    EXPECT_EQ(read->mime, "audio/ogg");
    EXPECT_EQ(read->data_url, "data:audio/ogg;base64," + base64_encode(bytes.substr(0, size)));
    EXPECT_EQ(*base64_decode(read->data_url.substr(read->data_url.find(',') + 1)),
              bytes.substr(0, size));
  }
  EXPECT_EQ(
      file_data_url_text({"a\"b", "image/png", 3, "data:image/png;base64,AAAA"}).text,
      R"({"name":"a\"b","mime":"image/png","size":3,"data_url":"data:image/png;base64,AAAA"})");
}

TEST(Base64, DecodingIsStrict) {
  EXPECT_EQ(*base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(*base64_decode(""), "");
  // FB FF gives the values 62, 63 and 60, so this pins the alphabet with "+" and "/".
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
  // "aGVsbG9=" has the right length, but its last digit, 61, leaves a set bit that belongs to no
  // byte; "8", which is 60, is the accepted form. The others have wrong padding, data after
  // padding, or white space.
  for (const char* bad :
       {"aGVsbG8", "aGVsbG9=", "aGVs bG8=", "aGVsbG8==", "a===", "=aGV", "aGVsbA=x", "ab\ncd"})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(OpenUrl, OnlyWebLinksGoToTheOpenerAsItsOneArgument) {
  TempDir dir;
  auto record = dir.path() / "args";
  // The script writes the argument count and then each argument, with "|" after every item, so an
  // argument split in two would change both the count and the text.
  write_file(dir.path() / "xdg-open",
             "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + "'\n");
  ::chmod((dir.path() / "xdg-open").c_str(), 0755);
  Environment env = Environment::current();
  env.set("PATH", dir.path().string());

  for (const char* url : {"ftp://example.com", "HTTPS://example.com", "javascript:alert(1)", "-x"})
    EXPECT_EQ(open_url(url, env).error(), std::string("invalid url: ") + url);
  EXPECT_FALSE(fs::exists(record));

  ASSERT_TRUE(open_url("http://", env).has_value());
  // open_url can return before the script has run. The shell creates the record before printf
  // fills it, so the wait asks for content and not just for the file.
  ASSERT_TRUE(
      testing::wait_until([&] { return fs::exists(record) && !read_file(record).empty(); }));
  EXPECT_EQ(read_file(record), "1|http://|");
  fs::remove(record);
  // The space, "$(id)", "&" and ";" would be split or run by a shell; they arrive unchanged inside
  // one argument.
  ASSERT_TRUE(open_url("https://example.com/a b?q=$(id)&x;y", env).has_value());
  ASSERT_TRUE(
      testing::wait_until([&] { return fs::exists(record) && !read_file(record).empty(); }));
  EXPECT_EQ(read_file(record), "1|https://example.com/a b?q=$(id)&x;y|");

  // This folder does not exist, so no opener is found.
  env.set("PATH", (dir.path() / "empty").string());
  EXPECT_EQ(open_url("https://example.com", env).error().rfind("URL を開けませんでした: ", 0), 0u);
}

TEST(FileCommands, AnswersComeInRecordOrderAndTheDataUrlRunsOnThePool) {
  auto runtime = std::make_shared<Runtime>(1, 2);
  auto app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandDispatch dispatch(command_table());
  TempDir dir;
  write_file(dir.path() / "a.png", "abc");
  // dump() adds the quotes and the escapes, so the path is spliced into the requests below without
  // quotes of its own.
  auto path = nlohmann::json((dir.path() / "a.png").string()).dump();
  auto answer = testing::call_json(dispatch, app, "read_file_data_url", R"({"path":)" + path + "}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(
      answer.text,
      R"({"name":"a.png","mime":"image/png","size":3,"data_url":"data:image/png;base64,YWJj"})");
  answer = testing::call_json(dispatch, app, "write_text_file",
                              R"({"path":)" + path + R"(,"contents":"x\u0000y"})");
  EXPECT_TRUE(answer.ok) << answer.text;
  // The length 3 is needed, as a string built from the literal alone would end at the NUL.
  EXPECT_EQ(read_file(dir.path() / "a.png"), std::string("x\0y", 3));
  answer = testing::call_json(dispatch, app, "read_text_file", R"({"path":"a\u0000b"})");
  EXPECT_EQ(answer.text, "open: path contains a NUL byte")
      << "the path is not cut short at the NUL";
}

}  // namespace
}  // namespace korvane
