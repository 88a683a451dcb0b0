// Shared pieces of the conversation endpoint tests: a fixture that keeps an operation's error, reading a caught error
// as a given type, and its text.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "APITestSupport.h"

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

// The client fixture with the loopback agent's URL and the error of a task as it was thrown.
class ConversationFixture : public apitest::APIClientFixture {
 protected:
  std::string agent() const { return server.baseUrl(); }

  // The task's error, or null when it succeeds.
  template <typename T>
  std::exception_ptr failure(QCoro::Task<T>&& task) {
    try {
      run(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
};

}  // namespace conversationtest
