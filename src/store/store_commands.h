// The page's commands on the record store. Each is a task body for the
// framework's runtime: the dispatcher starts it with the family failure
// "storage_failed", which also answers a job that ends abnormally. Each looks
// up RecordStoreState first, then decodes its arguments in order; a refused
// argument answers the framework's text and runs nothing. A store failure
// answers its code ("local_conflict", …) as a JSON string.
#pragma once

#include <string_view>

#include "framework/command.h"

namespace store {

// The family's generic failure.
inline constexpr std::string_view kStoreFailure = "storage_failed";

// account, stores, selection?, metadata? → {"generations", "records"}.
framework::TextReply zor_native_snapshot(framework::App& app, const framework::Invocation& invocation);
// account, expected, changes → {store: new generation}.
framework::Reply zor_native_commit(framework::App& app, const framework::Invocation& invocation);
// account, bytes (Base64), mime, record? → {"sha256", "bytes", "mime"}.
framework::Reply zor_native_write_asset(framework::App& app, const framework::Invocation& invocation);
// account, key → the content as a Base64 string.
framework::Reply zor_native_read_asset(framework::App& app, const framework::Invocation& invocation);
// account, action, options → the action's answer. "maintain" holds the store
// lock for the whole step; the read actions hold it only to open their own
// read-only connection.
framework::Reply zor_native_history(framework::App& app, const framework::Invocation& invocation);

}  // namespace store
