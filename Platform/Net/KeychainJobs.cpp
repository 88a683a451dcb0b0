/*
 * Gives access to the table of keychain job functions through one shared ProgramModule, which the
 * functions here all forward to.
 */
#include "Platform/Net/KeychainJobs.h"

#include "Platform/Logging.h"
#include "Platform/ProgramModule.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const platform::KeychainJobs* orvek_keychain_module() __attribute__((weak));

namespace platform {

namespace {

ProgramModule<KeychainJobs>& module() {
  // An undefined weak symbol has a null address, so the last argument is null unless the program
  // links the entry point itself.
  static ProgramModule<KeychainJobs> part{"liborvek-keychain.so", "orvek_keychain_module", "the keychain module",
                                          &orvek_keychain_module};
  return part;
}

}  // namespace

const KeychainJobs* keychainJobs(std::string* error) {
  return module().get(error, [](const std::string& why) {
    // Created inside the callback, so no logger exists until a failure is first reported.
    static const Logger log("keychain");
    log.error("the desktop's secret store is unavailable: " + why);
  });
}

const KeychainJobs* loadedKeychainJobs() { return module().loaded(); }

QString keychainJobsModulePath() { return module().path(); }

const KeychainJobs* loadKeychainJobsFrom(const QString& path, std::string* error) {
  return module().loadFrom(path, error);
}

}  // namespace platform
