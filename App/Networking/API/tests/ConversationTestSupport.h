// Shared pieces of the conversation endpoint tests: reading a caught error as a given type, and its text.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace conversationtest {

// The error as E; nothing when there is none or it is of another type.
template <typename E>
std::optional<E> errorAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

// Puts the error into `holder` when it is an E and says whether it was.
template <typename E>
bool errorInto(const std::exception_ptr& error, std::optional<E>& holder) {
  holder = errorAs<E>(error);
  return holder.has_value();
}

// The error's text, for failure messages.
inline std::string describe(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace conversationtest
