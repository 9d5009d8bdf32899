#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace base {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string out(text);
  out.append(" (os error ");
  out.append(std::to_string(code));
  out.push_back(')');
  return out;
}

bool is_disk_full(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace base
