/*
 * Runs every media job within one frame. The account text is checked first, then the single
 * process-wide slot is claimed. After that, the account's partition is found or loaded under the
 * partitions lock, and the body runs. The claim is released when the job ends.
 */
#include "media/media_job.h"

#include "base/sha256.h"
#include "framework/task_runtime.h"
#include "media/grants.h"

namespace media {

bool check_media_account(std::string_view account) {
  // For example, "team-1" passes, while "a b" fails at the space, and 129 bytes of letters fail on
  // length alone.
  if (account.empty() || account.size() > 128) return false;
  for (const char c : account) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<MediaJobClaim> claim_media_job(const MediaState& state) {
  bool expected = false;
  if (!state.busy->compare_exchange_strong(expected, true)) return std::nullopt;
  MediaJobClaim claim(state.busy);
  // The flag is cleared only after the claim succeeds, so a cancel made while no job ran cannot
  // stop the new job.
  state.cancel->exchange(false);
  return claim;
}

std::filesystem::path partition_folder(const std::filesystem::path& root, std::string_view account) {
  // Hashing gives every account a folder name of 64 hex characters, whatever the account text is.
  return root / base::sha256_hex(account);
}

framework::Reply run_media_job(const MediaState& state, std::string_view account, const MediaJobBody& body) {
  if (!check_media_account(account)) return framework::fail(std::string(kInvalidAccountText));
  std::optional<MediaJobClaim> claim = claim_media_job(state);
  if (!claim) return framework::fail(std::string(kBusyText));

  // The job's own copies and references, given back when it ends.
  std::shared_ptr<Partitions> partitions = state.partitions;
  std::shared_ptr<std::atomic<bool>> cancel = state.cancel;
  const std::filesystem::path root = state.root;
  const std::string account_text(account);

  return framework::run_job(kInterruptedText, [&]() -> framework::Reply {
    // Declared first so that it is released last: the lock goes before the
    // slot, on every road out, unwinding included.
    const MediaJobClaim held = std::move(*claim);
    auto locked = partitions->lock();
    if (!locked) return framework::fail(std::string(kPoisonedText));
    auto& map = **locked;
    auto it = map.find(account_text);
    // A failed load is not stored in the map, so the next job for the same account tries to load
    // it again.
    if (it == map.end()) {
      auto loaded = load_account_media(partition_folder(root, account_text));
      if (!loaded) return framework::fail(std::move(loaded.error()));
      it = map.emplace(account_text, std::move(*loaded)).first;
    }
    return body(it->second, *cancel);
  });
}

}  // namespace media
