/*
 * Runs single-row lookups on the records and generations tables, answering none, zero or a failure
 * when the query finds no row.
 */
#include "store/record_queries.h"

namespace store {

DbResult<std::uint64_t> read_generation(Statement& generation_query, std::string_view account,
                                        std::string_view store) {
  // Binds onto a statement the caller may reuse; a missing row reads as generation 0.
  if (auto bound = generation_query.bind({account, store}); !bound) return std::unexpected(bound.error());
  auto generation = single_uint64(generation_query);
  if (!generation) return std::unexpected(generation.error());
  return generation->value_or(0);
}

DbResult<std::optional<std::uint64_t>> single_uint64(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::uint64_t>();
  auto value = statement.uint64(0);
  if (!value) return std::unexpected(value.error());
  // The reset comes only after the value is read, leaving the statement ready to be bound again.
  statement.reset();
  return std::optional<std::uint64_t>(*value);
}

DbResult<std::optional<std::string>> single_text(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto text = statement.text(0);
  if (!text) return std::unexpected(text.error());
  // The text is copied before the reset, since column text read from SQLite does not outlive a
  // reset of its statement.
  std::optional<std::string> copy(std::in_place, *text);
  statement.reset();
  return copy;
}

DbResult<std::int64_t> single_int64(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  // Unlike the optional readers, a missing row is a failure here.
  if (!*row) return std::unexpected(DbError{kWrapperFailure, "the query returned no row"});
  auto value = statement.int64(0);
  statement.reset();
  return value;
}

DbResult<std::optional<std::string>> read_record_text(Connection& connection, std::string_view account,
                                                      std::string_view store, std::string_view key) {
  // Prepared on each call rather than reused.
  auto statement =
      connection.prepare("SELECT value FROM records WHERE account=?1 AND store=?2 AND key=?3", {account, store, key});
  if (!statement) return std::unexpected(statement.error());
  return single_text(*statement);
}

}  // namespace store
