#pragma once

// Failures that must not pass without a word.
//
// Caught errors: code that answers a fallback when an operation throws (a cache read that fails reads as empty)
// still says so in the log. Inside a catch block:
//
//   } catch (...) {
//     return platform::failedWith(log, "fetchFirstSeenAt", std::optional<std::int64_t>{});
//   }
//
// logs "fetchFirstSeenAt failed: <what the exception says>" as an error to `log` and returns the fallback.
//
// Programming errors: `softAssert(condition, message)` logs a fault to the "assert" category when the condition is
// false and stops the program in builds with assertions on (without NDEBUG, as the tests are built); release builds
// log and go on. `fatalError(message)` is for states the program cannot go on from: it logs and stops in every build.

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Logger;

// A short description of the exception being handled: its message, or its type when it carries none. Call only
// inside a catch block.
std::string describeCurrentException();

// Logs "<where> failed: <description of the exception being handled>" as an error. Call only inside a catch block.
void logCaughtFailure(const Logger& log, std::string_view where) noexcept;

// Logs the exception being handled (see logCaughtFailure) and returns `fallback`.
template <typename T>
T failedWith(const Logger& log, std::string_view where, T fallback) {
  logCaughtFailure(log, where);
  return fallback;
}

// The exception `error` holds when it is an `E` (or derives from one), else null; valid while `error` lives. Lets code
// that tells failures apart by type ask for the one type it treats differently, leaving the others to its fallback:
//
//   if (const auto* e = platform::exceptionAs<APIError>(failure); e && e->statusCode() == 401) ...
template <typename E>
const E* exceptionAs(const std::exception_ptr& error) noexcept {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return &e;
  } catch (...) {
    // Any other type is not an E: the caller's fallback handles it.
  }
  return nullptr;
}

namespace detail {
// Logs the failed assertion; with `stop`, also writes it to stderr and stops the program.
void reportAssertionFailure(std::string_view message, const std::source_location& location, bool stop) noexcept;
#ifdef NDEBUG
inline constexpr bool kAssertionsStop = false;
#else
inline constexpr bool kAssertionsStop = true;
#endif
}  // namespace detail

// Logs a fault when `condition` is false; stops the program unless NDEBUG is defined. Returns the condition, so a
// release build can leave the faulty path: `if (!softAssert(ok, "...")) return;`.
inline bool softAssert(bool condition, std::string_view message,
                       const std::source_location& location = std::source_location::current()) {
  if (condition) return true;
  detail::reportAssertionFailure(message, location, detail::kAssertionsStop);
  return false;
}

// Logs a fault and stops the program in every build.
[[noreturn]] void fatalError(std::string_view message,
                             const std::source_location& location = std::source_location::current()) noexcept;

}  // namespace platform
