#pragma once

// Pieces shared by the URL-loading implementation files (UrlSession.cpp, WebSocketTask.cpp and the network module's,
// Transport/). Not for other modules.

#include "Platform/MainQueue.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

#include <QtCore/QString>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

struct UrlSessionRegistry {
  std::mutex mutex;
  bool invalidated = false;
  std::map<std::uint64_t, std::function<void()>> cancellers;

  // False (and nothing stored) once the session is invalidated.
  bool add(std::uint64_t id, std::function<void()> cancel);
  void remove(std::uint64_t id);
  // Marks the session invalidated; with `cancelRunning` cancels every registered task.
  void invalidate(bool cancelRunning);
};

namespace urldetail {

std::uint64_t nextTaskIdentifier();

// The header fields to send: a Bearer credential is dropped where it may not go (mayCarryBearerToken).
UrlHeaders headersForWire(const UrlRequest& request);

// A request's body file is one the program wrote (a request body, a staged share, a recording): it is sent only when
// it is this user's own regular file of one name, never through a link, a hard link or anything else planted under its
// name (OwnFile.h). The error that refuses the request's body file, or nothing when it has none or may send it.
std::optional<UrlError> refusedBodyFile(const UrlRequest& request);

// The shared HTTP cache's settings (UrlCache). Main thread only.
struct SharedCacheSettings {
  QString directory;  // empty: off
  std::int64_t maximumBytes = 0;
};
SharedCacheSettings& sharedCacheSettings();

// A one-shot event that one coroutine awaits; fire() from any thread resumes it on its own executor.
class Event {
  struct State {
    std::mutex mutex;
    bool fired = false;
    Executor* executor = nullptr;
    std::coroutine_handle<> handle;
  };

 public:
  void fire() const;
  bool isFired() const;

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> s;
      bool await_ready() const {
        std::lock_guard lock(s->mutex);
        return s->fired;
      }
      bool await_suspend(std::coroutine_handle<> h) {
        Executor& ex = Executor::currentOrThrow("co_await urldetail::Event");
        std::lock_guard lock(s->mutex);
        if (s->fired) return false;
        s->executor = &ex;
        s->handle = h;
        return true;
      }
      void await_resume() const {}
    };
    return Awaiter{state_};
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace urldetail
}  // namespace platform
