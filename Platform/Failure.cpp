#include "Platform/Failure.h"

#include "Platform/Logging.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace platform {

namespace {

std::string typeName(const std::type_info* type) {
  if (type == nullptr) return "unknown error";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
}

std::string where(const std::source_location& location) {
  return std::string(location.file_name()) + ":" + std::to_string(location.line());
}

const Logger& assertLog() {
  static const Logger log("assert");
  return log;
}

// Lines that end the program also go straight to stderr: a log capture or a filter rule must not hide them.
[[noreturn]] void stop(const std::string& line) noexcept {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (what != nullptr && *what != '\0') return what;
    return typeName(&typeid(e));
  } catch (...) {
    return typeName(abi::__cxa_current_exception_type());
  }
}

void logCaughtFailure(const Logger& log, std::string_view where) noexcept {
  try {
    std::string line(where);
    line += " failed: ";
    line += describeCurrentException();
    log.error(line);
  } catch (...) {
    // Out of memory while describing a failure: nothing sensible is left to say.
  }
}

namespace detail {

void reportAssertionFailure(std::string_view message, const std::source_location& location, bool stopping) noexcept {
  std::string line;
  try {
    line = std::string(message) + " (" + where(location) + ")";
    assertLog().fault(line);
  } catch (...) {
    // Out of memory while writing the line: there is no log left to tell.
  }
  if (stopping) stop(line);
}

}  // namespace detail

void fatalError(std::string_view message, const std::source_location& location) noexcept {
  std::string line;
  try {
    line = std::string(message) + " (" + where(location) + ")";
    assertLog().fault(line);
  } catch (...) {
    // Out of memory while writing the line: there is no log left to tell.
  }
  stop(line);
}

}  // namespace platform
