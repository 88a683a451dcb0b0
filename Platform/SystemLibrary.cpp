/*
 * Opens a library once at construction; later symbol lookups share its handle and keep the first
 * failure's text.
 */
#include "Platform/SystemLibrary.h"

#include <dlfcn.h>

#include "Platform/Failure.h"

namespace platform {

SystemLibrary::SystemLibrary(const char* fileName) : fileName_(fileName) {
  handle_ = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Reading the message also clears it, so one call's result is kept.
    const char* why = ::dlerror();
    error_ = why ? why : std::string(fileName) + " could not be loaded";
  }
}

void* SystemLibrary::symbol(const char* name) {
  // With glibc, dlsym takes a null handle as RTLD_DEFAULT and would search the program's own
  // symbols.
  if (!handle_) return nullptr;
  void* found = ::dlsym(handle_, name);
  if (!found && error_.empty()) error_ = std::string(fileName_) + " has no " + name;
  return found;
}

void SystemLibrary::stopWithout(std::string_view what) const {
  platform::fatalError(std::string(what) + " cannot be used: " + error_);
}

}  // namespace platform
