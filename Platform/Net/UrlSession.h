#pragma once

// URL sessions: HTTP(S) requests, streamed bodies, uploads, downloads and WebSocket tasks.
//
// A session runs tasks with the settings of its configuration. Requests that an in-process protocol claims
// (UrlProtocolRegistry.h) are answered by it; all others go through the network module (NetworkTransport.h, loaded
// with the first of them), on QNetworkAccessManager (one per thread that uses it, made on first use). TLS
// certificates are verified and never ignored. Nothing here logs headers or bodies.
//
// Threads: a task belongs to the executor of the thread that creates it (the main thread or a SerialExecutor); its
// delegate's callbacks run there, one at a time and in order. cancel() may be called from any thread.
//
// Coroutine forms (each throws UrlError on transport failure, and UrlError with UrlErrorCode::cancelled (-999) when
// `token` is cancelled before the transfer ended; an HTTP status of any value is a normal answer):
//
//   auto session = platform::UrlSession::shared();
//   auto result = co_await session->data(request, token);             // result.data, result.response.statusCode
//   auto up = co_await session->uploadFile(request, "/tmp/rec.mp4");   // body streamed from disk
//   auto dl = co_await session->download(request);                    // dl.filePath: a new file the caller owns
//   auto stream = co_await session->bytes(request, token);            // head first, then the body in chunks
//   while (auto chunk = co_await stream.body.next()) { ... }          // ends at the end of the body, or throws
//
// Delegate form (the agent's event-stream byte source uses it): a suspended task, started with resume():
//
//   auto task = session->dataTask(request, delegate);   // delegate: didReceiveResponse / didReceiveData / didComplete
//   task->resume();
//   ...
//   task->cancel();                                       // didComplete(UrlError cancelled) follows, once
//
// Redirects (301, 302, 303, 307, 308 with a "Location") are followed up to 16 times (then httpTooManyRedirects)
// unless the request or the configuration refuses them; a refused redirect is handed back as the answer. A redirect
// to another origin (scheme, host, port) drops "Authorization" and an explicit "Cookie"; 303, and 301 or 302 after a
// POST, continue as a GET without a body.
//
// Security: a "Bearer" credential in "Authorization" is sent only over https, or over http to a loopback address
// (mayCarryBearerToken in UrlRequest.h); over plain http to any other host that header is left off the wire.

#include <QtCore/QUuid>
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlCookieStorage.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/Net/UrlRequest.h"

#include <QCoroTask>
#include <QtCore/QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class WebSocketTask;
class WebSocketTaskDelegate;

// Watches every task of a session (a network log): begin() when the task is made, then the response head, the
// body's bytes and the end, each on the task's executor. The token begin() returns names the task in the others.
class UrlTaskObserver {
 public:
  virtual ~UrlTaskObserver() = default;
  virtual QUuid begin(const UrlRequest& request) = 0;
  virtual void response(const QUuid& task, const UrlResponse& response) {}
  virtual void received(const QUuid& task, std::int64_t bytes) {}
  virtual void finished(const QUuid& task, const std::optional<UrlError>& error) {}
};

struct UrlSessionConfiguration {
  // Shares the process-wide cookie storage.
  static UrlSessionConfiguration defaultConfiguration();
  // Keeps its cookies in a storage of its own.
  static UrlSessionConfiguration ephemeral();

  // Consulted, in order, before the process-wide protocols.
  std::vector<std::shared_ptr<UrlProtocol>> protocols;
  // Null: no cookies are sent or stored.
  std::shared_ptr<UrlCookieStorage> cookieStorage;
  // False: no redirect is followed by any task of the session (a request can also refuse them on its own).
  bool followRedirects = true;
  // Told about every task of the session; none: nobody watches.
  std::shared_ptr<UrlTaskObserver> observer;
};

// Callbacks of one data task, on the task's executor, one at a time.
class UrlTaskDelegate {
 public:
  virtual ~UrlTaskDelegate() = default;
  // The response head. Return false to refuse it: the task is then cancelled.
  virtual bool didReceiveResponse(const UrlResponse& response) { return true; }
  // One piece of the body, in order. Not called after the task was cancelled.
  virtual void didReceiveData(const QByteArray& data) {}
  // Progress of a request body sent over the network: bytes sent so far and the body's size (-1 when unknown).
  virtual void didSendBodyData(std::int64_t totalBytesSent, std::int64_t totalBytesExpected) {}
  // The end: no error, or the error that ended the task. Called exactly once; the task then drops its delegate.
  virtual void didComplete(const std::optional<UrlError>& error) {}
};

class UrlSessionTask {
 public:
  enum class State { suspended, running, canceling, completed };

  virtual ~UrlSessionTask() = default;
  virtual std::uint64_t taskIdentifier() const = 0;
  virtual const UrlRequest& originalRequest() const = 0;
  // Starts the task (once); from any thread.
  virtual void resume() = 0;
  // Stops the task; it completes with UrlErrorCode::cancelled unless it already completed. From any thread.
  virtual void cancel() = 0;
  virtual State state() const = 0;
  virtual std::optional<UrlResponse> response() const = 0;
  virtual std::int64_t countOfBytesReceived() const = 0;
};

struct UrlDataResult {
  QByteArray data;
  UrlResponse response;
};

struct UrlDownloadResult {
  std::string filePath;  // a new file with the body; the caller moves or deletes it
  UrlResponse response;
};

struct UrlByteStream {
  UrlResponse response;
  // Body chunks in arrival order; next() returns nothing at the end of the body and throws UrlError when the
  // transfer fails (cancelled when the token given to bytes() fired). next(token) with a token of the reader's own
  // throws CancellationError when that token fires. Dropping or cancelling the channel cancels the transfer.
  AsyncChannel<QByteArray> body;
  std::shared_ptr<UrlSessionTask> task;
};

// The application's shared HTTP cache, used by requests made on the main thread (off the main thread requests always
// go to the network). It is off until the application turns it on with a folder; requests then follow their cache
// policy (useProtocolCachePolicy: a stored answer is used while it is fresh by its HTTP headers, and revalidated
// after). Main thread only.
class UrlCache {
 public:
  static constexpr std::int64_t defaultMaximumBytes = 50 * 1024 * 1024;

  // Turns the shared cache on, stored in `directory` (created on demand); replaces an earlier one.
  static void enableShared(const std::string& directory, std::int64_t maximumBytes = defaultMaximumBytes);
  // Turns it off again (its files stay).
  static void disableShared();
  static bool isSharedEnabled();
  // Removes the stored answer of a plain GET for `url`; nothing when there is none or the cache is off.
  static void removeCachedResponse(const QUrl& url);
  // Removes every stored answer.
  static void removeAllCachedResponses();
};

// Internal bookkeeping of a session's running tasks (UrlSessionInternal.h), shared with the task implementations.
struct UrlSessionRegistry;

class UrlSession : public std::enable_shared_from_this<UrlSession> {
 public:
  static std::shared_ptr<UrlSession> create(UrlSessionConfiguration configuration);
  // The process-wide session (default configuration).
  static std::shared_ptr<UrlSession> shared();

  ~UrlSession();
  const UrlSessionConfiguration& configuration() const { return configuration_; }

  // A suspended data task on the calling thread's executor.
  std::shared_ptr<UrlSessionTask> dataTask(UrlRequest request, std::shared_ptr<UrlTaskDelegate> delegate = {});
  // A suspended WebSocket task (see WebSocketTask.h) on the calling thread's executor.
  std::shared_ptr<WebSocketTask> webSocketTask(UrlRequest request, std::shared_ptr<WebSocketTaskDelegate> delegate = {});

  QCoro::Task<UrlDataResult> data(UrlRequest request, CancellationToken token = {});
  QCoro::Task<UrlDataResult> upload(UrlRequest request, QByteArray body, CancellationToken token = {});
  QCoro::Task<UrlDataResult> uploadFile(UrlRequest request, std::string filePath, CancellationToken token = {});
  // Writes the body to `destination` (replaced), or to a new temporary file; removes it again on failure.
  QCoro::Task<UrlDownloadResult> download(UrlRequest request, CancellationToken token = {},
                                          std::optional<std::string> destination = std::nullopt);
  // Returns once the response head arrived; the body follows through the channel.
  QCoro::Task<UrlByteStream> bytes(UrlRequest request, CancellationToken token = {});

  // New tasks fail with cancelled; running tasks go on to their end.
  void finishTasksAndInvalidate();
  // New tasks fail with cancelled and every running task is cancelled.
  void invalidateAndCancel();
  bool isInvalidated() const;

  // Internal bookkeeping of running tasks (used by the task implementations).
  using Registry = UrlSessionRegistry;

 private:
  explicit UrlSession(UrlSessionConfiguration configuration);
  UrlSessionConfiguration configuration_;
  std::shared_ptr<Registry> registry_;
};

}  // namespace platform
