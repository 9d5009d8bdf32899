// What a Linux folder can put in an export's way: a named pipe at the
// temporary file's name, and a destination whose mode says who may read it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "export/export_session.h"
#include "export/export_test_support.h"
#include "platform/special_files.h"

namespace exports {
namespace {

using testing::digest_of;
using testing::pattern_bytes;
using testing::TempDir;

class ExportFilesTest : public ::testing::Test {
 protected:
  // Reserves, opens onto `destination` and writes `bytes` in one chunk.
  std::string Write(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes) {
    auto id = reserve_export(record_, bytes.size());
    EXPECT_TRUE(id);
    EXPECT_TRUE(open_export_session(record_, *id, destination));
    EXPECT_EQ(append_export_chunk(record_, *id, 0, bytes, digest_of(bytes)), bytes.size());
    return *id;
  }

  TempDir dir_;
  ExportRecord record_;
};

// A named pipe put in place of the temporary file makes the finish fail at
// once (it runs under the export lock, which the page-load reset on the
// main thread also takes); the destination is untouched.
TEST_F(ExportFilesTest, NamedPipeAtTheTemporaryName) {
  const auto bytes = pattern_bytes(100);
  const std::string id = Write(dir_ / "out.bin", bytes);
  const auto temp = dir_ / (".zor-export-" + id + ".tmp");
  std::filesystem::remove(temp);
  platform::testing::make_fifo(temp);
  auto finished = platform::testing::promptly("the export's finish", [&] { return finish_export_session(record_, id); });
  EXPECT_EQ(finished.error(), ExportError::kExportFailed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
  EXPECT_FALSE(record_.session);
}

// Saving over an existing file keeps that file's mode, so a private file
// stays private; a new file gets the usual mode.
TEST_F(ExportFilesTest, ReplacedDestinationKeepsItsMode) {
  const mode_t old_mask = ::umask(022);
  for (const unsigned mode : {0600u, 0640u, 0604u}) {
    const auto destination = dir_ / "saved.txt";
    testing::write_file(destination, "old");
    ASSERT_EQ(::chmod(destination.c_str(), mode), 0);
    const auto bytes = pattern_bytes(64, static_cast<std::uint8_t>(mode));
    ASSERT_TRUE(finish_export_session(record_, Write(destination, bytes)));
    EXPECT_EQ(platform::testing::mode_of(destination), mode);
    EXPECT_EQ(testing::read_file(destination), testing::as_text(bytes));
  }
  ASSERT_TRUE(finish_export_session(record_, Write(dir_ / "new.txt", pattern_bytes(8))));
  EXPECT_EQ(platform::testing::mode_of(dir_ / "new.txt"), 0644u);
  ::umask(old_mask);
}

}  // namespace
}  // namespace exports
