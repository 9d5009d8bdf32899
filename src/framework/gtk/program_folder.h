// Where a program's own files lie: its page folder and its media plug-in are
// found relative to the executable file, so the same build runs alike from
// its build tree, from an installed layout and after being moved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace framework::gtk {

// The folder of the running executable as the kernel names it
// (/proc/self/exe): symbolic links are resolved, so a program started
// through a link finds the files beside its real file, not beside the link,
// and neither the working folder nor argv[0] plays any part.
[[nodiscard]] std::expected<std::filesystem::path, std::string> program_folder();

// `path` as it is when absolute, else `path` under `folder`; either way
// lexically normal ("/usr/bin" and "../lib/x" give "/usr/lib/x"). Sound for
// a folder that program_folder() gave, which holds no links.
[[nodiscard]] std::filesystem::path beside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace framework::gtk
