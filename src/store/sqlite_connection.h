// A thin RAII layer over the SQLite C interface, internal to the store.
//
// Statements take numbered parameters and must be given exactly as many
// values as they have; columns are read with strict kinds (a text column is
// never read as a number or the other way round), so a stored value of an
// unexpected kind is a database failure rather than a silent conversion.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// A failure of SQLite or of this wrapper.
struct DbError {
  // SQLite's primary result code, or kWrapperFailure for a failure of this
  // layer (wrong parameter count, a column of the wrong kind, a number out of
  // range, a missing row where one is required).
  int code = 0;
  std::string message;
};
inline constexpr int kWrapperFailure = -1;

template <typename T>
using DbResult = std::expected<T, DbError>;

// A full disk (SQLITE_FULL) is StorageFull; everything else StorageFailed.
[[nodiscard]] StoreError map_database_error(const DbError& error);

// Bytes bound as a BLOB.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// One statement parameter. An unsigned value above the signed 64-bit range
// cannot be stored and makes the binding fail.
class Param {
 public:
  Param(std::nullptr_t) : kind_(Kind::kNull) {}
  Param(int value) : kind_(Kind::kInteger), integer_(value) {}
  Param(std::int64_t value) : kind_(Kind::kInteger), integer_(value) {}
  Param(std::uint64_t value);
  Param(std::string_view text) : kind_(Kind::kText), text_(text) {}
  Param(const std::string& text) : kind_(Kind::kText), text_(text) {}
  Param(const char* text) : kind_(Kind::kText), text_(text) {}
  Param(Blob blob) : kind_(Kind::kBlob), blob_(blob.bytes) {}
  Param(std::optional<std::string_view> text);
  Param(std::optional<std::int64_t> value);

 private:
  friend class Statement;
  enum class Kind { kNull, kInteger, kText, kBlob, kOutOfRange };
  Kind kind_;
  std::int64_t integer_ = 0;
  std::string_view text_;
  std::span<const std::uint8_t> blob_;
};

// A prepared statement. Bound texts and blobs are copied, so they need not
// outlive the call that binds them. Movable, not copyable.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets the statement and binds ?1, ?2, … in order; the count must match.
  [[nodiscard]] DbResult<void> bind(std::initializer_list<Param> params);

  // Advances to the next row: true when a row is ready, false at the end.
  [[nodiscard]] DbResult<bool> step();
  // Runs to the end; returns the number of rows changed.
  [[nodiscard]] DbResult<int> execute();

  // Column readers for the current row. Views stay valid until the next step.
  [[nodiscard]] DbResult<std::string_view> text(int column) const;
  [[nodiscard]] DbResult<std::optional<std::string_view>> optional_text(int column) const;
  // As text(), without the check for UTF-8: for a caller whose own reading
  // of the text checks it anyway.
  [[nodiscard]] DbResult<std::string_view> unchecked_text(int column) const;
  [[nodiscard]] DbResult<std::int64_t> int64(int column) const;
  [[nodiscard]] DbResult<std::optional<std::int64_t>> optional_int64(int column) const;
  [[nodiscard]] DbResult<std::uint64_t> uint64(int column) const;
  [[nodiscard]] DbResult<std::span<const std::uint8_t>> blob(int column) const;

  void reset();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  [[nodiscard]] DbError error(int rc) const;
  [[nodiscard]] DbResult<int> column_kind(int column, int expected) const;
  [[nodiscard]] DbResult<std::optional<std::string_view>> column_text(int column, bool check_utf8) const;

  sqlite3_stmt* statement_ = nullptr;
  sqlite3* db_ = nullptr;
};

// One connection. Used by one thread at a time (opened without its own
// mutex); the owner decides which thread that is.
class Connection {
 public:
  // Opens `path` (UTF-8) with SQLite's open `flags`; the connection is closed
  // again when opening fails. A file that SQLITE_OPEN_CREATE makes is
  // readable and writable by the user only (0600), whatever the umask. A
  // journal, WAL or shared-memory name beside an absolute `path` that holds
  // anything but a regular file (a link included) fails with SQLITE_CANTOPEN
  // before SQLite opens anything.
  [[nodiscard]] static DbResult<std::unique_ptr<Connection>> open(const std::string& path, int flags);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] DbResult<void> set_busy_timeout(int milliseconds);
  // Runs a batch of statements given as one text; rows are discarded.
  [[nodiscard]] DbResult<void> execute_batch(const std::string& sql);
  [[nodiscard]] DbResult<Statement> prepare(std::string_view sql);
  // prepare() then bind().
  [[nodiscard]] DbResult<Statement> prepare(std::string_view sql, std::initializer_list<Param> params);

  // Whether no transaction is open.
  [[nodiscard]] bool autocommit() const;
  // The file name of database "main"; none for a temporary or in-memory one.
  [[nodiscard]] std::optional<std::string> main_file_name() const;

  [[nodiscard]] sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Transaction kinds: writes take the write lock at once, reads start
// deferred.
enum class TransactionKind { kImmediate, kDeferred };

// An open transaction. Ends with commit(); destroyed without it (a failure or
// an exception), it rolls back if the connection is still inside a
// transaction, ignoring a failure of the rollback.
class Transaction {
 public:
  // "BEGIN IMMEDIATE" or "BEGIN DEFERRED". `connection` must outlive this.
  [[nodiscard]] static DbResult<Transaction> begin(Connection& connection, TransactionKind kind);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // commit_transaction: "COMMIT"; when that fails with a transaction still
  // open, "ROLLBACK" (its own failure ignored). Returns the commit's failure.
  [[nodiscard]] DbResult<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

// Ends the open transaction of `connection` the same way.
[[nodiscard]] DbResult<void> commit_transaction(Connection& connection);
void rollback_if_open(Connection& connection);

}  // namespace store
