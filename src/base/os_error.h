// Operating-system error texts and classification.
#pragma once

#include <string>

namespace base {

// strerror(code) followed by " (os error N)", e.g.
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int code);

// ENOSPC or EDQUOT: the disk (or the user's quota) is full.
[[nodiscard]] bool is_disk_full(int code);

}  // namespace base
