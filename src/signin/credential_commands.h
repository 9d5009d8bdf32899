// The page's commands for the credential vault. Each runs as a task; its
// file work blocks the task's worker, which is what the task pool is for.
// A failure rejects the call with a code of credential_codes.h; a body that
// ends abnormally answers "credential_storage_failed" through the task
// boundary.
#pragma once

#include "framework/command.h"

namespace signin {

// `key`: the stored value as a JSON string, or null when none is stored.
framework::Reply zor_credential_get(framework::App& app, const framework::Invocation& invocation);
// `key`, `value`: null once the value is stored and read back equal.
framework::Reply zor_credential_set(framework::App& app, const framework::Invocation& invocation);
// `key`: null, also when nothing was stored.
framework::Reply zor_credential_remove(framework::App& app, const framework::Invocation& invocation);

}  // namespace signin
