// Parses many record texts into JSON values that share one arena, for
// answers built from thousands of records: allocation becomes a pointer bump
// and the whole answer is released at once. Internal to the store.
#pragma once

#include <string_view>

#include <boost/json.hpp>

#include "base/json.h"
#include "store/store_error.h"

namespace store {

// Not thread-safe; one per answer being built.
class RecordParser {
 public:
  RecordParser() : storage_(boost::json::make_shared_resource<boost::json::monotonic_resource>()) {}

  // The arena; containers of the answer should be made with it, so that
  // parsed values move into them without being copied.
  [[nodiscard]] const boost::json::storage_ptr& storage() const { return storage_; }

  // As record_text_to_value(), into the arena: exactly one JSON value,
  // whitespace around it allowed; else InvalidRecord.
  [[nodiscard]] StoreResult<base::json::value> parse(std::string_view text) {
    auto parsed = base::json::parse(text, storage_);
    if (!parsed) return std::unexpected(StoreError::InvalidRecord);
    return std::move(*parsed);
  }

 private:
  boost::json::storage_ptr storage_;
};

}  // namespace store
