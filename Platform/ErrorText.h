#pragma once

// The text a screen shows for a failed operation.
//
//   } catch (...) {
//     error.set("Couldn’t save the file: " + platform::currentErrorText());
//   }
//
// An error's own description (`what()`: the service clients' errors carry their user-facing text there, transport
// and decoding errors the platform's description) is shown as it is; an exception without one, or one that is not a
// `std::exception`, shows `kUnknownErrorText`. Unlike `describeCurrentException`, which is for the log, it never shows
// a type name.

#include <exception>
#include <string>

namespace platform {

inline constexpr const char* kUnknownErrorText = "unknown error";

// The user-facing text of `error`; `kUnknownErrorText` for a null pointer too.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);
// The user-facing text of the exception being handled. Call only inside a catch block.
std::string currentErrorText();

}  // namespace platform
