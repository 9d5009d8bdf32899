/*
 * Implements the export commands over an export record that is shared through the app state and
 * guarded by a poisonable lock. Each command reads and checks its arguments, then does its record
 * work inside with_record, so a poisoned lock answers export_failed. zor_export_begin takes the
 * lock twice: first to reserve an id, then, after showing the save dialog without the lock, to
 * open the session or drop the reservation. Append and finish take that id, and finish opens the
 * saved file only after the lock is released.
 */
#include "export/export_commands.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "export/export_session.h"

namespace exports {
namespace {

// The Base64 length of the largest chunk; a longer text cannot be a chunk.
constexpr std::size_t kMaxChunkTextLength = (kMaxChunkSize + 2) / 3 * 4;
// Pins the derived value, so any change to kMaxChunkSize that alters it stops the build here.
static_assert(kMaxChunkTextLength == 1'398'104);

// The reply's error is the export error's code string.
std::unexpected<std::string> failure(ExportError error) {
  return framework::fail(std::string(export_error_code(error)));
}

std::unexpected<std::string> export_failed() { return framework::fail(std::string(kExportFailure)); }

using RecordLock = base::PoisonLock<ExportRecord>;

// The state's counted lock, or the framework's missing-state refusal.
std::expected<std::shared_ptr<RecordLock>, std::string> require_record(framework::App& app,
                                                                       const framework::Invocation& invocation) {
  auto state = framework::require_state<ExportState>(app, invocation);
  if (!state) return std::unexpected(std::move(state.error()));
  // Returns a copy of the shared pointer, which keeps the lock alive for the whole command.
  return (*state)->record;
}

// Runs `step` on the locked record; a poisoned lock answers export_failed
// and runs nothing.
template <typename Step>
framework::Reply with_record(RecordLock& lock, Step&& step) {
  auto locked = lock.lock();
  if (!locked) return export_failed();
  return std::forward<Step>(step)(**locked);
}

}  // namespace

framework::Reply zor_export_begin(framework::App& app, const framework::Invocation& invocation) {
  auto record = require_record(app, invocation);
  if (!record) return framework::fail(std::move(record.error()));
  framework::Args args(invocation);
  auto name = args.text("name");
  if (!name) return framework::fail(std::move(name.error()));
  auto total = args.u64("total");
  if (!total) return framework::fail(std::move(total.error()));
  // The name is checked before anything is reserved, so a bad name leaves the record untouched.
  if (auto valid = is_valid_export_name(*name); !valid) return failure(valid.error());

  std::string id;
  framework::Reply reserved = with_record(**record, [&](ExportRecord& contents) -> framework::Reply {
    auto made = reserve_export(contents, *total);
    if (!made) return failure(made.error());
    id = std::move(*made);
    // A null reply means success; the id leaves the lambda through the capture.
    return nullptr;
  });
  // An error from the reservation ends the command before any dialog is shown.
  if (!reserved) return reserved;

  // The lock stays free while the user chooses, so the page-load reset and
  // an abort can drop the reservation meanwhile.
  // Only the suggested name is set: no title, filter, folder or parent.
  framework::DialogRequest request;
  request.kind = framework::DialogKind::kSaveFile;
  request.default_name = *name;
  request.detached = true;
  const framework::DialogAnswer answer = app.dialogs().show(request);

  return with_record(**record, [&](ExportRecord& contents) -> framework::Reply {
    // An answer that holds no selection is the user's cancel: the reservation is dropped and the
    // reply is cancelled.
    if (answer && !*answer) {
      if (auto aborted = abort_export(contents, id); !aborted) return failure(aborted.error());
      return base::json::object{{"status", "cancelled"}};
    }
    // A dialog that could not be shown is a failure, not the user's cancel.
    std::optional<std::filesystem::path> destination;
    // A dialog that was shown but returned an empty selection also fails, like one that could not
    // be shown.
    if (answer && !(*answer)->empty()) destination = (*answer)->front().local_path();
    if (!destination) {
      (void)abort_export(contents, id);
      return export_failed();
    }
    if (auto opened = open_export_session(contents, id, *destination); !opened) {
      // Drops the reservation where it still exists.
      (void)abort_export(contents, id);
      return failure(opened.error());
    }
    return base::json::object{{"status", "ready"}, {"id", id}};
  });
}

framework::Reply zor_export_append(framework::App& app, const framework::Invocation& invocation) {
  auto record = require_record(app, invocation);
  if (!record) return framework::fail(std::move(record.error()));
  framework::Args args(invocation);
  auto id = args.text("id");
  if (!id) return framework::fail(std::move(id.error()));
  auto offset = args.u64("offset");
  if (!offset) return framework::fail(std::move(offset.error()));
  auto bytes = args.text_view("bytes");
  if (!bytes) return framework::fail(std::move(bytes.error()));
  auto digest = args.text("sha256");
  if (!digest) return framework::fail(std::move(digest.error()));
  // Text longer than the largest chunk's Base64 is refused without being decoded.
  if (bytes->size() > kMaxChunkTextLength) return failure(ExportError::kInvalidChunk);

  // Decoded before the lock, so a large chunk holds back no other export step.
  const std::optional<std::vector<std::uint8_t>> chunk = base::base64_decode(*bytes);
  if (!chunk) return failure(ExportError::kInvalidChunk);

  return with_record(**record, [&](ExportRecord& contents) -> framework::Reply {
    auto written = append_export_chunk(contents, *id, *offset, *chunk, *digest);
    if (!written) return failure(written.error());
    return base::json::value(*written);
  });
}

framework::Reply zor_export_finish(framework::App& app, const framework::Invocation& invocation,
                                   const LocalOpener& open_saved_file) {
  auto record = require_record(app, invocation);
  if (!record) return framework::fail(std::move(record.error()));
  framework::Args args(invocation);
  auto id = args.text("id");
  if (!id) return framework::fail(std::move(id.error()));
  auto open_after = args.optional_boolean("openAfter");
  if (!open_after) return framework::fail(std::move(open_after.error()));

  std::filesystem::path destination;
  SavedExport saved;
  framework::Reply finished = with_record(**record, [&](ExportRecord& contents) -> framework::Reply {
    // Only the session with this id may be finished; with no session, or with another id, the
    // reply is kInvalidExport.
    if (!contents.session || contents.session->export_id != *id) return failure(ExportError::kInvalidExport);
    // The destination is copied while the session is present, because the open after the lock
    // needs it.
    destination = contents.session->destination;
    auto done = finish_export_session(contents, *id);
    if (!done) return failure(done.error());
    saved = std::move(*done);
    return nullptr;
  });
  if (!finished) return finished;

  // Opened without the lock: the opener waits for the launched program.
  bool opened = false;
  bool blocked = false;
  // An absent openAfter counts as false.
  if (open_after->value_or(false)) {
    auto outcome = open_saved_file(destination);
    opened = outcome.has_value();
    // Only the unsafe-type code sets openBlocked, while any failed open sets openError, a blocked
    // one included.
    blocked = !outcome && outcome.error() == "local_open_unsafe_type";
  }
  const bool open_error = open_after->value_or(false) && !opened;
  return base::json::object{{"status", "saved"},  {"bytes", saved.bytes},      {"sha256", saved.sha256},
                            {"opened", opened},   {"openBlocked", blocked},    {"openError", open_error}};
}

framework::Reply zor_export_abort(framework::App& app, const framework::Invocation& invocation) {
  auto record = require_record(app, invocation);
  if (!record) return framework::fail(std::move(record.error()));
  framework::Args args(invocation);
  auto id = args.text("id");
  if (!id) return framework::fail(std::move(id.error()));

  return with_record(**record, [&](ExportRecord& contents) -> framework::Reply {
    // An error from abort_export answers its export code, and success answers null.
    if (auto aborted = abort_export(contents, *id); !aborted) return failure(aborted.error());
    return nullptr;
  });
}

}  // namespace exports
