#pragma once

// A part of this program that it loads on first use (the web engine's, the media libraries'): a shared library in
// lib/orvek/ beside the program's folder, found from the program's own location alone (never from the environment or
// anything outside input names), whose one entry point gives a table of functions of a known version. A program
// that links the part's code itself (the test programs) gives its entry point instead, and nothing is loaded.
//
//   extern "C" const WebTable* orvek_web_module() __attribute__((weak));
//   platform::ProgramModule<WebTable> web{"liborvek-web.so", "orvek_web_module", "the web engine module",
//                                          &orvek_web_module};
//   if (const WebTable* table = web.get(&error, onFailure)) ...
//
// The table type has `static constexpr int kVersion` and an `int version` member. Thread-safe.

#include <QtCore/QString>

#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The file in lib/orvek/ beside the program's folder; empty when the program's folder is unknown.
QString programModulePath(const char* fileName);
// Opens the library at `path` with every symbol resolved now and returns its entry point; null, with the reason in
// `error` (naming the part as `what`), when it cannot be opened or has no such entry point. A library opened stays
// loaded for the rest of the run.
void* openProgramModule(const QString& path, const char* entryName, const std::string& what, std::string* error);

template <class Table>
class ProgramModule {
 public:
  using Entry = const Table* (*)();

  ProgramModule(const char* fileName, const char* entryName, std::string what, Entry linked)
      : fileName_(fileName), entryName_(entryName), what_(std::move(what)), linked_(linked) {}

  // The table, loaded on the first call; null when it cannot be, with the reason in `error` (and once to
  // `onFailure`). Later calls give the same answer without trying again.
  const Table* get(std::string* error = nullptr, const std::function<void(const std::string&)>& onFailure = {}) {
    std::lock_guard guard(mutex_);
    if (!tried_) {
      tried_ = true;
      if (linked_) {
        table_ = checked(linked_(), &error_);
      } else if (const QString file = path(); file.isEmpty()) {
        error_ = "the program's own folder is unknown";
      } else {
        table_ = loadFrom(file, &error_);
      }
      if (!table_ && onFailure) onFailure(error_);
    }
    if (!table_ && error) *error = error_;
    return table_;
  }
  // The table when it is loaded already, else null; never loads it.
  const Table* loaded() const {
    std::lock_guard guard(mutex_);
    return table_;
  }
  // Where the program looks for it.
  QString path() const { return programModulePath(fileName_); }
  // Loads the library at `path` (what get does with path()); null, with the reason in `error`, when it is no such
  // part of this program. Not kept; the path is the caller's, never outside input.
  const Table* loadFrom(const QString& path, std::string* error) const {
    void* entry = openProgramModule(path, entryName_, what_, error);
    if (!entry) return nullptr;
    return checked(reinterpret_cast<Entry>(entry)(), error);
  }

 private:
  const Table* checked(const Table* table, std::string* error) const {
    if (!table) {
      *error = what_ + " gave no functions";
      return nullptr;
    }
    if (table->version != Table::kVersion) {
      *error = what_ + " is of another version (" + std::to_string(table->version) + ", not " +
               std::to_string(Table::kVersion) + ")";
      return nullptr;
    }
    return table;
  }

  const char* fileName_;
  const char* entryName_;
  std::string what_;
  Entry linked_;
  mutable std::mutex mutex_;
  bool tried_ = false;
  const Table* table_ = nullptr;
  std::string error_;
};

}  // namespace platform
