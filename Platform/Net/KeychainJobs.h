#pragma once

// The jobs of the keychain library (QtKeychain) that the Secret Service backend (SecretServiceKeychain) runs live in
// a module of their own, loaded with the backend's first operation: a launch that reads no secret before its first
// window maps neither that library nor its symbols. This header names none of the library's types.
//
// The module is lib/orvek/liborvek-keychain.so beside the program's folder, found from the program's own location
// alone (never from the environment or anything outside input names). A program that links the module's code itself
// (the test programs) uses that code instead.
//
//   std::string error;
//   if (const KeychainJobs* jobs = keychainJobs(&error)) jobs->start(KeychainJobKind::read, service, key, {}, done);

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <string>

namespace platform {

enum class KeychainJobKind { read, write, remove };

// How a job ended: the keychain library's own outcomes, one for one.
enum class KeychainJobError {
  none,
  entryNotFound,
  couldNotDeleteEntry,
  accessDeniedByUser,
  accessDenied,
  noBackendAvailable,
  notImplemented,
  other,
};

struct KeychainJobs {
  // Bumped whenever the functions below change, so a module of another build is refused instead of called.
  static constexpr int kVersion = 1;
  int version = kVersion;

  // Starts one job for the entry `key` of `service` on the calling thread, which must run an event loop; `data` is
  // what a write stores. `finished` runs once on that thread, with the outcome and, after a read that succeeded, the
  // entry's bytes. Nothing is ever stored in a plain file instead.
  void (*start)(KeychainJobKind kind, const QString& service, const QString& key, const QByteArray& data,
                std::function<void(KeychainJobError, QByteArray)> finished) = nullptr;
};

// The module, loaded on the first call (any thread); null when it cannot be loaded, with the reason in `error`.
// Later calls give the same answer without trying again.
const KeychainJobs* keychainJobs(std::string* error = nullptr);
// The module when it is loaded already, else null; never loads it.
const KeychainJobs* loadedKeychainJobs();
// Where the program looks for the module.
QString keychainJobsModulePath();
// Loads the module file at `path` (what keychainJobs does with keychainJobsModulePath()); null, with the reason in
// `error`, when it is no such module. The path is the caller's, never outside input.
const KeychainJobs* loadKeychainJobsFrom(const QString& path, std::string* error);

}  // namespace platform
