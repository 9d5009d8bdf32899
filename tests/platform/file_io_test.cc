#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "platform/files.h"
#include "platform/special_files.h"
#include "platform/temp_dir.h"

namespace platform {
namespace {

using testing::promptly;
using testing::TempDir;

// Pipes, sockets, devices and folders stand where files are expected; none
// is opened for its content, and none makes the caller wait.
TEST(OpenRegularFile, RefusesEverythingButRegularFilesAtOnce) {
  TempDir dir;
  testing::make_fifo(dir / "pipe.mp4");
  const testing::BoundSocket socket(dir / "socket.mp4");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::errc error;
  } cases[] = {
      {dir / "pipe.mp4", std::errc::no_such_device_or_address},
      {dir / "socket.mp4", std::errc::no_such_device_or_address},
      {"/dev/null", std::errc::no_such_device_or_address},
      {dir / "folder", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    for (const int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR}) {
      auto opened = promptly("opening " + c.path.string(), [&] { return open_regular_file(c.path, flags, 0600); });
      ASSERT_FALSE(opened) << c.path << " flags " << flags;
      EXPECT_EQ(opened.error(), c.error) << c.path << " flags " << flags;
    }
  }
}

// A regular file opens, and the descriptor handed out blocks as usual.
TEST(OpenRegularFile, RegularFileOpensForNormalInput) {
  TempDir dir;
  testing::write_file(dir / "a.txt", "abc");
  auto opened = open_regular_file(dir / "a.txt", O_RDONLY);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);

  auto created = open_regular_file(dir / "new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new.txt"));
  // A link is followed unless the caller says otherwise.
  std::filesystem::create_symlink(dir / "a.txt", dir / "link");
  EXPECT_TRUE(open_regular_file(dir / "link", O_RDONLY));
  EXPECT_EQ(open_regular_file(dir / "link", O_RDONLY | O_NOFOLLOW).error(), std::errc::too_many_symbolic_link_levels);
}

// Every whole-file helper of the platform goes through the same open: a
// named pipe fails at once with the refusal instead of waiting for a peer.
TEST(WholeFileHelpers, NamedPipeFailsAtOnce) {
  TempDir dir;
  const auto pipe = testing::make_fifo(dir / "pipe");
  EXPECT_EQ(promptly("read_file", [&] { return read_file(pipe); }).error(), ENXIO);
  EXPECT_EQ(promptly("read_file_prefix", [&] { return read_file_prefix(pipe, 16); }).error(),
            std::errc::no_such_device_or_address);
  EXPECT_EQ(promptly("open_for_reading", [&] { return open_for_reading(pipe); }).error(),
            std::errc::no_such_device_or_address);
  EXPECT_EQ(promptly("write_file", [&] { return write_file(pipe, "x"); }).error(), ENXIO);
  EXPECT_EQ(promptly("open_for_writing", [&] { return open_for_writing(pipe); }).error(), ENXIO);
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

TEST(RegularFileStatus, NamesTheKindThatIsNotAFile) {
  TempDir dir;
  testing::write_file(dir / "a.mp4", "abcd");
  testing::make_fifo(dir / "pipe.mp4");
  EXPECT_EQ(regular_file_status(dir / "a.mp4")->size, 4u);
  EXPECT_EQ(regular_file_status(dir / "pipe.mp4").error(), ENXIO);
  EXPECT_EQ(regular_file_status(dir.path()).error(), EISDIR);
  EXPECT_EQ(regular_file_status(dir / "missing").error(), ENOENT);
}

}  // namespace
}  // namespace platform
