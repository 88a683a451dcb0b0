/*
 * Turns outcomes, durations and errors into the short texts and numbers that the timings carry. An
 * error is classified by rethrowing it and seeing which handler catches it; one that fits no known
 * kind is named by its demangled type instead.
 */
#include "DrevanKit/RequestTiming.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "DrevanKit/APIError.h"
#include "Platform/Cancellation.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"

namespace DrevanKit {

std::string_view ListRefreshTiming::rawValue(Outcome outcome) {
  switch (outcome) {
    case Outcome::fetched:
      return "fetched";
    case Outcome::joined:
      return "joined";
    case Outcome::skipped:
      return "skipped";
    case Outcome::live:
      return "live";
  }
  return "fetched";
}

std::optional<ListRefreshTiming::Outcome> ListRefreshTiming::outcomeFromRawValue(std::string_view text) {
  for (auto o : {Outcome::fetched, Outcome::joined, Outcome::skipped, Outcome::live}) {
    if (rawValue(o) == text) return o;
  }
  return std::nullopt;
}

// For example, 1'999'999 ns gives 1 and 999'999 ns gives 0, so 0 can also mean a very short wait.
std::int64_t wholeMilliseconds(std::int64_t nanoseconds) { return nanoseconds <= 0 ? 0 : nanoseconds / 1'000'000; }

// The pointer must hold an exception, since rethrowing a null one is undefined.
std::string errorTypeName(const std::exception_ptr& error) {
  const std::type_info* type = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Through the base reference typeid gives the dynamic type, and type_info objects outlive the
    // handler, so the pointer stays usable below.
    type = &typeid(e);
  } catch (...) {
    // Covers thrown values outside std::exception, such as an int. It must be asked inside the
    // handler, while the exception is current.
    type = abi::__cxa_current_exception_type();
  }
  if (type == nullptr) return "Error";
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
  // Drop template arguments and namespaces.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  // Runs after the template arguments are gone: a::Box<b::C> becomes a::Box, then Box. In the
  // other order the last "::" would lie inside the brackets and leave "C>".
  if (auto sep = name.rfind("::"); sep != std::string::npos) name.erase(0, sep + 2);
  return name;
}

std::string RequestTiming::failureKind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APIError& e) {
    if (e.kind() == APIError::Kind::badStatus) return "http" + std::to_string(e.statusCode());
    return "APIError";
  } catch (const platform::JsonError&) {
    return "decode";
  } catch (const platform::CancellationError&) {
    return "cancelled";
  } catch (const platform::UrlError& e) {
    switch (e.code()) {
      case platform::UrlErrorCode::timedOut:
        return "timeout";
      case platform::UrlErrorCode::cancelled:
        // The same word as for a cancelled token, so both ways of cancelling look alike in the
        // timings.
        return "cancelled";
      case platform::UrlErrorCode::cannotConnectToHost:
        return "refused";
      case platform::UrlErrorCode::notConnectedToInternet:
        return "offline";
      default:
        return "url" + std::to_string(e.rawCode());
    }
  } catch (...) {
    // Any other failure is named by its type below.
  }
  return errorTypeName(error);
}

}  // namespace DrevanKit
