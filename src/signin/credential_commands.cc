/*
 * Turns the page's credential calls into operations on the process-wide vault. Each command reads
 * its text arguments, reports a missing or malformed one first, and passes them to the vault's
 * guarded bodies, which check the key before touching files.
 */
#include "signin/credential_commands.h"

#include "signin/credential_vault.h"

namespace signin {
namespace {

// Success becomes JSON null; a failure becomes a rejection carrying the vault's code unchanged.
framework::Reply null_or_code(std::expected<void, std::string> done) {
  if (!done) return framework::fail(std::move(done.error()));
  return nullptr;
}

}  // namespace

framework::Reply zor_credential_get(framework::App&, const framework::Invocation& invocation) {
  framework::Args args(invocation);
  auto key = args.text("key");
  if (!key) return framework::fail(std::move(key.error()));
  auto value = guarded_credential_read(process_vault(), *key);
  if (!value) return framework::fail(std::move(value.error()));
  // An absent stored value answers null, which the page can tell apart from a failure.
  if (!*value) return nullptr;
  return base::json::value(std::move(**value));
}

framework::Reply zor_credential_set(framework::App&, const framework::Invocation& invocation) {
  framework::Args args(invocation);
  auto key = args.text("key");
  if (!key) return framework::fail(std::move(key.error()));
  auto value = args.text("value");
  if (!value) return framework::fail(std::move(value.error()));
  return null_or_code(credential_set_body(process_vault(), *key, *value));
}

framework::Reply zor_credential_remove(framework::App&, const framework::Invocation& invocation) {
  framework::Args args(invocation);
  auto key = args.text("key");
  if (!key) return framework::fail(std::move(key.error()));
  return null_or_code(credential_remove_body(process_vault(), *key));
}

}  // namespace signin
