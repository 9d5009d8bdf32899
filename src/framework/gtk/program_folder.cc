#include "framework/gtk/program_folder.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"

namespace framework::gtk {

std::expected<std::filesystem::path, std::string> program_folder() {
  // readlink() does not say whether it cut the name short: grow until the
  // name fits with room to spare.
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return std::unexpected("cannot find the program's own file (/proc/self/exe): " + base::os_error_text(errno));
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      // A program file replaced while it runs reads "<path> (deleted)"; the
      // folder is the same either way.
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path beside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return (path.is_absolute() ? path : folder / path).lexically_normal();
}

}  // namespace framework::gtk
