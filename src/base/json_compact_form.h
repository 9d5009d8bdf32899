// Recognising JSON text that is already in the compact form, so that stored
// texts can be passed on as they are instead of being read and written again.
#pragma once

#include <string_view>

namespace base::json {

// True when `text` is exactly what write_compact() writes for the value that
// parse() reads from it: one valid JSON value (UTF-8, depth limit included)
// with no whitespace, no repeated member names, strings escaped only where
// the writer escapes and as it does, and numbers laid out as it writes them.
// A true answer means the text may stand for the parsed value byte for byte.
// False for anything else; false is always safe, since the caller then reads
// and writes the text. Objects with very many members open at once are
// answered false rather than checked. Allocates nothing.
[[nodiscard]] bool is_compact_form(std::string_view text);

}  // namespace base::json
