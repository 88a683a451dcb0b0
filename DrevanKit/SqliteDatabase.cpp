/*
 * Opens SQLite connections, compiles and runs their statements, and turns result columns and error
 * codes into C++ values and SqliteError exceptions. A connection lends a compiled statement to a
 * move-only handle; the handle binds arguments, steps, exposes the current row, and on destruction
 * leaves the statement reset and ready for its next user. The State behind a handle is shared with
 * the connection's cache, and its busy flag keeps two handles from driving one cached statement.
 * Three SQL functions registered at open let triggers ask whether to do their work now or have it
 * noted on the connection, to be taken and written in bulk before the transaction ends.
 */
#include "DrevanKit/SqliteDatabase.h"
#include "DrevanKit/SqliteLogBuffer.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace DrevanKit {

SqliteError::SqliteError(int extendedCode, std::string message, std::string sql)
    : std::runtime_error(std::move(message)), extendedCode_(extendedCode), sql_(std::move(sql)) {}

// MARK: - Statement

SqliteStatement::State::~State() {
  // The pointer is still null when preparing failed or the SQL held no statement, so there is
  // nothing to finalize then.
  if (stmt) sqlite3_finalize(stmt);
}

SqliteStatement::SqliteStatement(std::shared_ptr<State> state, bool cached) : state_(std::move(state)), cached_(cached) {
  // Set here and cleared when the handle lets go; prepareUnbound reads it to decide whether a
  // cached statement may be lent out.
  state_->busy = true;
}

// Leaves `other` without a state, so its destructor returns early and the statement stays busy
// under the new handle, in the middle of its rows if it was stepping.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : state_(std::move(other.state_)), cached_(other.cached_) {}

// The statement held so far is released just as the destructor would do it, before the new one is
// taken over; otherwise its cache entry would stay busy for good and each later prepare of that
// SQL would compile a fresh statement.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (state_) {
      sqlite3_reset(state_->stmt);
      sqlite3_clear_bindings(state_->stmt);
      state_->busy = false;
    }
    state_ = std::move(other.state_);
    cached_ = other.cached_;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (!state_) return;
  // The reset ends a half-read query, and with it the read lock it may hold. Clearing the bindings
  // drops pointers left by bindBorrowed, whose text may be freed soon after. Only then is the
  // statement offered to others.
  sqlite3_reset(state_->stmt);
  sqlite3_clear_bindings(state_->stmt);
  state_->busy = false;
}

void SqliteStatement::fail(int rc) const {
  const char* msg = state_->db ? sqlite3_errmsg(state_->db) : sqlite3_errstr(rc);
  int ext = state_->db ? sqlite3_extended_errcode(state_->db) : rc;
  // The connection holds the error of its latest call, which need not be this one. The extended
  // code is kept only if its low byte, the primary code, agrees with rc: 517
  // (SQLITE_BUSY_SNAPSHOT) has low byte 5, so it stands for an rc of 5 (SQLITE_BUSY); with any
  // other low byte rc itself is reported.
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  throw SqliteError(ext, msg ? msg : "SQLite error", state_->sql);
}

// SQLITE_TRANSIENT makes SQLite copy text and blobs during the call, so `args` may be a temporary.
void SqliteStatement::bind(const SqlArguments& args) { bindWith(args, SQLITE_TRANSIENT); }

void SqliteStatement::bindBorrowed(const SqlArguments& args) { bindWith(args, SQLITE_STATIC); }

void SqliteStatement::clearBindings() { sqlite3_clear_bindings(state_->stmt); }

// As with all binds, the statement must be freshly prepared or reset: SQLite answers SQLITE_MISUSE
// once it has been stepped. An index outside the statement's parameters gives SQLITE_RANGE; both
// are thrown.
void SqliteStatement::bindNullAt(int index) {
  if (const int rc = sqlite3_bind_null(state_->stmt, index); rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindInt64At(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(state_->stmt, index, value); rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindDoubleAt(int index, double value) {
  if (const int rc = sqlite3_bind_double(state_->stmt, index, value); rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bindBorrowedTextAt(int index, std::string_view text) {
  // The length is passed along, so the view needs no terminator. A view whose data() is null binds
  // NULL, not an empty text.
  const int rc = sqlite3_bind_text64(state_->stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc);
}

// `destructor` decides who owns the bytes: SQLITE_TRANSIENT has them copied, SQLITE_STATIC has
// them read in place. The count is checked before anything is bound, since SQLite would silently
// treat a missing argument as NULL: two parameters and one argument throw SQLITE_RANGE.
void SqliteStatement::bindWith(const SqlArguments& args, void (*destructor)(void*)) {
  sqlite3_stmt* s = state_->stmt;
  const int expected = sqlite3_bind_parameter_count(s);
  if (static_cast<int>(args.size()) != expected) {
    throw SqliteError(SQLITE_RANGE,
                      "wrong number of statement arguments: expected " + std::to_string(expected) + ", got " +
                          std::to_string(args.size()),
                      state_->sql);
  }
  // Arguments count from 0 and SQL parameters from 1, so args[0] goes to parameter 1. An empty
  // std::string still has a non-null data(), so it is stored as empty text or an empty blob and
  // not as NULL.
  for (int i = 0; i < expected; ++i) {
    const SqlValue& v = args[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(s, i + 1);
    } else if (auto p = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(s, i + 1, *p);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(s, i + 1, *d);
    } else if (auto t = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(s, i + 1, t->data(), t->size(), destructor, SQLITE_UTF8);
    } else if (auto b = std::get_if<SqlBlob>(&v)) {
      rc = sqlite3_bind_blob64(s, i + 1, b->bytes.data(), b->bytes.size(), destructor);
    }
    if (rc != SQLITE_OK) fail(rc);
  }
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(state_->stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Resetting after a failed step lets the statement be used again and keeps that step's error on
  // the connection, where fail() then reads its message.
  sqlite3_reset(state_->stmt);
  fail(rc);
}

// Leaves the statement finished but not reset: call reset() before binding new arguments to the
// same handle.
void SqliteStatement::run() {
  while (step()) {
  }
}

void SqliteStatement::reset() { sqlite3_reset(state_->stmt); }

// The index lives in the shared State, so a cached statement builds it once and later handles for
// the same SQL find it ready. For SELECT a.id, b.id the name "id" leads to column 0.
const SqlColumnIndex& SqliteStatement::columns() const {
  if (!state_->columnsBuilt) {
    const int n = sqlite3_column_count(state_->stmt);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(state_->stmt, i);
      if (name) state_->columns.emplace(name, i);  // the first column of a name wins
    }
    state_->columnsBuilt = true;
  }
  return state_->columns;
}

// MARK: - Row

int SqliteRow::columnCount() const { return sqlite3_column_count(stmt_->handle()); }

int SqliteRow::columnIndex(std::string_view name) const {
  const auto& cols = stmt_->columns();
  auto it = cols.find(name);
  return it == cols.end() ? -1 : it->second;
}

SqlType SqliteRow::type(int index) const {
  switch (sqlite3_column_type(stmt_->handle(), index)) {
    case SQLITE_INTEGER: return SqlType::integer;
    case SQLITE_FLOAT: return SqlType::real;
    case SQLITE_TEXT: return SqlType::text;
    case SQLITE_BLOB: return SqlType::blob;
    default: return SqlType::null;
  }
}

std::int64_t SqliteRow::int64(int index) const { return sqlite3_column_int64(stmt_->handle(), index); }
double SqliteRow::real(int index) const { return sqlite3_column_double(stmt_->handle(), index); }

std::string SqliteRow::text(int index) const {
  // The text is asked for before its length, because the first call may convert the value (a
  // number to digits, UTF-16 to UTF-8) and the byte count must be that of the converted text. The
  // bytes belong to SQLite until the next step, hence the copy; NULL reads as an empty string.
  const unsigned char* p = sqlite3_column_text(stmt_->handle(), index);
  const int n = sqlite3_column_bytes(stmt_->handle(), index);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

SqlBlob SqliteRow::blob(int index) const {
  const void* p = sqlite3_column_blob(stmt_->handle(), index);
  const int n = sqlite3_column_bytes(stmt_->handle(), index);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
  // empty SqlBlob; use isNull to tell them apart.
  if (!p) return {};
  return SqlBlob{std::string(static_cast<const char*>(p), static_cast<size_t>(n))};
}

// A negative index counts as absent, so the -1 of columnIndex for an unknown name can be passed
// straight in.
std::optional<std::int64_t> SqliteRow::optionalInt64(int index) const {
  if (index < 0 || isNull(index)) return std::nullopt;
  return int64(index);
}
std::optional<double> SqliteRow::optionalReal(int index) const {
  if (index < 0 || isNull(index)) return std::nullopt;
  return real(index);
}
std::optional<std::string> SqliteRow::optionalText(int index) const {
  if (index < 0 || isNull(index)) return std::nullopt;
  return text(index);
}

// Turns a missing column into an exception, so that the typed reads can tell a query lacking the
// column from a row holding NULL in it.
int SqliteRow::requireColumn(std::string_view name) const {
  const int i = columnIndex(name);
  if (i < 0) throw SqliteError(SQLITE_MISMATCH, "no column named " + std::string(name), stmt_->sql());
  return i;
}

namespace {
[[noreturn]] void badValue(std::string_view name, const char* what, const std::string& sql) {
  throw SqliteError(SQLITE_MISMATCH, "column " + std::string(name) + " cannot be read as " + what, sql);
}

// Integer view of a stored value: integers as they are, reals only when they hold an exact
// integer within range (a saturated read would silently change the value).
bool integerOf(const SqliteRow& row, int i, std::int64_t& out) {
  switch (row.type(i)) {
    case SqlType::integer: out = row.int64(i); return true;
    case SqlType::real: {
      const double d = row.real(i);
      // Both limits are exact doubles: -2^63 fits in an int64 and is allowed, 2^63 is one past the
      // largest and is refused, as casting it would be undefined. So 3.0 gives 3, while 3.5,
      // infinity and NaN are refused.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return false;
      }
      out = static_cast<std::int64_t>(d);
      return true;
    }
    default: return false;
  }
}
}  // namespace

std::int64_t SqliteRow::requiredInt64(std::string_view name) const {
  const int i = requireColumn(name);
  std::int64_t v = 0;
  if (!integerOf(*this, i, v)) badValue(name, "an integer", stmt_->sql());
  return v;
}

// An integer is accepted and widened, since SQLite may store a whole number as an integer: 7 reads
// as 7.0. Text is refused even when it looks like a number.
double SqliteRow::requiredReal(std::string_view name) const {
  const int i = requireColumn(name);
  const SqlType t = type(i);
  if (t != SqlType::integer && t != SqlType::real) badValue(name, "a number", stmt_->sql());
  return real(i);
}

// Only NULL is refused. Other storage classes go through SQLite's conversion, so an integer 42
// reads as "42".
std::string SqliteRow::requiredText(std::string_view name) const {
  const int i = requireColumn(name);
  const SqlType t = type(i);
  if (t == SqlType::null) badValue(name, "text", stmt_->sql());
  return text(i);
}

// Absent means a stored NULL; a column the query did not return still throws, as does text, a blob
// or a real with a fraction.
std::optional<std::int64_t> SqliteRow::nullableInt64(std::string_view name) const {
  const int i = requireColumn(name);
  if (isNull(i)) return std::nullopt;
  std::int64_t v = 0;
  if (!integerOf(*this, i, v)) badValue(name, "an integer", stmt_->sql());
  return v;
}

std::optional<double> SqliteRow::nullableReal(std::string_view name) const {
  const int i = requireColumn(name);
  const SqlType t = type(i);
  if (t == SqlType::null) return std::nullopt;
  if (t != SqlType::integer && t != SqlType::real) badValue(name, "a number", stmt_->sql());
  return real(i);
}

std::optional<std::string> SqliteRow::nullableText(std::string_view name) const {
  const int i = requireColumn(name);
  if (isNull(i)) return std::nullopt;
  return text(i);
}

std::optional<bool> SqliteRow::nullableBool(std::string_view name) const {
  auto v = nullableInt64(name);
  if (!v) return std::nullopt;
  return *v != 0;
}

// MARK: - Connection

SqliteConnection::SqliteConnection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

SqliteConnection::~SqliteConnection() {
  // Dropping the cache finalizes the idle statements. One still held by a handle outlives this,
  // and sqlite3_close_v2 then puts off the real close until that statement is finalized; plain
  // sqlite3_close would refuse with SQLITE_BUSY.
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

namespace {

// Creates a missing database file empty and readable only by its owner, whatever the umask, before SQLite opens
// it: SQLite would create it with the umask's mode, and gives its log and shared-memory files the mode of the
// database file. An existing file is left as it is.
void createPrivateDatabaseFile(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // it exists, or SQLite reports why it cannot be created
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& path, OpenMode mode) {
  // Must come before sqlite3_open_v2, which would otherwise create the file with its own mode.
  if (mode == OpenMode::readWriteCreate) createPrivateDatabaseFile(path);
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's per-connection locking, which is why only one thread may use a
  // connection at a time.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  flags |= mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The log's frames reach the system in large writes (SqliteLogBuffer.h).
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, sqlitelog::bufferedLogVfs());
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // The message is copied first, because closing frees it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    if (db) sqlite3_close_v2(db);
    throw SqliteError(ext, "cannot open database: " + msg);
  }
  sqlite3_extended_result_codes(db, 1);
  // From here the connection object owns `db`, so a throw below closes it. Its heap address is
  // also handed to SQLite as the user data of the three functions, so the object must not be
  // relocated.
  auto conn = std::unique_ptr<SqliteConnection>(new SqliteConnection(db, path));
  // Registered on every connection, so that any connection may write rows that the triggers index.
  const int registered = sqlite3_create_function_v2(db, "index_now", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, conn.get(),
                                                    &SqliteConnection::indexNow, nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) conn->fail(registered);
  // SQLITE_INNOCUOUS lets triggers call the function even where the schema is not trusted.
  // SQLITE_DETERMINISTIC is left out: the answer changes with the defer flag and a call may note a
  // row, so SQLite must not reuse an earlier result.
  const int journal = sqlite3_create_function_v2(db, "journal_now", 3, SQLITE_UTF8 | SQLITE_INNOCUOUS, conn.get(),
                                                 &SqliteConnection::journalNow, nullptr, nullptr, nullptr);
  if (journal != SQLITE_OK) conn->fail(journal);
  const int counts = sqlite3_create_function_v2(db, "count_now", 3, SQLITE_UTF8 | SQLITE_INNOCUOUS, conn.get(),
                                                &SqliteConnection::countNow, nullptr, nullptr, nullptr);
  if (counts != SQLITE_OK) conn->fail(counts);
  // A file that is not a database fails on its first read, not on open: read the schema now so
  // that opening such a file throws.
  conn->executeScript("SELECT count(*) FROM sqlite_master");
  return conn;
}

std::unique_ptr<SqliteConnection> SqliteConnection::openInMemory() { return open(":memory:"); }

void SqliteConnection::indexNow(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* connection = static_cast<SqliteConnection*>(sqlite3_user_data(context));
  sqlite3_result_int(context, argc < 1 || connection->indexesRowNow(sqlite3_value_int64(argv[0])) ? 1 : 0);
}

// Has a side effect: while deferring, each call adds a note, so ask once per row written and leave
// the indexing to the deferrer when the answer is false.
bool SqliteConnection::indexesRowNow(std::int64_t row) {
  if (!deferIndexing_) return true;
  deferredRows_.push_back(row);
  return false;
}

// Switches only the answer. Rows already noted stay until takeDeferredRows, even after deferring
// is turned off.
void SqliteConnection::deferIndexing(bool on) { deferIndexing_ = on; }

// Hands over the notes and leaves an empty list, so no row is handed out twice for one note.
std::vector<std::int64_t> SqliteConnection::takeDeferredRows() { return std::exchange(deferredRows_, {}); }

namespace {

// A key column's text as SQLite holds it (its bytes need no terminator here, so none is added).
std::string_view heldText(sqlite3_value* v) {
  // The pointer is fetched before the length, as SQLite asks. It is null for an empty or NULL
  // value, which becomes an empty view. The view is good only during the SQL function call, so
  // whoever keeps the text must copy it.
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(v));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// The note `notes` hold for a conversation, null while none: a transaction's changes are mostly to one or a few
// conversations, so the last one noted is looked at first.
template <typename Note>
Note* noteOf(std::vector<Note>& notes, std::string_view vmName, std::string_view conversationID) {
  // Searches from the newest note back. The pointer returned is into the vector and does not
  // survive a push_back.
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    if (it->vmName == vmName && it->conversationID == conversationID) return &*it;
  }
  return nullptr;
}

}  // namespace

void SqliteConnection::journalNow(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* connection = static_cast<SqliteConnection*>(sqlite3_user_data(context));
  const bool now =
      argc < 3 || connection->journalsNow(heldText(argv[0]), heldText(argv[1]), sqlite3_value_int64(argv[2]));
  sqlite3_result_int(context, now ? 1 : 0);
}

// Unlike countsNow this never merges: a message changed twice is noted twice, as the trigger would
// have written two rows.
bool SqliteConnection::journalsNow(std::string_view vmName, std::string_view conversationID, std::int64_t sequenceID) {
  if (!deferJournal_) return true;
  deferredJournal_.push_back(JournalNote{std::string(vmName), std::string(conversationID), sequenceID});
  return false;
}

void SqliteConnection::deferJournal(bool on) { deferJournal_ = on; }

std::vector<SqliteConnection::JournalNote> SqliteConnection::takeDeferredJournal() {
  return std::exchange(deferredJournal_, {});
}

void SqliteConnection::countNow(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* connection = static_cast<SqliteConnection*>(sqlite3_user_data(context));
  const bool now =
      argc < 3 || connection->countsNow(heldText(argv[0]), heldText(argv[1]), sqlite3_value_int64(argv[2]));
  sqlite3_result_int(context, now ? 1 : 0);
}

// Deltas of +1, +1 and -1 for one conversation leave a single note with delta 1. A sum that comes
// to 0 keeps its note, so the list may hold conversations whose count does not change.
bool SqliteConnection::countsNow(std::string_view vmName, std::string_view conversationID, std::int64_t delta) {
  if (!deferCounts_) return true;
  if (CountNote* note = noteOf(deferredCounts_, vmName, conversationID)) {
    note->delta += delta;
  } else {
    deferredCounts_.push_back(CountNote{std::string(vmName), std::string(conversationID), delta});
  }
  return false;
}

void SqliteConnection::deferCounts(bool on) { deferCounts_ = on; }

std::vector<SqliteConnection::CountNote> SqliteConnection::takeDeferredCounts() {
  return std::exchange(deferredCounts_, {});
}

void SqliteConnection::fail(int rc, const std::string& sql) const {
  const char* msg = sqlite3_errmsg(db_);
  int ext = sqlite3_extended_errcode(db_);
  // Same rule as in SqliteStatement::fail: the connection's extended code counts only if its
  // primary code matches rc.
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;
  throw SqliteError(ext, msg ? msg : "SQLite error", sql);
}

// Stops at the first statement that fails. Those before it keep their effect unless the script or
// its caller opened a transaction. Result rows are discarded.
void SqliteConnection::executeScript(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // `err` is memory SQLite allocated: it is copied and then freed before the throw.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int ext = sqlite3_extended_errcode(db_);
    if ((ext & 0xff) != (rc & 0xff)) ext = rc;
    throw SqliteError(ext, msg, sql);
  }
}

// The handle is a temporary, so the statement is back in the cache when this line ends, also when
// run() throws.
void SqliteConnection::execute(const std::string& sql, const SqlArguments& args) { prepare(sql, args).run(); }

SqliteStatement SqliteConnection::prepareUncached(const std::string& sql, const SqlArguments& args) {
  auto stmt = prepareUncachedUnbound(sql);
  stmt.bind(args);
  return stmt;
}

SqliteStatement SqliteConnection::prepareUncachedUnbound(const std::string& sql) {
  auto state = std::make_shared<SqliteStatement::State>();
  state->db = db_;
  state->sql = sql;
  // No tail pointer is taken, so only the first statement in `sql` is compiled; several at once
  // belong in executeScript.
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), 0, &state->stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  // SQLite reports success with a null statement for text that is blank or only a comment.
  if (!state->stmt) throw SqliteError(SQLITE_MISUSE, "empty statement", sql);
  return SqliteStatement(std::move(state), false);
}

SqliteStatement SqliteConnection::prepare(const std::string& sql, const SqlArguments& args) {
  auto stmt = prepareUnbound(sql);
  // If binding throws, the handle's destructor still resets the statement and clears busy, so the
  // cached entry stays usable.
  stmt.bind(args);
  return stmt;
}

// Looks up by exact SQL text and has three outcomes: an idle cached statement is lent, a busy one
// is left alone and a separate one compiled, and an unknown text is compiled and cached. The busy
// case arises when a forEachRow callback runs the same SQL: sharing would reset the outer loop's
// statement under it.
SqliteStatement SqliteConnection::prepareUnbound(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second->busy) return SqliteStatement(it->second, true);
  if (it != cache_.end()) return prepareUncachedUnbound(sql);  // in use further up the stack
  auto state = std::make_shared<SqliteStatement::State>();
  state->db = db_;
  state->sql = sql;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept long, so it avoids its
  // limited lookaside memory for it.
  const int rc =
      sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &state->stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, sql);
  if (!state->stmt) throw SqliteError(SQLITE_MISUSE, "empty statement", sql);
  // The cache and the handle now share the State. An entry stays until clearStatementCache or the
  // connection's end, so put changing values in arguments and not in the SQL text.
  cache_.emplace(sql, state);
  return SqliteStatement(std::move(state), true);
}

// `fn` may use this connection, even with the same SQL, but must not keep the row: it points at
// the local statement and changes with each step.
void SqliteConnection::forEachRow(const std::string& sql, const SqlArguments& args,
                                  const std::function<void(const SqliteRow&)>& fn) {
  auto stmt = prepare(sql, args);
  while (stmt.step()) fn(stmt.row());
}

// No row and a NULL in the first column both give an absent result. Further rows are never stepped
// to; the handle's destructor resets the query.
std::optional<std::int64_t> SqliteConnection::fetchInt64(const std::string& sql, const SqlArguments& args) {
  auto stmt = prepare(sql, args);
  if (!stmt.step()) return std::nullopt;
  auto row = stmt.row();
  if (row.isNull(0)) return std::nullopt;
  return row.int64(0);
}

std::optional<double> SqliteConnection::fetchReal(const std::string& sql, const SqlArguments& args) {
  auto stmt = prepare(sql, args);
  if (!stmt.step()) return std::nullopt;
  auto row = stmt.row();
  if (row.isNull(0)) return std::nullopt;
  return row.real(0);
}

std::optional<std::string> SqliteConnection::fetchText(const std::string& sql, const SqlArguments& args) {
  auto stmt = prepare(sql, args);
  if (!stmt.step()) return std::nullopt;
  auto row = stmt.row();
  if (row.isNull(0)) return std::nullopt;
  return row.text(0);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }
std::int64_t SqliteConnection::totalChanges() const { return sqlite3_total_changes64(db_); }
std::int64_t SqliteConnection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::tableExists(const std::string& name) {
  // Views do not count, nor do temporary tables, which are listed in a schema table of their own.
  return fetchInt64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", sqlArgs(name)).has_value();
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK.
bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Some errors, such as a full disk, can make SQLite roll back by itself, and a second ROLLBACK
// would then fail, hence the check. The result is ignored and nothing is thrown, because this runs
// while the caller's exception is being passed on.
void SqliteConnection::rollbackQuietly() {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteConnection::backup(SqliteConnection& dest) {
  sqlite3_backup* b = sqlite3_backup_init(dest.db_, "main", db_, "main");
  // SQLite records backup errors on the destination connection, so the message is read from there.
  if (!b) dest.fail(sqlite3_errcode(dest.db_));
  const int rc = sqlite3_backup_step(b, -1);
  // Finishing frees the backup object, so it comes before either check can throw. Both codes are
  // needed: a step stopped by SQLITE_BUSY or SQLITE_LOCKED is not reported again by finish.
  const int finish = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw SqliteError(rc, std::string("backup failed: ") + sqlite3_errstr(rc));
  if (finish != SQLITE_OK) dest.fail(finish);
  // The destination's idle statements were compiled against the content just overwritten.
  dest.clearStatementCache();
}

void SqliteConnection::clearStatementCache() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    // A busy statement belongs to a live handle and stays cached, to be lent again once that
    // handle is gone.
    if (it->second->busy) {
      ++it;
    } else {
      it = cache_.erase(it);
    }
  }
}

}  // namespace DrevanKit
