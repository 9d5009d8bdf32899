/*
 * Wraps SQLite's handles in owning types: Connection opens a database file and prepares Statement
 * objects, Statement binds Param values and reads its current row's columns, and Transaction
 * brackets work between BEGIN and COMMIT or ROLLBACK. Opening an absolute path first checks the
 * journal, WAL and shared-memory names beside the database, and when creating it makes the file
 * private before SQLite touches it. Every failure becomes a DbError carrying SQLite's primary
 * result code or kWrapperFailure, and map_database_error turns it into a StoreError. A Statement
 * must be bound before it is stepped, and its column views last only until the next step or reset.
 */
#include "store/sqlite_connection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/private_storage.h"

namespace store {
namespace {

// With a handle, sqlite3_errmsg gives that connection's latest detailed message; without one, as
// when opening could not even allocate it, only the generic text of the code is available.
DbError connection_error(sqlite3* db, int rc) {
  DbError error;
  // Masking keeps the primary code of an extended one, so SQLITE_IOERR_READ (266) becomes
  // SQLITE_IOERR (10), which lets map_database_error compare against SQLITE_FULL alone.
  error.code = rc & 0xff;
  error.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return error;
}

DbError wrapper_error(std::string message) { return DbError{kWrapperFailure, std::move(message)}; }

// What stands at `name`, as a user would call it.
std::string kind_of(const std::string& name) {
  struct stat status {};
  // lstat rather than stat, so a link is reported as a link and not as its target; a name that
  // cannot be examined still gets a readable wording.
  if (::lstat(name.c_str(), &status) != 0) return "something that cannot be examined";
  switch (status.st_mode & S_IFMT) {
    case S_IFIFO: return "a named pipe";
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFREG: return "a regular file";
    default: return "a special file";
  }
}

// SQLite opens the journal, WAL and shared-memory files beside the database
// with its own plain open() calls, which wait for good on a named pipe. Such
// a name that holds anything but a regular file was not made by SQLite, and
// the database is refused before SQLite looks at it. A link counts as not
// regular, whatever it points to: SQLite never makes one, and following it
// would put the journal elsewhere. The names sit beside the database file
// SQLite really opens, which is the given one with its links resolved.
DbResult<void> check_companion_files(const std::string& path) {
  // When the path cannot be resolved, the name as given is used for the checks.
  const auto resolved = platform::canonical_path(path);
  const std::string base = resolved ? resolved->string() : path;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string name = base + suffix;
    auto status = platform::link_status(name);
    if (!status) {
      // An absent companion file is the normal case; any other failure to examine the name refuses
      // the database, since SQLite might then block on it.
      if (status.error() == ENOENT) continue;
      return std::unexpected(DbError{SQLITE_CANTOPEN, name + ": " + sqlite3_errstr(SQLITE_CANTOPEN)});
    }
    if (status->type != platform::FileType::kRegular) {
      // The caller's answer names no file; the log tells the user what to
      // remove.
      const std::string message = name + " is " + kind_of(name) + ", not a regular file";
      // The log line reads, for example, "... -wal is a symbolic link, not a regular file", naming
      // what the user must remove.
      std::fprintf(stderr, "the database %s is refused: %s\n", base.c_str(), message.c_str());
      return std::unexpected(DbError{SQLITE_CANTOPEN, message});
    }
  }
  return {};
}

}  // namespace

// For example SQLITE_FULL gives StorageFull, while SQLITE_BUSY, SQLITE_CORRUPT or kWrapperFailure
// all give StorageFailed.
StoreError map_database_error(const DbError& error) {
  return error.code == SQLITE_FULL ? StoreError::StorageFull : StoreError::StorageFailed;
}

Param::Param(std::uint64_t value) : kind_(Kind::kInteger) {
  // 9223372036854775807 still fits, but 9223372036854775808 is marked out of range and makes
  // bind() fail at that parameter's index.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    kind_ = Kind::kOutOfRange;
  } else {
    integer_ = static_cast<std::int64_t>(value);
  }
}

// An empty optional binds SQL NULL instead of an empty text.
Param::Param(std::optional<std::string_view> text) : kind_(text ? Kind::kText : Kind::kNull) {
  if (text) text_ = *text;
}

Param::Param(std::optional<std::int64_t> value) : kind_(value ? Kind::kInteger : Kind::kNull) {
  if (value) integer_ = *value;
}

// --- Statement ---

Statement::~Statement() {
  // A default-constructed or moved-from Statement holds no handle and finalizes nothing.
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

// The source keeps its db_ but loses its statement, so its destructor does nothing.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before the other's is taken, so none leaks.
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

DbError Statement::error(int rc) const { return connection_error(db_, rc); }

DbResult<void> Statement::bind(std::initializer_list<Param> params) {
  // Reset and clearing come first, so a reused statement, such as a cached query run once per key,
  // starts from its first row with no value left over from the last binding.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  const int expected = sqlite3_bind_parameter_count(statement_);
  // kOneRecordQuery, for instance, has ?1 to ?3 and must be given exactly three values.
  if (static_cast<std::size_t>(expected) != params.size()) {
    return std::unexpected(wrapper_error("wrong number of parameters: " + std::to_string(params.size()) +
                                         " given, " + std::to_string(expected) + " expected"));
  }
  // SQLite numbers parameters from 1.
  int index = 1;
  for (const Param& param : params) {
    int rc = SQLITE_OK;
    switch (param.kind_) {
      case Param::Kind::kNull: rc = sqlite3_bind_null(statement_, index); break;
      case Param::Kind::kInteger: rc = sqlite3_bind_int64(statement_, index, param.integer_); break;
      case Param::Kind::kText:
        // SQLite keeps its own copy, so a parameter may be a temporary.
        rc = sqlite3_bind_text64(statement_, index, param.text_.data(), param.text_.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      case Param::Kind::kBlob:
        // An empty span may have no data pointer; SQLite would bind NULL.
        rc = param.blob_.empty()
                 ? sqlite3_bind_zeroblob(statement_, index, 0)
                 : sqlite3_bind_blob64(statement_, index, param.blob_.data(), param.blob_.size(), SQLITE_TRANSIENT);
        break;
      // Values bound before this one stay bound, and the next bind() clears them.
      case Param::Kind::kOutOfRange:
        return std::unexpected(wrapper_error("integer parameter " + std::to_string(index) + " out of range"));
    }
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    ++index;
  }
  return {};
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The failure is read before the reset, so it describes the failing step; the reset then leaves
  // the statement ready for a new bind or step.
  const DbError failure = error(rc);
  sqlite3_reset(statement_);
  return std::unexpected(failure);
}

DbResult<int> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  // Read before the reset: SQLite's count of rows changed by the connection's latest INSERT,
  // UPDATE or DELETE, which is this statement's own when it is one.
  const int changed = sqlite3_changes(db_);
  sqlite3_reset(statement_);
  return changed;
}

void Statement::reset() {
  if (statement_ != nullptr) sqlite3_reset(statement_);
}

DbResult<int> Statement::column_kind(int column, int expected) const {
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    return std::unexpected(wrapper_error("no column " + std::to_string(column)));
  }
  const int kind = sqlite3_column_type(statement_, column);
  // NULL passes for every expected kind so the optional readers can turn it into nullopt; any
  // other mismatch fails, so a stored integer read through text() is an error, not a conversion.
  if (kind != expected && kind != SQLITE_NULL) {
    return std::unexpected(wrapper_error("column " + std::to_string(column) + " has an unexpected type"));
  }
  return kind;
}

DbResult<std::optional<std::string_view>> Statement::column_text(int column, bool check_utf8) const {
  auto kind = column_kind(column, SQLITE_TEXT);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == SQLITE_NULL) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // A null pointer with a nonzero size means SQLite could not produce the text; a null pointer
  // with size 0 is just an empty text.
  if (data == nullptr && size > 0) return std::unexpected(error(SQLITE_NOMEM));
  std::string_view text(data == nullptr ? "" : data, static_cast<std::size_t>(size));
  if (check_utf8 && !base::is_valid_utf8(text)) {
    return std::unexpected(wrapper_error("column text is not valid UTF-8"));
  }
  return text;
}

DbResult<std::optional<std::string_view>> Statement::optional_text(int column) const {
  return column_text(column, /*check_utf8=*/true);
}

DbResult<std::string_view> Statement::text(int column) const {
  auto text = optional_text(column);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(wrapper_error("column " + std::to_string(column) + " is NULL"));
  return **text;
}

// A NULL column still fails here, as in text(); only the UTF-8 check is skipped.
DbResult<std::string_view> Statement::unchecked_text(int column) const {
  auto text = column_text(column, /*check_utf8=*/false);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(wrapper_error("column " + std::to_string(column) + " is NULL"));
  return **text;
}

DbResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  auto kind = column_kind(column, SQLITE_INTEGER);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == SQLITE_NULL) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

DbResult<std::int64_t> Statement::int64(int column) const {
  auto value = optional_int64(column);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(wrapper_error("column " + std::to_string(column) + " is NULL"));
  return **value;
}

DbResult<std::uint64_t> Statement::uint64(int column) const {
  auto value = int64(column);
  if (!value) return std::unexpected(value.error());
  // A negative stored value fails, so the result always lies between 0 and the signed 64-bit
  // maximum.
  if (*value < 0) return std::unexpected(wrapper_error("column " + std::to_string(column) + " is negative"));
  return static_cast<std::uint64_t>(*value);
}

DbResult<std::span<const std::uint8_t>> Statement::blob(int column) const {
  auto kind = column_kind(column, SQLITE_BLOB);
  if (!kind) return std::unexpected(kind.error());
  // Blobs have no optional reader, so NULL is always a failure; a zero-length blob may come with a
  // null pointer and gives an empty span.
  if (*kind == SQLITE_NULL) return std::unexpected(wrapper_error("column " + std::to_string(column) + " is NULL"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr && size > 0) return std::unexpected(error(SQLITE_NOMEM));
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

// --- Connection ---

DbResult<std::unique_ptr<Connection>> Connection::open(const std::string& path, int flags) {
  // A database file that SQLite would create is created here first, private
  // to the user; SQLite gives its journal, WAL and shared-memory files the
  // main file's mode. Only plain absolute names (a URI or ":memory:" is
  // SQLite's to interpret); failures are left for SQLite to report.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && path.starts_with('/')) (void)platform::create_private_file(path);
  // Only absolute paths are checked, the same condition as the private creation above.
  if (path.starts_with('/')) {
    if (auto checked = check_companion_files(path); !checked) return std::unexpected(checked.error());
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError failure = connection_error(db, rc);
    // SQLite may hand back a handle even when opening fails, and it is released here; closing a
    // null handle does nothing.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(failure));
  }
  // The constructor is private, so the object is built with new rather than make_unique.
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  // Statements are owned by their Statement objects, which never outlive
  // the connection; close_v2 tolerates a stray one all the same.
  sqlite3_close_v2(db_);
}

DbResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(db_, rc));
  return {};
}

DbResult<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied into the error before sqlite3_free releases SQLite's buffer.
    DbError failure{rc & 0xff, message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(failure));
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(db_, rc));
  // SQL that is empty or holds only comments prepares without error but yields no statement; it is
  // reported as a wrapper failure.
  if (statement == nullptr) return std::unexpected(wrapper_error("empty statement"));
  return Statement(statement, db_);
}

DbResult<Statement> Connection::prepare(std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(params); !bound) return std::unexpected(bound.error());
  return statement;
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::optional<std::string> Connection::main_file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  // SQLite names a temporary or in-memory database with an empty string, which is returned as
  // none.
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

// --- Transactions ---

DbResult<void> commit_transaction(Connection& connection) {
  auto committed = connection.execute_batch("COMMIT");
  // A COMMIT can fail and leave the transaction open, for example when the database is busy; it is
  // then rolled back so the connection is free for the next transaction.
  if (!committed && !connection.autocommit()) rollback_if_open(connection);
  return committed;
}

void rollback_if_open(Connection& connection) {
  if (!connection.autocommit()) (void)connection.execute_batch("ROLLBACK");
}

DbResult<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  // A deferred transaction takes no lock until its first read, while an immediate one takes the
  // write lock at BEGIN, so its later writes cannot fail for a lock another writer took first.
  auto begun = connection.execute_batch(kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // After commit() or a move the pointer is null, and nothing is rolled back.
  if (connection_ != nullptr) rollback_if_open(*connection_);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

DbResult<void> Transaction::commit() {
  // The pointer is cleared first, so the destructor never rolls back after a commit, whether it
  // succeeded or failed.
  Connection* connection = std::exchange(connection_, nullptr);
  return commit_transaction(*connection);
}

}  // namespace store
