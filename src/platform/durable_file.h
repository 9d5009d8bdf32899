// Durable file replacement: a temporary file created new beside the
// destination, written in full, flushed to disk, then renamed onto the
// destination, so a reader (or a crash) sees either the old file or the new
// one, never a torn mix. "Write-through" also flushes the folder, so the
// rename itself survives a crash.
//
// The steps are exposed one by one for callers that keep a temporary file
// open across several writes; replace_file_durably() is the whole sequence
// for a payload already in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include <sys/types.h>

#include "platform/file_io.h"

namespace platform {

// Creates `path` for writing only; fails with EEXIST when anything already
// stands there (a symbolic link included: it is never followed). `mode` is
// filtered by the umask as usual.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path,
                                                                      mode_t mode);

// Writes all of `bytes`, retrying interrupted and short writes. A write
// that accepts no bytes at all is an error (EIO) rather than a spin.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// Asks the kernel to start writing the range to the device without waiting,
// so a later sync_file() has less left to do. Advisory: its failures are
// left for sync_file() to report.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Flushes the file's data and metadata to the device.
[[nodiscard]] std::expected<void, std::error_code> sync_file(int fd);

// write_all(), sync_file() and close: the content of a newly created file
// is on the device once this succeeds.
[[nodiscard]] std::expected<void, std::error_code> write_synced_and_close(UniqueFd& fd,
                                                                         std::span<const std::uint8_t> bytes);

// Flushes the folder itself, making creations and renames in it durable.
[[nodiscard]] std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder);

// Renames `from` onto `to`, atomically replacing any file there. Both must
// be in the same file system (normally the same folder). With
// `write_through` the folder of `to` is flushed afterwards.
[[nodiscard]] std::expected<void, std::error_code> move_replacing(const std::filesystem::path& from,
                                                                 const std::filesystem::path& to,
                                                                 bool write_through);

// Gives the file open at `fd` the permission bits of the regular file it
// is about to replace at `destination`, so that replacing a file does not
// open it to more people than before (a private file stays private). Does
// nothing when no regular file stands at `destination` (a link there is
// replaced itself, not its target). Set-user and set-group bits are not
// carried over.
[[nodiscard]] std::expected<void, std::error_code> adopt_mode_of_replaced(int fd,
                                                                         const std::filesystem::path& destination);

// The whole replacement: creates `temp` new with `mode`, writes `bytes`,
// flushes and closes it, and moves it onto `destination` (write-through
// as above). On any failure after the creation the temporary file is closed
// and deleted (errors of that clean-up are ignored); a file that was already
// at `temp` is never touched. After success nothing remains at `temp`.
[[nodiscard]] std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& temp,
                                                                       const std::filesystem::path& destination,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       mode_t mode, bool write_through);

}  // namespace platform
