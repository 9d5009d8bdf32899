// The road every store command's job takes to the shared store: which
// connection it works on and how long it holds the store lock. Internal to
// the store.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "framework/invocation.h"
#include "store/record_store.h"

namespace store {

// Runs `work` on the read-write store, holding the lock for the whole call.
// A poisoned lock is StorageFailed and `work` does not run.
template <typename Work>
std::invoke_result_t<Work, RecordStore&> with_locked_store(RecordStoreState& state, Work&& work) {
  auto locked = state.store.lock();
  if (!locked) return std::unexpected(StoreError::StorageFailed);
  return std::forward<Work>(work)(**locked);
}

// Opens a read-only handle while holding the lock, releases the lock and runs
// `work` on that handle, which is closed afterwards. Reads then run alongside
// writers, each seeing the state its own read transaction began on.
template <typename Work>
std::invoke_result_t<Work, RecordStore&> with_read_only_store(RecordStoreState& state, Work&& work) {
  StoreResult<RecordStore> reader = [&]() -> StoreResult<RecordStore> {
    auto locked = state.store.lock();
    if (!locked) return std::unexpected(StoreError::StorageFailed);
    return open_read_only_store(**locked);
  }();
  if (!reader) return std::unexpected(reader.error());
  return std::forward<Work>(work)(*reader);
}

// A failed store command answers the error's code as a JSON string.
[[nodiscard]] inline framework::Reply store_error_to_ipc(StoreError error) {
  return framework::fail(std::string(store_error_code(error)));
}

[[nodiscard]] inline framework::Reply to_reply(StoreResult<base::json::value> outcome) {
  if (!outcome) return store_error_to_ipc(outcome.error());
  return std::move(*outcome);
}

// The same for a command that writes its answer's JSON text itself.
[[nodiscard]] inline framework::TextReply to_text_reply(StoreResult<std::string> outcome) {
  if (!outcome) return std::unexpected(std::string(store_error_code(outcome.error())));
  return framework::JsonText{std::move(*outcome)};
}

}  // namespace store
