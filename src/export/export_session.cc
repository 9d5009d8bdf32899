#include "export/export_session.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "platform/durable_file.h"

namespace exports {

ExportState::ExportState() : record(std::make_shared<base::PoisonLock<ExportRecord>>()) {}
ExportState::~ExportState() = default;

std::string_view export_error_code(ExportError error) {
  switch (error) {
    case ExportError::kInvalidFilename: return "invalid_filename";
    case ExportError::kExportTooLarge: return "export_too_large";
    case ExportError::kExportBusy: return "export_busy";
    case ExportError::kInvalidExport: return "invalid_export";
    case ExportError::kExportFailed: return "export_failed";
    case ExportError::kInvalidChunk: return "invalid_chunk";
    case ExportError::kExportIntegrity: return "export_integrity";
    case ExportError::kInvalidOffset: return "invalid_offset";
    case ExportError::kExportIncomplete: return "export_incomplete";
  }
  return "export_failed";
}

namespace {

// U+0000-U+001F, U+007F and, as the two bytes C2 80 to C2 9F, U+0080-U+009F.
// The text is valid UTF-8, so 0xC2 is always a lead byte here.
bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == ':' || byte == '\\') return true;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool session_has_id(const ExportRecord& record, std::string_view id) {
  return record.session && record.session->export_id == id;
}

// Empties the slot's session part and hands the session to the caller.
ExportSession take_session(ExportRecord& record) {
  ExportSession session = std::move(*record.session);
  record.session.reset();
  return session;
}

std::expected<void, ExportError> verify_temporary_file(const ExportSession& session,
                                                       std::string_view running_digest) {
  auto reader = platform::open_for_reading(session.temp_path());
  if (!reader) return std::unexpected(ExportError::kExportFailed);
  std::vector<std::uint8_t> block(kReReadBlockSize);
  base::Sha256 reread;
  std::uint64_t count = 0;
  for (;;) {
    auto n = platform::read_fully(reader->get(), block);
    if (!n) return std::unexpected(ExportError::kExportFailed);
    if (*n == 0) break;
    count += *n;
    if (count > session.declared_total) return std::unexpected(ExportError::kExportIntegrity);
    reread.update(std::span(block.data(), *n));
  }
  if (count != session.declared_total || reread.finish_hex() != running_digest) {
    return std::unexpected(ExportError::kExportIntegrity);
  }
  return {};
}

// Flushes `fd` to the device on a thread of its own; the future tells
// whether it succeeded. Flushes at once when no thread can be started.
std::future<bool> start_flush(int fd) {
  try {
    return std::async(std::launch::async, [fd] { return platform::sync_file(fd).has_value(); });
  } catch (const std::system_error&) {
    std::promise<bool> done;
    done.set_value(platform::sync_file(fd).has_value());
    return done.get_future();
  }
}

// Runs `side` on the session's side thread while `own` runs here, and
// returns once both have ended; both run here when no thread can be started.
void side_by_side(ExportSession& session, std::function<void()> side, const std::function<void()>& own) {
  if (!session.side_worker) {
    try {
      session.side_worker = std::make_unique<SideWorker>();
    } catch (const std::system_error&) {
      side();
      own();
      return;
    }
  }
  session.side_worker->offer(std::move(side));
  // `side` may refer to what the caller owns: it must have ended before
  // anything leaves this function, an exception included.
  struct JoinAtExit {
    SideWorker& worker;
    ~JoinAtExit() { worker.join(); }
  } join_at_exit{*session.side_worker};
  own();
}

// Steps of a finish once the session is out of the slot; the caller discards
// the session afterwards whatever the outcome.
std::expected<SavedExport, ExportError> finish_taken_session(ExportSession& session) {
  if (session.failed) return std::unexpected(ExportError::kExportFailed);
  if (session.bytes_written != session.declared_total) return std::unexpected(ExportError::kExportIncomplete);
  // The flush waits on the device while the re-read hashes what the page
  // cache holds: the content read is the same either way. A failed flush is
  // reported before anything the re-read finds.
  std::future<bool> flushed = start_flush(session.temp_file.fd().get());
  std::string digest = session.running_sha256.finish_hex();
  const auto verified = verify_temporary_file(session, digest);
  if (!flushed.get()) return std::unexpected(ExportError::kExportFailed);
  // Any deferred write error was reported by the flush.
  (void)session.temp_file.close();
  if (!verified) return std::unexpected(verified.error());
  if (!session.temp_file.move_onto(session.destination, /*write_through=*/false)) {
    return std::unexpected(ExportError::kExportFailed);
  }
  return SavedExport{session.declared_total, std::move(digest)};
}

}  // namespace

std::expected<std::string, ExportError> is_valid_export_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxExportNameBytes || name == "." || name == ".." ||
      has_forbidden_character(name)) {
    return std::unexpected(ExportError::kInvalidFilename);
  }
  return std::string(name);
}

std::expected<std::string, ExportError> reserve_export(ExportRecord& record, std::uint64_t total) {
  if (total > kMaxExportTotal) return std::unexpected(ExportError::kExportTooLarge);
  if (record.reservation || record.session) return std::unexpected(ExportError::kExportBusy);
  record.reservation = ExportReservation{base::uuid_v4(), total};
  return record.reservation->export_id;
}

std::expected<void, ExportError> open_export_session(ExportRecord& record, std::string_view id,
                                                     const std::filesystem::path& destination) {
  if (!record.reservation || record.reservation->export_id != id) {
    return std::unexpected(ExportError::kInvalidExport);
  }
  // Only a full path names a folder to put the temporary file in.
  const std::filesystem::path folder = destination.parent_path();
  if (!destination.has_filename() || folder.empty()) return std::unexpected(ExportError::kExportFailed);
  auto temp = platform::TemporaryFile::create_new(folder / (".zor-export-" + std::string(id) + ".tmp"), 0666);
  if (!temp) return std::unexpected(ExportError::kExportFailed);
  // Replacing a file the user chose keeps who may read it.
  if (!platform::adopt_mode_of_replaced(temp->fd().get(), destination)) {
    return std::unexpected(ExportError::kExportFailed);
  }
  if (record.session) discard_export_session(take_session(record));
  record.session.emplace(std::move(*temp), std::string(id), destination, record.reservation->declared_total);
  record.reservation.reset();
  return {};
}

std::expected<std::uint64_t, ExportError> append_export_chunk(ExportRecord& record, std::string_view id,
                                                              std::uint64_t offset,
                                                              std::span<const std::uint8_t> chunk,
                                                              std::string_view digest) {
  if (!session_has_id(record, id)) return std::unexpected(ExportError::kInvalidExport);
  ExportSession& session = *record.session;
  if (session.failed) return std::unexpected(ExportError::kExportFailed);
  if (chunk.empty() || chunk.size() > kMaxChunkSize || digest.size() != 64) {
    return std::unexpected(ExportError::kInvalidChunk);
  }
  const bool repeat = session.last_chunk && session.last_chunk->offset == offset &&
                      session.last_chunk->length == chunk.size() && session.last_chunk->sha256 == digest;
  const bool in_place = offset == session.bytes_written && chunk.size() <= session.declared_total - offset;

  // Byte for byte: an upper-case digest is a mismatch.
  bool digest_holds = false;
  const auto check_digest = [&] { digest_holds = base::sha256_hex(chunk) == digest; };
  // A chunk that will be written if its digest holds goes into a copy of the
  // running digest while its own digest is computed, so the two passes over
  // it take the time of one. The copy becomes the running digest only once
  // the chunk is written: a refused chunk leaves no trace in it.
  std::optional<base::Sha256> next_running;
  if (!repeat && in_place) {
    next_running.emplace(session.running_sha256.copy());
    side_by_side(session, [&next_running, chunk] { next_running->update(chunk); }, check_digest);
  } else {
    check_digest();
  }
  if (!digest_holds) return std::unexpected(ExportError::kExportIntegrity);
  if (repeat) {
    // The page resent its last chunk (its answer was lost): already written.
    return session.bytes_written;
  }
  if (offset != session.bytes_written) return std::unexpected(ExportError::kInvalidOffset);
  if (chunk.size() > session.declared_total - offset) return std::unexpected(ExportError::kInvalidOffset);
  if (!platform::write_all(session.temp_file.fd().get(), chunk)) {
    // The file may now hold part of the chunk; the flag keeps it from ever
    // being finished.
    session.failed = true;
    return std::unexpected(ExportError::kExportFailed);
  }
  // Writing back while later chunks arrive keeps the finish's flush short.
  platform::start_writeback(session.temp_file.fd().get(), offset, chunk.size());
  session.running_sha256 = std::move(*next_running);
  session.last_chunk = ExportChunkRecord{offset, chunk.size(), std::string(digest)};
  session.bytes_written += chunk.size();
  return session.bytes_written;
}

std::expected<SavedExport, ExportError> finish_export_session(ExportRecord& record, std::string_view id) {
  if (!session_has_id(record, id)) return std::unexpected(ExportError::kInvalidExport);
  ExportSession session = take_session(record);
  auto saved = finish_taken_session(session);
  discard_export_session(std::move(session));
  return saved;
}

std::expected<void, ExportError> abort_export(ExportRecord& record, std::string_view id) {
  if (record.reservation && record.reservation->export_id == id) {
    record.reservation.reset();
    return {};
  }
  if (!session_has_id(record, id)) return std::unexpected(ExportError::kInvalidExport);
  discard_export_session(take_session(record));
  return {};
}

void discard_export_session(ExportSession session) { session.temp_file.discard(); }

void reset_export(ExportRecord& record) {
  record.reservation.reset();
  if (record.session) discard_export_session(take_session(record));
}

}  // namespace exports
