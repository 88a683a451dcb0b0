/*
 * Runs one request on a session of its own and passes the body's bytes, as they arrive, into a
 * channel the caller reads. The delegate ends that channel once: with an error for an HTTP status
 * other than 200 or a failed transfer, without one for a normal end or a cancellation. The session
 * is let go when the stream ends.
 */
#include "DrevanKit/SSEByteStream.h"

#include <mutex>

#include "DrevanKit/APIError.h"

namespace DrevanKit {

namespace {

// The mutex guards the finished flag and the task and session pointers. The channel and the byte
// callback are used outside it, so they do not run under the lock.
class SSEDelegate final : public platform::UrlTaskDelegate {
 public:
  SSEDelegate(platform::AsyncChannel<QByteArray>::Producer continuation, std::function<void(std::int64_t)> onBytes)
      : continuation_(std::move(continuation)), onBytes_(std::move(onBytes)) {}

  void attach(std::shared_ptr<platform::UrlSessionTask> task, std::weak_ptr<platform::UrlSession> session) {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    session_ = std::move(session);
  }

  bool didReceiveResponse(const platform::UrlResponse& response) override {
    // A response that is not HTTP has no status to judge and is let through.
    if (response.isHttp && response.statusCode != 200) {
      finishStream(std::make_exception_ptr(APIError::badStatus(response.statusCode)));
      return false;  // the task is cancelled
    }
    return true;
  }

  void didReceiveData(const QByteArray& data) override {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
    }
    if (onBytes_) onBytes_(data.size());
    continuation_.yield(data);
  }

  void didComplete(const std::optional<platform::UrlError>& error) override {
    // A cancelled transfer ends the channel like a normal close, so the reader sees no error for
    // it.
    if (!error || error->isCancelled()) {
      finishStream(nullptr);
    } else {
      finishStream(std::make_exception_ptr(*error));
    }
  }

 private:
  void finishStream(std::exception_ptr error) {
    std::shared_ptr<platform::UrlSession> session;
    {
      std::lock_guard lock(mutex_);
      // The first ending wins: after a 404 the channel already carries that status, and the
      // completion of the cancelled task changes nothing.
      if (finished_) return;
      finished_ = true;
      // The session is held weakly, so it may be gone by now; then there is nothing left to
      // invalidate.
      session = session_.lock();
    }
    if (error) {
      continuation_.finish(error);
    } else {
      continuation_.finish();
    }
    if (session) session->finishTasksAndInvalidate();
  }

  std::mutex mutex_;
  platform::AsyncChannel<QByteArray>::Producer continuation_;
  std::function<void(std::int64_t)> onBytes_;
  std::shared_ptr<platform::UrlSessionTask> task_;
  std::weak_ptr<platform::UrlSession> session_;
  bool finished_ = false;
};

}  // namespace

platform::AsyncChannel<QByteArray> SSEByteStream::bytes(const platform::UrlRequest& request,
                                                        const platform::UrlSessionConfiguration& configuration,
                                                        std::function<void(std::int64_t)> onBytes) {
  platform::AsyncChannel<QByteArray> channel;
  auto producer = channel.producer();
  auto delegate = std::make_shared<SSEDelegate>(producer, std::move(onBytes));
  auto session = platform::UrlSession::create(configuration);
  auto task = session->dataTask(request, delegate);
  // The delegate must know its session before the task starts, or an early ending would find none
  // to invalidate.
  delegate->attach(task, session);
  // The termination action keeps the session alive until the stream ends, then lets it go.
  producer.setOnTermination([task, session](platform::ChannelTermination) {
    task->cancel();
    session->finishTasksAndInvalidate();
  });
  // Started last, so even a request that fails at once finds the delegate attached and the
  // termination action set.
  task->resume();
  return channel;
}

}  // namespace DrevanKit
