// The failure answer that carries an operating-system error's display text.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "base/os_error.h"

namespace media {

[[nodiscard]] inline std::unexpected<std::string> os_failure(int code) {
  return std::unexpected(base::os_error_text(code));
}

[[nodiscard]] inline std::unexpected<std::string> os_failure(const std::error_code& code) {
  return os_failure(code.value());
}

}  // namespace media
