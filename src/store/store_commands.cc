/*
 * Handles the page's record-store commands, each turning one invocation into one store operation.
 * A handler first fetches RecordStoreState, then decodes its arguments through framework::Args,
 * returning the first refusal text unchanged. It then runs the work inside with_locked_store or
 * with_read_only_store. to_reply or to_text_reply turns the outcome into the answer, so a
 * StoreError becomes its code string. Commit, both asset commands and the history "maintain"
 * action hold the lock for the whole step; the snapshot and the other history actions read through
 * a separate read-only handle.
 */
#include "store/store_commands.h"

#include "base/base64.h"
#include "base/json_string_writer.h"
#include "store/assets.h"
#include "store/commit.h"
#include "store/history.h"
#include "store/record_store.h"
#include "store/snapshot.h"
#include "store/store_arguments.h"
#include "store/store_frame.h"

namespace store {

framework::TextReply zor_native_snapshot(framework::App& app, const framework::Invocation& invocation) {
  // Without the state no argument is decoded.
  auto state = framework::require_state<RecordStoreState>(app, invocation);
  if (!state) return framework::fail(std::move(state.error()));
  framework::Args args(invocation);
  auto account = args.text("account");
  if (!account) return framework::fail(std::move(account.error()));
  // "stores" is required, while "selection" and "metadata" may be left out.
  auto stores = args.decode<std::vector<std::string>>("stores", text_list_from_json);
  if (!stores) return framework::fail(std::move(stores.error()));
  auto selection = args.decode_optional<Selection>("selection", selection_from_json);
  if (!selection) return framework::fail(std::move(selection.error()));
  auto metadata = args.decode_optional<std::vector<std::string>>("metadata", text_list_from_json);
  if (!metadata) return framework::fail(std::move(metadata.error()));

  // The answer is written here, on the blocking pool, and goes to the page
  // as it stands.
  return to_text_reply(with_read_only_store(**state, [&](RecordStore& store) -> StoreResult<std::string> {
    // The snapshot carries its answer as finished JSON text, which to_text_reply wraps as JsonText
    // without reading it again.
    auto snapshot = read_snapshot(store, *account, *stores, *selection, *metadata);
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::move(snapshot->text);
  }));
}

framework::Reply zor_native_commit(framework::App& app, const framework::Invocation& invocation) {
  auto state = framework::require_state<RecordStoreState>(app, invocation);
  if (!state) return framework::fail(std::move(state.error()));
  framework::Args args(invocation);
  auto account = args.text("account");
  if (!account) return framework::fail(std::move(account.error()));
  auto expected = args.decode<GenerationMap>("expected", generation_map_from_json);
  if (!expected) return framework::fail(std::move(expected.error()));
  auto changes = args.decode<std::vector<Mutation>>("changes", changes_from_json);
  if (!changes) return framework::fail(std::move(changes.error()));

  // The lock is held from start to end of the commit, so no other job holding the lock runs
  // between its reads and its writes.
  return to_reply(with_locked_store(**state, [&](RecordStore& store) -> StoreResult<base::json::value> {
    auto raised = commit_changes(store, *account, *expected, std::move(*changes));
    if (!raised) return std::unexpected(raised.error());
    // The answer maps each store the commit raised to its new generation.
    return generations_to_json(*raised);
  }));
}

framework::Reply zor_native_write_asset(framework::App& app, const framework::Invocation& invocation) {
  auto state = framework::require_state<RecordStoreState>(app, invocation);
  if (!state) return framework::fail(std::move(state.error()));
  framework::Args args(invocation);
  auto account = args.text("account");
  if (!account) return framework::fail(std::move(account.error()));
  auto bytes = args.text_view("bytes");
  if (!bytes) return framework::fail(std::move(bytes.error()));
  auto mime = args.text("mime");
  if (!mime) return framework::fail(std::move(mime.error()));
  // When "record" is absent the bytes are stored alone; when it is present they are staged
  // together with that record.
  auto record = args.optional_value("record");
  if (!record) return framework::fail(std::move(record.error()));
  // Oversized payloads are refused before any decoding or locking.
  if (bytes->size() > kMaxAssetTextBytes) return store_error_to_ipc(StoreError::AssetTooLarge);

  return to_reply(with_locked_store(**state, [&](RecordStore& store) -> StoreResult<base::json::value> {
    // Decoding happens here, under the lock; text the decoder refuses answers invalid_record
    // rather than an argument refusal.
    auto content = base::base64_decode(*bytes);
    if (!content) return std::unexpected(StoreError::InvalidRecord);
    // The record is moved into stage_asset, and only one of the two branches runs.
    auto blob = *record ? stage_asset(store, *account, *content, *mime, std::move(**record))
                        : store_asset_bytes(store, *account, *content, *mime);
    if (!blob) return std::unexpected(blob.error());
    return native_blob_to_json(*blob);
  }));
}

framework::Reply zor_native_read_asset(framework::App& app, const framework::Invocation& invocation) {
  auto state = framework::require_state<RecordStoreState>(app, invocation);
  if (!state) return framework::fail(std::move(state.error()));
  framework::Args args(invocation);
  auto account = args.text("account");
  if (!account) return framework::fail(std::move(account.error()));
  auto key = args.text("key");
  if (!key) return framework::fail(std::move(key.error()));

  return to_reply(with_locked_store(**state, [&](RecordStore& store) -> StoreResult<base::json::value> {
    auto content = read_asset(store, *account, *key);
    if (!content) return std::unexpected(content.error());
    // The content goes back to the page as a Base64 JSON string.
    return base::json::base64_string_value(*content);
  }));
}

framework::Reply zor_native_history(framework::App& app, const framework::Invocation& invocation) {
  auto state = framework::require_state<RecordStoreState>(app, invocation);
  if (!state) return framework::fail(std::move(state.error()));
  framework::Args args(invocation);
  auto account = args.text("account");
  if (!account) return framework::fail(std::move(account.error()));
  auto action = args.text("action");
  if (!action) return framework::fail(std::move(action.error()));
  auto options = args.value("options");
  if (!options) return framework::fail(std::move(options.error()));

  // The options are moved in, so this lambda is run at most once, through one of the two paths
  // below.
  auto run = [&](RecordStore& store) { return run_history_action(store, *account, *action, std::move(*options)); };
  // Only "maintain" takes the read-write path; every other action text, including an unknown one,
  // opens a read-only handle and is left to run_history_action.
  if (*action == "maintain") return to_reply(with_locked_store(**state, run));
  return to_reply(with_read_only_store(**state, run));
}

}  // namespace store
