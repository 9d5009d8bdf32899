// Decoders for the argument kinds of the store commands, for use with
// framework::Args::decode. Each gives the value or the JSON reader's reason
// for refusing it; the framework wraps the reason in its refusal text naming
// the argument and the command.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/commit.h"
#include "store/snapshot.h"

namespace store {

// An array of strings.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> text_list_from_json(const base::json::value& v);
// An object whose members are arrays of strings.
[[nodiscard]] std::expected<Selection, std::string> selection_from_json(const base::json::value& v);
// An object whose members are non-negative integers.
[[nodiscard]] std::expected<GenerationMap, std::string> generation_map_from_json(const base::json::value& v);
// An array of changes, each an object {"store","key","kind","value"?} or an
// array [store, key, kind, value]. `repeats` are the member names repeated
// inside `v` (relative to it): a change object that names one of its four
// members twice is refused; repeats inside a value travel with its change.
[[nodiscard]] std::expected<std::vector<Mutation>, std::string> changes_from_json(
    const base::json::value& v, const base::json::RepeatedMembers& repeats);

}  // namespace store
