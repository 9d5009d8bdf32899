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
  RecordParser();

  // The arena; containers of the answer should be made with it, so that
  // parsed values move into them without being copied.
  [[nodiscard]] const boost::json::storage_ptr& storage() const { return storage_; }

  // Exactly one JSON value, whitespace around it allowed, nested no deeper
  // than the shared reader allows; else InvalidRecord.
  [[nodiscard]] StoreResult<base::json::value> parse(std::string_view text);

 private:
  boost::json::storage_ptr storage_;
  boost::json::parser parser_;
};

}  // namespace store
