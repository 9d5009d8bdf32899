// The export slot's contents and the operations on them. Every operation but
// is_valid_export_name is called with the ExportState lock held and takes no
// lock itself.
#pragma once

#include <cstdint>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "export/export_state.h"
#include "export/side_worker.h"
#include "platform/temporary_file.h"

namespace exports {

inline constexpr std::uint64_t kMaxExportTotal = 209'715'200;  // 200 MiB
inline constexpr std::size_t kMaxChunkSize = 1'048'576;        // 1 MiB
inline constexpr std::size_t kMaxExportNameBytes = 240;
inline constexpr std::size_t kReReadBlockSize = 65'536;

enum class ExportError {
  kInvalidFilename,
  kExportTooLarge,
  kExportBusy,
  kInvalidExport,
  kExportFailed,
  kInvalidChunk,
  kExportIntegrity,
  kInvalidOffset,
  kExportIncomplete,
};

// The code the page receives, e.g. "invalid_offset".
[[nodiscard]] std::string_view export_error_code(ExportError error);

// An export whose save dialog has not ended yet.
struct ExportReservation {
  std::string export_id;  // version-4 UUID, 36 lowercase characters
  std::uint64_t declared_total = 0;
};

struct ExportChunkRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string sha256;  // the digest text sent with the chunk
};

// An open export. Owns its temporary file: destroying the session in any way
// closes and deletes it (after a successful finish it has already been moved
// onto the destination).
struct ExportSession {
  ExportSession(platform::TemporaryFile file, std::string id, std::filesystem::path dest, std::uint64_t total)
      : temp_file(std::move(file)), export_id(std::move(id)), destination(std::move(dest)), declared_total(total) {}

  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_file.path(); }

  // Open for writing while the session is in the slot.
  platform::TemporaryFile temp_file;
  std::string export_id;
  std::filesystem::path destination;
  std::uint64_t declared_total;
  std::uint64_t bytes_written = 0;
  // Set when a write failed; never cleared.
  bool failed = false;
  std::optional<ExportChunkRecord> last_chunk;
  // Over exactly the first bytes_written bytes of the temporary file.
  base::Sha256 running_sha256;
  // Feeds the running digest while the chunk's own digest is computed;
  // started by the first append that needs it, none when no thread could be.
  std::unique_ptr<SideWorker> side_worker;
};

// Never both present. Guarded by ExportState::record.
struct ExportRecord {
  std::optional<ExportReservation> reservation;
  std::optional<ExportSession> session;
};

struct SavedExport {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// The suggested file name of a new export: 1 to 240 UTF-8 bytes, not "." or
// "..", no control character, "/", ":" or "\". The save dialog judges the rest.
[[nodiscard]] std::expected<std::string, ExportError> is_valid_export_name(std::string_view name);

// Takes the slot for an export of `total` bytes and answers its new id.
// Errors: kExportTooLarge (checked first, even while busy), kExportBusy.
[[nodiscard]] std::expected<std::string, ExportError> reserve_export(ExportRecord& record, std::uint64_t total);

// Turns the reservation `id` into a session writing ".zor-export-<id>.tmp"
// beside `destination`; when it will replace a file, the temporary file
// takes that file's mode. Errors: kInvalidExport, kExportFailed (the
// reservation is then kept).
[[nodiscard]] std::expected<void, ExportError> open_export_session(ExportRecord& record, std::string_view id,
                                                                   const std::filesystem::path& destination);

// Appends one verified chunk at `offset` and answers the bytes written so
// far. A repeat of the last accepted chunk writes nothing. Errors:
// kInvalidExport, kExportFailed, kInvalidChunk, kExportIntegrity,
// kInvalidOffset.
[[nodiscard]] std::expected<std::uint64_t, ExportError> append_export_chunk(ExportRecord& record,
                                                                            std::string_view id,
                                                                            std::uint64_t offset,
                                                                            std::span<const std::uint8_t> chunk,
                                                                            std::string_view digest);

// Flushes, re-reads and verifies the temporary file and renames it onto the
// destination. Once the session `id` is found it ends on every path. Errors:
// kInvalidExport (nothing changes), kExportFailed, kExportIncomplete,
// kExportIntegrity.
[[nodiscard]] std::expected<SavedExport, ExportError> finish_export_session(ExportRecord& record,
                                                                           std::string_view id);

// Drops the reservation `id`, or discards the session `id`. Error:
// kInvalidExport.
[[nodiscard]] std::expected<void, ExportError> abort_export(ExportRecord& record, std::string_view id);

// Closes the session's file and deletes its temporary file, ignoring every
// failure.
void discard_export_session(ExportSession session);

// Leaves the slot idle whatever it held: the page that knew the export is gone.
void reset_export(ExportRecord& record);

}  // namespace exports
