// Content types of the files the app and asset protocols serve.
#pragma once

#include <string_view>

namespace framework::gtk {

// The content type for a file name, by its extension (letter case ignored);
// text types carry "; charset=utf-8". Unknown: "application/octet-stream".
[[nodiscard]] std::string_view mime_type_for(std::string_view file_name);

}  // namespace framework::gtk
