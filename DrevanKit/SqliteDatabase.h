#pragma once

// A thin RAII layer over the SQLite C interface: connections with a prepared-statement cache,
// statements with positional arguments, rows read by column name, transactions and the online
// backup. The pool and queue that own connections live in SqlitePool.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace DrevanKit {

// Bytes stored in a BLOB column.
struct SqlBlob {
  std::string bytes;
  friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};

// One bound argument: NULL, integer, real, text or blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

inline SqlValue sqlNull() { return std::monostate{}; }
inline SqlValue sqlValue(std::int64_t v) { return v; }
inline SqlValue sqlValue(int v) { return static_cast<std::int64_t>(v); }
inline SqlValue sqlValue(long long v) { return static_cast<std::int64_t>(v); }
inline SqlValue sqlValue(bool v) { return static_cast<std::int64_t>(v ? 1 : 0); }
inline SqlValue sqlValue(double v) { return v; }
inline SqlValue sqlValue(std::string v) { return SqlValue{std::move(v)}; }
inline SqlValue sqlValue(std::string_view v) { return SqlValue{std::string(v)}; }
inline SqlValue sqlValue(const char* v) { return SqlValue{std::string(v)}; }
inline SqlValue sqlValue(SqlBlob v) { return SqlValue{std::move(v)}; }
inline SqlValue sqlValue(SqlValue v) { return v; }
template <typename T>
SqlValue sqlValue(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  return sqlValue(*v);
}

using SqlArguments = std::vector<SqlValue>;

template <typename... Args>
SqlArguments sqlArgs(Args&&... args) {
  SqlArguments out;
  out.reserve(sizeof...(Args));
  (out.push_back(sqlValue(std::forward<Args>(args))), ...);
  return out;
}

// Error of the SQLite toolkit: the primary and extended result codes, SQLite's message and the
// statement that failed (never its arguments, which may hold user text).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extendedCode, std::string message, std::string sql = {});
  int resultCode() const { return extendedCode_ & 0xff; }
  int extendedResultCode() const { return extendedCode_; }
  const std::string& sql() const { return sql_; }

 private:
  int extendedCode_;
  std::string sql_;
};

// Storage class of a column value.
enum class SqlType { integer, real, text, blob, null };

// Column name -> index, looked up by string_view without building a string per lookup.
struct SqlColumnNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using SqlColumnIndex = std::unordered_map<std::string, int, SqlColumnNameHash, std::equal_to<>>;

class SqliteStatement;

// The current row of a statement. Valid until the statement steps again.
class SqliteRow {
 public:
  explicit SqliteRow(const SqliteStatement& stmt) : stmt_(&stmt) {}

  int columnCount() const;
  // Index of a column by name; -1 when the row has no such column.
  int columnIndex(std::string_view name) const;
  bool hasColumn(std::string_view name) const { return columnIndex(name) >= 0; }

  SqlType type(int index) const;
  bool isNull(int index) const { return type(index) == SqlType::null; }
  std::int64_t int64(int index) const;
  double real(int index) const;
  std::string text(int index) const;
  SqlBlob blob(int index) const;

  std::optional<std::int64_t> optionalInt64(int index) const;
  std::optional<double> optionalReal(int index) const;
  std::optional<std::string> optionalText(int index) const;

  // Typed reads by column name for record decoding: a missing column or a value of the wrong
  // storage class throws SqliteError (a NULL where a value is required, text where a number is).
  std::int64_t requiredInt64(std::string_view name) const;
  double requiredReal(std::string_view name) const;
  std::string requiredText(std::string_view name) const;
  bool requiredBool(std::string_view name) const { return requiredInt64(name) != 0; }
  std::optional<std::int64_t> nullableInt64(std::string_view name) const;
  std::optional<double> nullableReal(std::string_view name) const;
  std::optional<std::string> nullableText(std::string_view name) const;
  std::optional<bool> nullableBool(std::string_view name) const;

 private:
  int requireColumn(std::string_view name) const;
  const SqliteStatement* stmt_;
};

// A prepared statement. Obtained from SqliteConnection::prepare (cached) or prepareUncached.
// Destroying a cached statement's handle resets it and returns it to the cache.
class SqliteStatement {
 public:
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  ~SqliteStatement();

  // Binds positional arguments, 1-based in order. Throws when the count does not match.
  void bind(const SqlArguments& args);
  // The same without copying text and blobs: `args` must stay alive and unchanged while the statement runs with
  // them, and until it is bound again or clearBindings() drops them.
  void bindBorrowed(const SqlArguments& args);
  // One positional parameter (1-based), for a loop that binds a record's fields one by one; text is read in place
  // as with bindBorrowed.
  void bindNullAt(int index);
  void bindInt64At(int index, std::int64_t value);
  void bindDoubleAt(int index, double value);
  void bindBorrowedTextAt(int index, std::string_view text);
  // Every parameter back to NULL.
  void clearBindings();
  // Steps once; true when a row is available.
  bool step();
  // Runs to completion, ignoring rows.
  void run();
  void reset();

  SqliteRow row() const { return SqliteRow(*this); }
  const std::string& sql() const { return state_->sql; }
  sqlite3_stmt* handle() const { return state_->stmt; }

 private:
  friend class SqliteConnection;
  friend class SqliteRow;
  struct State {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string sql;
    SqlColumnIndex columns;  // name -> index, built on first use
    bool columnsBuilt = false;
    bool busy = false;
    ~State();
  };
  SqliteStatement(std::shared_ptr<State> state, bool cached);
  [[noreturn]] void fail(int rc) const;
  void bindWith(const SqlArguments& args, void (*destructor)(void*));
  const SqlColumnIndex& columns() const;

  std::shared_ptr<State> state_;
  bool cached_ = false;
};

// One SQLite connection. Not thread-safe: one thread uses it at a time (the pool or queue that
// owns it makes sure of that).
class SqliteConnection {
 public:
  enum class OpenMode { readWriteCreate, readOnly };

  // Opens a file (or ":memory:"). Throws SqliteError when it cannot be opened.
  static std::unique_ptr<SqliteConnection> open(const std::string& path, OpenMode mode = OpenMode::readWriteCreate);
  // A private in-memory database, shared with no other connection.
  static std::unique_ptr<SqliteConnection> openInMemory();

  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  // Runs one or more statements without arguments (sqlite3_exec).
  void executeScript(const std::string& sql);
  // Runs one statement with arguments to completion.
  void execute(const std::string& sql, const SqlArguments& args = {});
  // Prepares a statement through the connection's cache; the statement is bound with args.
  SqliteStatement prepare(const std::string& sql, const SqlArguments& args = {});
  // The same, left unbound: its arguments are bound one by one (bindInt64At and the like) before it runs.
  SqliteStatement prepareUnbound(const std::string& sql);
  SqliteStatement prepareUncached(const std::string& sql, const SqlArguments& args = {});
  SqliteStatement prepareUncachedUnbound(const std::string& sql);

  // Calls fn for every row.
  void forEachRow(const std::string& sql, const SqlArguments& args, const std::function<void(const SqliteRow&)>& fn);
  // Decodes every row with fn; room for expectedRows rows is made first (a hint: more or fewer rows are fine).
  template <typename T, typename Fn>
  std::vector<T> fetchAll(const std::string& sql, const SqlArguments& args, Fn&& fn, std::size_t expectedRows = 0) {
    std::vector<T> out;
    out.reserve(expectedRows);
    auto stmt = prepare(sql, args);
    while (stmt.step()) out.push_back(fn(stmt.row()));
    return out;
  }
  // Decodes the first row with fn; absent without rows.
  template <typename T, typename Fn>
  std::optional<T> fetchOne(const std::string& sql, const SqlArguments& args, Fn&& fn) {
    auto stmt = prepare(sql, args);
    if (!stmt.step()) return std::nullopt;
    return fn(stmt.row());
  }
  // First column of the first row as an integer; absent without rows or for NULL.
  std::optional<std::int64_t> fetchInt64(const std::string& sql, const SqlArguments& args = {});
  std::optional<double> fetchReal(const std::string& sql, const SqlArguments& args = {});
  std::optional<std::string> fetchText(const std::string& sql, const SqlArguments& args = {});

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed by every INSERT, UPDATE or DELETE since the connection opened.
  std::int64_t totalChanges() const;
  std::int64_t lastInsertRowid() const;
  bool tableExists(const std::string& name);
  bool inTransaction() const;

  enum class TransactionKind { deferred, immediate };
  // Runs fn inside one transaction: committed when fn returns, rolled back when it throws (the
  // exception goes on to the caller).
  template <typename Fn>
  auto inTransaction(TransactionKind kind, Fn&& fn) -> decltype(fn()) {
    // Cached statements: BEGIN and COMMIT run around every read and write.
    execute(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    try {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        execute("COMMIT");
      } else {
        auto result = fn();
        execute("COMMIT");
        return result;
      }
    } catch (...) {
      rollbackQuietly();
      throw;
    }
  }

  // Copies this whole database into dest in one step (all pages).
  void backup(SqliteConnection& dest);

  void clearStatementCache();

  // The SQL function index_now(rowid), which the cache's full-text triggers consult before they index a row.
  // Normally it answers 1 and the trigger indexes the row at once. While deferring it answers 0 and notes the row
  // instead, so that a transaction writing many rows indexes them all in one statement at its end (the full-text
  // index writes a segment at every statement that opens a savepoint, which every statement with triggers does).
  // Whoever defers takes the noted rows before the transaction ends and indexes them.
  void deferIndexing(bool on);
  // The rows noted since the last call, in the order noted (a row may appear more than once).
  std::vector<std::int64_t> takeDeferredRows();

  // The SQL function journal_now(vmName, conversationID, sequenceID), which the cache's change-journal triggers
  // consult before they record a changed message. Normally it answers 1 and the trigger writes its journal row at
  // once. While deferring it answers 0 and keeps the row it would have written, so that a transaction changing many
  // messages writes their journal rows, the same rows in the same order, with one statement at its end.
  struct JournalNote {
    std::string vmName;
    std::string conversationID;
    std::int64_t sequenceID = 0;
    bool operator==(const JournalNote&) const = default;
  };
  void deferJournal(bool on);
  // The rows noted since the last call, in the order noted.
  std::vector<JournalNote> takeDeferredJournal();

  // The SQL function count_now(vmName, conversationID, delta), which the triggers that keep each conversation's
  // count of message rows consult before they add a row's delta to it. Normally it answers 1 and the trigger adds it
  // at once. While deferring it answers 0 and sums the deltas of each conversation instead, so that a transaction
  // writing many rows of a conversation changes its count once, at its end.
  struct CountNote {
    std::string vmName;
    std::string conversationID;
    std::int64_t delta = 0;
    bool operator==(const CountNote&) const = default;
  };
  void deferCounts(bool on);
  // The conversations noted since the last call, in the order first noted, each with the sum of its deltas.
  std::vector<CountNote> takeDeferredCounts();

  // What index_now, journal_now and count_now answer, for a writer that does the triggers' work itself (a new
  // message row: the message table has no insert triggers): true when the work is to be done now, false when it
  // was noted for the writer that defers it.
  bool indexesRowNow(std::int64_t row);
  bool journalsNow(std::string_view vmName, std::string_view conversationID, std::int64_t sequenceID);
  bool countsNow(std::string_view vmName, std::string_view conversationID, std::int64_t delta);

 private:
  SqliteConnection(sqlite3* db, std::string path);
  void rollbackQuietly();
  static void indexNow(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void journalNow(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void countNow(sqlite3_context* context, int argc, sqlite3_value** argv);
  [[noreturn]] void fail(int rc, const std::string& sql = {}) const;

  sqlite3* db_;
  std::string path_;
  std::unordered_map<std::string, std::shared_ptr<SqliteStatement::State>> cache_;
  bool deferIndexing_ = false;
  std::vector<std::int64_t> deferredRows_;
  bool deferJournal_ = false;
  std::vector<JournalNote> deferredJournal_;
  bool deferCounts_ = false;
  std::vector<CountNote> deferredCounts_;
};

}  // namespace DrevanKit
