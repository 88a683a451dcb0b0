#pragma once

// The text a screen shows for a failed operation.
//
//   } catch (...) {
//     error.set("Couldn’t save the file: " + platform::currentErrorText());
//   }
//
// An error's own description (`what()`: the service clients' errors carry their user-facing text there, transport
// errors the platform's description) is shown as it is; a decoding error, or a description that is a reply's body
// (JSON, markup, several lines), shows `kUnreadableDataText` and is left to the log; an exception without a description, or one that is not a `std::exception`, shows `kUnknownErrorText`.
// Unlike `describeCurrentException`, which is for the log, it never shows a type name.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kUnknownErrorText = "unknown error";
inline constexpr const char* kUnreadableDataText = "the data received could not be read";

// The user-facing text of `error`; `kUnknownErrorText` for a null pointer too.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);
// The user-facing text of the exception being handled. Call only inside a catch block.
std::string currentErrorText();

// A text that came from elsewhere (a service's refusal, say), when it can be shown as it is: after trimming, one line
// of 1 to 200 characters that is not JSON, markup or a bare address. Nothing otherwise: the screen then shows its own
// plain sentence and the text goes only to the log.
std::optional<std::string> plainSentence(std::string_view text);

}  // namespace platform
