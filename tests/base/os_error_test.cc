/*
 * Checks that os_error_text renders an errno value as its description followed by "(os error N)",
 * even for an unknown code, and that is_disk_full accepts ENOSPC and EDQUOT but none of the other
 * codes tried. The last test gets a real error by writing to /dev/full, and skips where that
 * device cannot be opened.
 */
#include "base/os_error.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(OsError, TextIsDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_text(EDQUOT), "Disk quota exceeded (os error 122)");
  EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
}

TEST(OsError, DiskFullIsNoSpaceOrQuota) {
  EXPECT_TRUE(is_disk_full(ENOSPC));
  EXPECT_TRUE(is_disk_full(EDQUOT));
  for (int code : {0, EIO, EACCES, ENOENT, EROFS, EFBIG, EINTR}) EXPECT_FALSE(is_disk_full(code)) << code;
}

// A real write to a full device classifies as disk full.
TEST(OsError, WriteToFullDeviceIsDiskFull) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full: " << os_error_text(errno);
  const char data[] = "record";
  const ssize_t written = ::write(fd, data, sizeof data);
  // errno is saved before close(), which may overwrite it.
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(written, -1);
  EXPECT_TRUE(is_disk_full(error));
  EXPECT_EQ(os_error_text(error), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace base
