/*
 * Decodes the JSON arguments of the store commands into typed values: string lists, selections,
 * generation maps and lists of changes. The two generic walkers, list_from_json and map_from_json,
 * decode each element with a given function and stop at the first failure, passing that element's
 * reason on unchanged. mutation_from_json accepts a change either as a four-element array or as an
 * object, and uses the reader's record of repeated member names to refuse a duplicated field.
 * changes_from_json hands each change only the repeats found under its own element.
 */
#include "store/store_arguments.h"

#include "framework/args.h"

namespace store {
namespace {

// Shared by the wrong-length reason and the wrong-type reason, so both name the same two accepted
// shapes.
constexpr std::string_view kMutationExpected =
    "a change of four fields: an object {\"store\", \"key\", \"kind\", \"value\"} or an array [store, key, kind, "
    "value]";

// An explicit JSON null is kept as no value rather than as a null record.
std::optional<base::json::value> optional_record(const base::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

// Only these four names are checked for repeats; a repeated name outside them is not refused here.
constexpr std::string_view kMutationFields[] = {"store", "key", "kind", "value"};

// `repeats` are relative to `v`.
std::expected<Mutation, std::string> mutation_from_json(const base::json::value& v,
                                                        const base::json::RepeatedMembers& repeats) {
  Mutation change;
  // In the array form, position fixes the meaning: 0 store, 1 key, 2 kind, 3 value.
  if (const auto* fields = v.if_array()) {
    // For example, a three-element array is refused with "invalid length 3, expected " followed by
    // the shape text.
    if (fields->size() != 4) {
      return std::unexpected("invalid length " + std::to_string(fields->size()) + ", expected " +
                             std::string(kMutationExpected));
    }
    std::string* targets[] = {&change.store, &change.key, &change.kind};
    // The first field that is not text ends the decode with text_from_json's reason, and later
    // fields are not read.
    for (std::size_t i = 0; i < 3; ++i) {
      auto text = framework::text_from_json((*fields)[i]);
      if (!text) return std::unexpected(text.error());
      *targets[i] = std::move(*text);
    }
    // Element 3 always exists after the length check, so in this form the value is never absent,
    // only null.
    change.value = optional_record((*fields)[3]);
    // Narrows the repeats to those under element 3, so repeated names inside the value go along
    // with the change.
    change.value_repeats = base::json::repeats_within(repeats, "/3");
    return change;
  }
  if (const auto* fields = v.if_object()) {
    for (std::string_view name : kMutationFields) {
      // Duplicates are checked before any field is read, so two "store" members fail even when
      // both are valid text.
      if (base::json::is_repeated(repeats, "", name)) {
        return std::unexpected("duplicate field `" + std::string(name) + "`");
      }
    }
    std::pair<std::string_view, std::string*> required[] = {
        {"store", &change.store}, {"key", &change.key}, {"kind", &change.kind}};
    // When several fields are wrong, this order decides which one is reported first.
    for (auto& [name, target] : required) {
      const auto* member = fields->if_contains(name);
      if (member == nullptr) return std::unexpected("missing field `" + std::string(name) + "`");
      auto text = framework::text_from_json(*member);
      if (!text) return std::unexpected(text.error());
      *target = std::move(*text);
    }
    // In the object form "value" may be left out; any members beyond the four are never looked at.
    if (const auto* value = fields->if_contains("value")) {
      change.value = optional_record(*value);
      change.value_repeats = base::json::repeats_within(repeats, "/value");
    }
    return change;
  }
  // Neither an array nor an object, for example a string or a number.
  return std::unexpected(framework::invalid_type_reason(v, kMutationExpected));
}

// An array whose elements all decode with `element`.
template <typename T, typename F>
std::expected<std::vector<T>, std::string> list_from_json(const base::json::value& v, F&& element) {
  const auto* list = v.if_array();
  if (list == nullptr) return std::unexpected(framework::invalid_type_reason(v, "a sequence"));
  std::vector<T> out;
  out.reserve(list->size());
  for (const auto& item : *list) {
    auto decoded = element(item);
    // The reason carries no element index; the first bad element ends the whole list.
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

// An object whose member values all decode with `member`; ordered by name.
template <typename T, typename F>
std::expected<std::map<std::string, T>, std::string> map_from_json(const base::json::value& v, F&& member) {
  const auto* object = v.if_object();
  if (object == nullptr) return std::unexpected(framework::invalid_type_reason(v, "a map"));
  std::map<std::string, T> out;
  for (const auto& entry : *object) {
    auto decoded = member(entry.value());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The reader keeps one member per name, with the later value.
    out.insert_or_assign(std::string(entry.key()), std::move(*decoded));
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> text_list_from_json(const base::json::value& v) {
  return list_from_json<std::string>(v, framework::text_from_json);
}

std::expected<Selection, std::string> selection_from_json(const base::json::value& v) {
  return map_from_json<std::vector<std::string>>(v, text_list_from_json);
}

std::expected<GenerationMap, std::string> generation_map_from_json(const base::json::value& v) {
  return map_from_json<std::uint64_t>(v, framework::u64_from_json);
}

std::expected<std::vector<Mutation>, std::string> changes_from_json(const base::json::value& v,
                                                                   const base::json::RepeatedMembers& repeats) {
  // list_from_json calls the lambda once per element, in order, so index++ matches each element's
  // position when its repeats are narrowed.
  std::size_t index = 0;
  return list_from_json<Mutation>(v, [&](const base::json::value& item) {
    return mutation_from_json(item, base::json::repeats_within(repeats, base::json::element_pointer("", index++)));
  });
}

}  // namespace store
