#include "store/record_parser.h"

namespace store {
namespace {

boost::json::parse_options reader_options() {
  boost::json::parse_options options;
  options.max_depth = base::json::kMaxDepth;
  return options;
}

}  // namespace

RecordParser::RecordParser()
    : storage_(boost::json::make_shared_resource<boost::json::monotonic_resource>()),
      parser_(boost::json::storage_ptr(), reader_options()) {}

StoreResult<base::json::value> RecordParser::parse(std::string_view text) {
  parser_.reset(storage_);
  boost::system::error_code ec;
  // write() takes the whole text: an incomplete value or anything but
  // whitespace after it is an error.
  parser_.write(text.data(), text.size(), ec);
  if (ec) return std::unexpected(StoreError::InvalidRecord);
  return parser_.release();
}

}  // namespace store
