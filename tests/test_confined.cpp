/*
 * Exercises opening files by path when the path, or what lies at it, may be hostile. The first
 * test resolves relative paths under a root folder and expects any route out of it, or through a
 * symbolic link, to fail with a specific errno. The second opens by full path, where the caller
 * chooses whether a link at the final name is followed and reads carry a size limit. Both build
 * their fixtures in a temporary folder and also inspect the descriptor that a successful open
 * returns.
 */
#include "platform/confined.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(OpenFileBeneath, StaysInsideTheFolder) {
  testing::TempDir dir;
  fs::path root = dir.path() / "root";
  fs::create_directories(root / "sub");
  testing::write_file(root / "sub" / "note.md", "inside");
  testing::write_file(dir.path() / "secret.md", "outside");
  fs::create_symlink(dir.path() / "secret.md", root / "out-link.md");
  fs::create_symlink("sub/note.md", root / "in-link.md");
  // An absolute link in the middle of a path: sub/up/secret.md names a real file outside the root,
  // so ENOENT cannot mask a missed link.
  fs::create_symlink(dir.path(), root / "sub" / "up");
  ASSERT_EQ(::mkfifo((root / "fifo.md").c_str(), 0600), 0);

  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {"sub/note.md", 0},
      {"sub/../sub/note.md", 0},
      {"../secret.md", EXDEV},
      {"sub/../../secret.md", EXDEV},
      {(dir.path() / "secret.md").string(), EXDEV},
      {"out-link.md", ELOOP},
      {"in-link.md", ELOOP},  // no link at all, even one that stays inside
      {"sub/up/secret.md", ELOOP},
      {"missing.md", ENOENT},
      {"sub", EISDIR},
      {"fifo.md", EINVAL},  // refused without waiting for a writer
      {std::string("sub/note.md\0x", 13), EINVAL},
  };
  // The NUL case passes its length, 13, explicitly: 11 characters, the NUL and the x. Built from a
  // plain literal it would stop at the NUL and open sub/note.md successfully.
  for (const auto& c : cases) {
    auto opened = open_file_beneath(root, c.path, O_RDONLY);
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(static_cast<bool>(opened.fd), c.error == 0) << c.path;
    // A path that climbs out and a path that meets a link both count as escapes; a missing file, a
    // folder or a FIFO does not.
    EXPECT_EQ(opened.escapes(), c.error == EXDEV || c.error == ELOOP) << c.path;
  }

  auto read = open_file_beneath(root, "sub/note.md", O_RDONLY);
  char buffer[16] = {};
  EXPECT_EQ(::read(read.fd.get(), buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "inside");
  // Callers get an ordinary blocking descriptor, and one that is closed on exec so child programs
  // do not inherit it.
  EXPECT_EQ(::fcntl(read.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(read.fd.get(), F_GETFD) & FD_CLOEXEC, 0);

  auto created = open_file_beneath(root, "sub/new.md", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created);
  struct stat st {};
  ASSERT_EQ(::fstat(created.fd.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OpenRegularFile, RefusesLinksAtItsNameFifosAndDevicesAndBoundsReads) {
  testing::TempDir dir;
  // Five bytes, so a limit of 5 reads the whole file and a limit of 4 gives EFBIG: the limit is
  // inclusive.
  testing::write_file(dir.path() / "file", "12345");
  fs::create_symlink("file", dir.path() / "link");
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");

  struct Case {
    std::string name;
    AtName at_name;
    size_t limit;
    int error;
  } cases[] = {
      {"file", AtName::refuse_link, 5, 0},
      {"file", AtName::refuse_link, 4, EFBIG},
      {"link", AtName::refuse_link, 5, ELOOP},
      {"link", AtName::follow_link, 5, 0},
      {"zero", AtName::follow_link, 5, EINVAL},  // a device, never read
      {"fifo", AtName::follow_link, 5, EINVAL},  // refused without waiting for a writer
      {"folder", AtName::follow_link, 5, EISDIR},
      {"missing", AtName::follow_link, 5, ENOENT},
  };
  for (const auto& c : cases) {
    auto read = read_regular_file(dir.path() / c.name, c.limit, c.at_name);
    EXPECT_EQ(read.error, c.error) << c.name;
    // A failed read hands back no bytes, so an oversized file is not returned truncated.
    EXPECT_EQ(read.bytes, c.error == 0 ? "12345" : "") << c.name;
  }
  // A write open of a FIFO with no reader is refused too, not failed with ENXIO.
  EXPECT_EQ(open_regular_file(dir.path() / "fifo", O_WRONLY).error, EINVAL);
  auto written = open_regular_file(dir.path() / "new", O_WRONLY | O_CREAT | O_EXCL, AtName::refuse_link, 0600);
  ASSERT_TRUE(written);
  EXPECT_EQ(::fcntl(written.fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace korvane
