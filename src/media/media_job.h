// The frame every library and media job runs in: the account check, the
// one process-wide job slot, the account's partition under its lock, and
// the abnormal end.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invocation.h"
#include "media/account_media.h"
#include "media/media_state.h"

namespace media {

inline constexpr std::string_view kInvalidAccountText = "無效的本機帳號分區";
inline constexpr std::string_view kBusyText = "已有媒體工作進行中，請等待或取消";
inline constexpr std::string_view kPoisonedText = "媒體執行環境忙碌";
// The family's answer when a job ends abnormally or never runs.
inline constexpr std::string_view kInterruptedText = "媒體工作中斷";

// 1 to 128 bytes of A-Z, a-z, 0-9, "_" and "-".
[[nodiscard]] bool check_media_account(std::string_view account);

// The claim of the job slot; releasing it (destruction) stores false into
// `busy`. Move-only.
class MediaJobClaim {
 public:
  explicit MediaJobClaim(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
  MediaJobClaim(MediaJobClaim&& other) noexcept = default;
  MediaJobClaim& operator=(MediaJobClaim&&) = delete;
  MediaJobClaim(const MediaJobClaim&) = delete;
  MediaJobClaim& operator=(const MediaJobClaim&) = delete;
  ~MediaJobClaim() {
    if (busy_) busy_->exchange(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> busy_;
};

// Compare-exchanges `busy` from false to true and then clears `cancel`, so a
// cancel request made while no job ran is forgotten. nullopt when the slot
// is taken; `cancel` is then left alone.
[[nodiscard]] std::optional<MediaJobClaim> claim_media_job(const MediaState& state);

// What a job body works with. The body runs on the job's thread while the
// partitions lock is held; `cancel` is only for the tool runner to read.
using MediaJobBody = std::function<framework::Reply(AccountMedia& media, const std::atomic<bool>& cancel)>;

// The account's partition folder: `root` joined with the SHA-256 of the
// account text's bytes in 64 lowercase hexadecimal digits.
[[nodiscard]] std::filesystem::path partition_folder(const std::filesystem::path& root, std::string_view account);

// The common road of a job command: account check, claim, the account's
// partition opened under the lock (loaded on first use), the body, then the
// lock released and then the slot. An exception escaping the body is an
// abnormal end: the lock stays poisoned for good and the answer is
// kInterruptedText; the slot is free again either way before this returns.
[[nodiscard]] framework::Reply run_media_job(const MediaState& state, std::string_view account,
                                             const MediaJobBody& body);

}  // namespace media
