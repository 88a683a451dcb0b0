#pragma once

// The one HTTP path of the app: every request to the service or to an agent server goes through here.
//
// Each entry point stamps the client headers on a copy of the request (the caller's request is never changed),
// records the exchange in the network inspector (opened on the main thread before the request is sent, closed
// before the caller gets its result or error), sends it through the process-wide URL session (or the caller's
// session for dataWithDelegate) and posts the token-rejected notification for a 401 answer to a request that
// carried an app token. It adds no retry, timeout, caching or status mapping: callers set method, headers, body and
// timeout and read the status themselves. Transport errors (platform::UrlError, cancellation included) reach the
// caller unchanged.
//
//   auto [data, response] = co_await orvek::Net::data(request, "whoami");
//   auto stream = co_await orvek::Net::bytes(request);      // head first; stream.recorder->finish() at the end
//
// Threads: each entry point runs on the executor of the caller (Executor::current() unless one is given; a thread
// without an executor must name one); the token check, and with it the notification, runs there. Inspector updates
// hop to the main thread; a stream's reader reports the bytes it reads with NetInspector::reportResponseBytes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUuid>

#include "App/Networking/ClientIdentity.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

namespace platform {
class Executor;
}

namespace orvek {

namespace Net {

// Name of the notification posted on the default notification centre when the service refused an app token;
// user info {"token": the token}, no sender object.
inline constexpr const char* tokenRejectedNotification = "NetTokenRejected";

// Options every entry point takes last.
struct CallOptions {
  // Free text the inspector shows beside the entry ("whoami", "createVM", ...).
  std::optional<std::string> note;
  // The executor the transfer and the token check run on; null: the caller's own.
  platform::Executor* executor = nullptr;
  // Cancels the transfer (it then fails with UrlErrorCode::cancelled).
  platform::CancellationToken cancellation;
};

// Closes the inspector entry of a streamed response; finish() may be called from any thread, any number of times;
// only the first call counts. Released unfinished, it finishes with no error.
class StreamRecorder {
 public:
  StreamRecorder(QUuid id, platform::UrlResponse response) : id_(id), response_(std::move(response)) {}
  ~StreamRecorder();
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  const QUuid& id() const { return id_; }
  const platform::UrlResponse& response() const { return response_; }
  bool ended() const;
  void finish(std::optional<platform::UrlError> error = std::nullopt);
  // For errors that are not transport errors (decoding, a reader's own failure): the text the inspector shows.
  void finish(const std::string& errorText);

 private:
  void finishWith(std::optional<std::string> errorText);

  QUuid id_;
  platform::UrlResponse response_;
  mutable std::mutex lock_;
  bool ended_ = false;
};

struct DataResult {
  QByteArray data;
  platform::UrlResponse response;
};

struct DownloadResult {
  std::string filePath;  // a new file the caller owns
  platform::UrlResponse response;
};

struct StreamResult {
  platform::UrlResponse response;
  platform::AsyncChannel<QByteArray> body;
  std::shared_ptr<platform::UrlSessionTask> task;
  std::shared_ptr<StreamRecorder> recorder;
};

QCoro::Task<DataResult> data(platform::UrlRequest request, CallOptions options = {});
QCoro::Task<DataResult> dataWithDelegate(platform::UrlRequest request, std::shared_ptr<platform::UrlSession> session,
                                         CallOptions options = {});
QCoro::Task<DataResult> upload(platform::UrlRequest request, QByteArray body, CallOptions options = {});
QCoro::Task<DataResult> uploadFile(platform::UrlRequest request, std::string filePath, CallOptions options = {});
QCoro::Task<DownloadResult> download(platform::UrlRequest request, CallOptions options = {});
QCoro::Task<StreamResult> bytes(platform::UrlRequest request, CallOptions options = {});

// Sets "User-Agent" (unless the request has one), "X-Orvek-Client", "X-Orvek-Build-Number" and, when the commit is
// known, "X-Orvek-Build-Commit", from ClientIdentity; control characters are left out of every value.
void stampClientHeaders(platform::UrlRequest& request);
// The same with the values of the given identity.
void stampClientHeaders(platform::UrlRequest& request, const ClientIdentity::Identity& identity);
// Posts the token-rejected notification when `response` is a 401 to a request with "Bearer <app token>".
void checkTokenRejection(const platform::UrlRequest& request, const platform::UrlResponse& response);
// Posts the token-rejected notification for a token with the app-token prefix (platform::kAppTokenPrefix); ignores
// any other token.
void reportRejectedToken(const std::string& token);

// The size of a file in bytes; 0 when it cannot be read.
std::int64_t fileSizeOrZero(const std::string& path);

}  // namespace Net

}  // namespace orvek
