// SQLite's functions as the program calls them, each passing on to the system's SQLite, which is opened with the
// first call instead of being linked: a launch maps it and binds its symbols (its own tables of functions are
// thousands of bindings) only once a database is opened, usually on a worker thread after the first window is up.
// The library is found by its fixed file name where the system keeps its libraries; a program without it stops
// with the loader's reason at its first database, as one linked to it would not have started.
//
// Each function below is declared by <sqlite3.h>, so a definition that does not match SQLite's own does not compile.
// A function the program starts to call that is missing here fails to link: add it to the list.

#include <sqlite3.h>

#include "Platform/SystemLibrary.h"

namespace {

constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

// The library, set up before its first use: without memory statistics, which the program never reads and which
// cost every allocation SQLite makes a process-wide lock (the writer's, the log copy's and every reader's alike).
struct ConfiguredSqlite {
  platform::SystemLibrary library{kSqliteLibrary};
  ConfiguredSqlite() {
    using Config = int(int, ...);
    library.require<Config>("sqlite3_config", "SQLite")(SQLITE_CONFIG_MEMSTATUS, 0);
  }
};

platform::SystemLibrary& sqliteLibrary() {
  static ConfiguredSqlite sqlite;
  return sqlite.library;
}

}  // namespace

#define ORVEK_SQLITE_FORWARD(Result, name, parameters, arguments) \
  ORVEK_SYSTEM_LIBRARY_FORWARD(sqliteLibrary(), "SQLite", Result, name, parameters, arguments)

ORVEK_SQLITE_FORWARD(int, sqlite3_open_v2, (const char* filename, sqlite3** db, int flags, const char* vfs),
                     (filename, db, flags, vfs))
ORVEK_SQLITE_FORWARD(int, sqlite3_close_v2, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(int, sqlite3_exec,
                     (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                      char** error),
                     (db, sql, callback, context, error))
ORVEK_SQLITE_FORWARD(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_changes64, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_total_changes64, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(int, sqlite3_busy_handler, (sqlite3 * db, int (*handler)(void*, int), void* context),
                     (db, handler, context))
ORVEK_SQLITE_FORWARD(void, sqlite3_free, (void* memory), (memory))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_memory_used, (void), ())
ORVEK_SQLITE_FORWARD(int, sqlite3_errcode, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(int, sqlite3_extended_errcode, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(const char*, sqlite3_errstr, (int code), (code))
ORVEK_SQLITE_FORWARD(int, sqlite3_get_autocommit, (sqlite3 * db), (db))
ORVEK_SQLITE_FORWARD(sqlite3_filename, sqlite3_db_filename, (sqlite3 * db, const char* name), (db, name))
ORVEK_SQLITE_FORWARD(int, sqlite3_prepare_v3,
                     (sqlite3 * db, const char* sql, int bytes, unsigned int flags, sqlite3_stmt** statement,
                      const char** tail),
                     (db, sql, bytes, flags, statement, tail))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_blob64,
                     (sqlite3_stmt * statement, int index, const void* data, sqlite3_uint64 bytes,
                      void (*destructor)(void*)),
                     (statement, index, data, bytes, destructor))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_double, (sqlite3_stmt * statement, int index, double value),
                     (statement, index, value))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                     (statement, index, value))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_null, (sqlite3_stmt * statement, int index), (statement, index))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_text64,
                     (sqlite3_stmt * statement, int index, const char* text, sqlite3_uint64 bytes,
                      void (*destructor)(void*), unsigned char encoding),
                     (statement, index, text, bytes, destructor, encoding))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_pointer,
                     (sqlite3_stmt * statement, int index, void* pointer, const char* type, void (*destructor)(void*)),
                     (statement, index, pointer, type, destructor))
ORVEK_SQLITE_FORWARD(int, sqlite3_bind_parameter_count, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(int, sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(int, sqlite3_step, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(int, sqlite3_reset, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(int, sqlite3_column_count, (sqlite3_stmt * statement), (statement))
ORVEK_SQLITE_FORWARD(const char*, sqlite3_column_name, (sqlite3_stmt * statement, int column), (statement, column))
ORVEK_SQLITE_FORWARD(const void*, sqlite3_column_blob, (sqlite3_stmt * statement, int column), (statement, column))
ORVEK_SQLITE_FORWARD(double, sqlite3_column_double, (sqlite3_stmt * statement, int column), (statement, column))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
                     (statement, column))
ORVEK_SQLITE_FORWARD(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
                     (statement, column))
ORVEK_SQLITE_FORWARD(int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))
ORVEK_SQLITE_FORWARD(int, sqlite3_column_type, (sqlite3_stmt * statement, int column), (statement, column))
ORVEK_SQLITE_FORWARD(int, sqlite3_create_function_v2,
                     (sqlite3 * db, const char* name, int arguments, int encoding, void* context,
                      void (*function)(sqlite3_context*, int, sqlite3_value**),
                      void (*step)(sqlite3_context*, int, sqlite3_value**), void (*finish)(sqlite3_context*),
                      void (*destroy)(void*)),
                     (db, name, arguments, encoding, context, function, step, finish, destroy))
ORVEK_SQLITE_FORWARD(sqlite3_int64, sqlite3_value_int64, (sqlite3_value * value), (value))
ORVEK_SQLITE_FORWARD(const void*, sqlite3_value_blob, (sqlite3_value * value), (value))
ORVEK_SQLITE_FORWARD(int, sqlite3_value_bytes, (sqlite3_value * value), (value))
ORVEK_SQLITE_FORWARD(const unsigned char*, sqlite3_value_text, (sqlite3_value * value), (value))
ORVEK_SQLITE_FORWARD(int, sqlite3_value_type, (sqlite3_value * value), (value))
ORVEK_SQLITE_FORWARD(void, sqlite3_result_error, (sqlite3_context * context, const char* message, int bytes),
                     (context, message, bytes))
ORVEK_SQLITE_FORWARD(void, sqlite3_result_error_nomem, (sqlite3_context * context), (context))
ORVEK_SQLITE_FORWARD(void*, sqlite3_get_auxdata, (sqlite3_context * context, int n), (context, n))
ORVEK_SQLITE_FORWARD(void, sqlite3_set_auxdata, (sqlite3_context * context, int n, void* data, void (*destroy)(void*)),
                     (context, n, data, destroy))
ORVEK_SQLITE_FORWARD(void*, sqlite3_user_data, (sqlite3_context * context), (context))
ORVEK_SQLITE_FORWARD(void, sqlite3_result_int, (sqlite3_context * context, int value), (context, value))
ORVEK_SQLITE_FORWARD(sqlite3_backup*, sqlite3_backup_init,
                     (sqlite3 * destination, const char* destinationName, sqlite3* source, const char* sourceName),
                     (destination, destinationName, source, sourceName))
ORVEK_SQLITE_FORWARD(int, sqlite3_backup_step, (sqlite3_backup * backup, int pages), (backup, pages))
ORVEK_SQLITE_FORWARD(int, sqlite3_backup_finish, (sqlite3_backup * backup), (backup))
ORVEK_SQLITE_FORWARD(void*, sqlite3_wal_hook, (sqlite3 * db, int (*hook)(void*, sqlite3*, const char*, int), void* context),
                     (db, hook, context))
ORVEK_SQLITE_FORWARD(int, sqlite3_wal_checkpoint_v2,
                     (sqlite3 * db, const char* name, int mode, int* logFrames, int* checkpointedFrames),
                     (db, name, mode, logFrames, checkpointedFrames))
ORVEK_SQLITE_FORWARD(sqlite3_vfs*, sqlite3_vfs_find, (const char* name), (name))
ORVEK_SQLITE_FORWARD(int, sqlite3_vfs_register, (sqlite3_vfs * vfs, int makeDefault), (vfs, makeDefault))
