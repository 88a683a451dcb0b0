// Drives a coroutine to its end on a VirtualScheduler and hands back its value or rethrows its error.
//
//   auto result = testsupport::runTask(vs, session->data(request));      // value, or the task's exception
//   EXPECT_THROW(testsupport::runTask(vs, failing()), platform::UrlError);
//
// The task's error travels inside the result of a wrapping coroutine, so the nested event loop that waits for the
// task always ends: a task that throws straight into QCoro::waitFor would leave that loop running.
#pragma once

#include "Platform/VirtualScheduler.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace testsupport {

namespace detail {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome<T>> captured(QCoro::Task<T> task) {
  Outcome<T> outcome;
  try {
    outcome.value.emplace(co_await std::move(task));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

inline QCoro::Task<Outcome<bool>> capturedVoid(QCoro::Task<void> task) {
  Outcome<bool> outcome;
  try {
    co_await std::move(task);
    outcome.value = true;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

}  // namespace detail

template <typename T>
T runTask(platform::VirtualScheduler& vs, QCoro::Task<T>&& task,
          std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000)) {
  detail::Outcome<T> outcome = vs.run(detail::captured(std::move(task)), realTimeout);
  if (outcome.error) std::rethrow_exception(outcome.error);
  return std::move(*outcome.value);
}

inline void runTask(platform::VirtualScheduler& vs, QCoro::Task<void>&& task,
                    std::chrono::milliseconds realTimeout = std::chrono::milliseconds(10'000)) {
  detail::Outcome<bool> outcome = vs.run(detail::capturedVoid(std::move(task)), realTimeout);
  if (outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace testsupport
