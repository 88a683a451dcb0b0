#pragma once

// The one HTTP path of the app: every request to the service or to an agent server goes through here.
//
// Every entry point runs on the services its caller hands it (Net::Services: the app's context, the inspector and
// the client identity; main makes the app's set, an APIClient holds the one it was made with). Each stamps the
// client headers on a copy of the request (the caller's request is never changed), records the exchange in the
// services' network inspector (opened on the main thread before the request is sent, closed before the caller gets
// its result or error), sends it through the context's URL session (or the caller's session for dataWithDelegate)
// and posts the token-rejected notification on the context's notification centre for a 401 answer to a request that
// carried an app token. It adds no retry, timeout, caching or status mapping: callers set method, headers, body and
// timeout and read the status themselves. Transport errors (platform::UrlError, cancellation included) reach the
// caller unchanged.
//
//   orvek::Net::CallOptions options;
//   options.note = "whoami";
//   auto [data, response] = co_await orvek::Net::data(services, request, options);
//   auto stream = co_await orvek::Net::bytes(services, request);  // head first; stream.recorder->finish() at the end
//
// Threads: each entry point runs on the executor of the caller (the thread's current one unless one is given; a thread
// without an executor must name one); the token check, and with it the notification, runs there. Inspector updates
// hop to the main thread; a stream's reader reports the bytes it reads with StreamRecorder::reportResponseBytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QUuid>

#include "App/Networking/ClientIdentity.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

namespace platform {
class Executor;
class NotificationCenter;
}  // namespace platform

namespace orvek {

class NetInspector;

namespace Net {

// Agent URLs whose raw-upload support has been checked (APIClient::probeRawUploadSupportIfNeeded); only grows. Any
// thread.
class CheckedAgents {
 public:
  // Inserts the URL; true when it was not there yet.
  bool insert(const std::string& url);

 private:
  std::mutex lock_;
  std::set<std::string, std::less<>> urls_;
};

// Makes the configuration of a session made for one purpose (see Services::fixtureSessions).
using SessionConfigurationProvider = std::function<platform::UrlSessionConfiguration()>;

// What the HTTP path runs on.
struct Services {
  // The URL session requests go through and the notification centre the token-rejected notification is posted on.
  platform::AppContext platform;
  // Records every exchange; none: exchanges are not recorded. Held by every exchange and stream recorder that uses
  // it, so it outlives them.
  std::shared_ptr<NetInspector> inspector;
  // The values of the client headers.
  ClientIdentity::Identity identity;
  // The agents checked for raw uploads by the clients made on these services: each is checked once.
  std::shared_ptr<CheckedAgents> rawUploadChecked = std::make_shared<CheckedAgents>();
  // In fixture mode, the configuration of the sessions made for one purpose (a VM creation, an account's agent
  // client), so that their requests reach the in-process backend; empty in builds and runs without one. Asked only
  // while the "UITest.FixtureMode" setting of `platform` is true (fixtureSessionConfiguration).
  SessionConfigurationProvider fixtureSessions;
};
using ServicesPtr = std::shared_ptr<const Services>;

// A set of services on `platform`.
ServicesPtr makeServices(platform::AppContext platform, std::shared_ptr<NetInspector> inspector = {},
                         ClientIdentity::Identity identity = {}, SessionConfigurationProvider fixtureSessions = {});

// Records every task of a session that does not go through the HTTP path (the agent client's own) in `inspector`,
// as the path records its own: its kind (an event stream when it asks for one), status, bytes and end, with `note`.
// Its calls may come from any thread; the log is changed on the main thread, in order.
std::shared_ptr<platform::UrlTaskObserver> inspectorObserver(std::shared_ptr<NetInspector> inspector, std::string note);

// The fixture's configuration for a session made for one purpose while fixture mode is on and the services carry a
// provider; nothing otherwise (the caller then uses its own).
std::optional<platform::UrlSessionConfiguration> fixtureSessionConfiguration(const Services& services);

// Name of the notification posted on the services' notification centre when the service refused an app token;
// user info {"token": the token}, no sender object.
inline constexpr const char* tokenRejectedNotification = "NetTokenRejected";

// Options every entry point takes last.
struct CallOptions {
  // Declared so the type is no aggregate: GCC 12 copies an aggregate temporary (such as the default argument `= {}`)
  // bitwise inside a co_await expression and destroys both copies, releasing the token's state once too often.
  CallOptions() = default;

  // Free text the inspector shows beside the entry ("whoami", "createVM", ...).
  std::optional<std::string> note;
  // The executor the transfer and the token check run on; null: the caller's own.
  platform::Executor* executor = nullptr;
  // Cancels the transfer (it then fails with UrlErrorCode::cancelled).
  platform::CancellationToken cancellation;
};

// Closes the inspector entry of a streamed response; finish() may be called from any thread, any number of times;
// only the first call counts. Released unfinished, it finishes with no error. Without an inspector it records
// nothing.
class StreamRecorder {
 public:
  StreamRecorder(QUuid id, platform::UrlResponse response, std::shared_ptr<NetInspector> inspector)
      : id_(id), response_(std::move(response)), inspector_(std::move(inspector)) {}
  ~StreamRecorder();
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  const QUuid& id() const { return id_; }
  const platform::UrlResponse& response() const { return response_; }
  bool ended() const;
  void finish(std::optional<platform::UrlError> error = std::nullopt);
  // For errors that are not transport errors (decoding, a reader's own failure): the text the inspector shows.
  void finish(const std::string& errorText);
  // From any thread: adds bytes the reader read to the entry (NetInspector::reportResponseBytes).
  void reportResponseBytes(std::int64_t count) const;

 private:
  void finishWith(std::optional<std::string> errorText);

  QUuid id_;
  platform::UrlResponse response_;
  std::shared_ptr<NetInspector> inspector_;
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

// `services` may not be null (std::invalid_argument).
QCoro::Task<DataResult> data(ServicesPtr services, platform::UrlRequest request, CallOptions options = {});
QCoro::Task<DataResult> dataWithDelegate(ServicesPtr services, platform::UrlRequest request,
                                         std::shared_ptr<platform::UrlSession> session, CallOptions options = {});
QCoro::Task<DataResult> upload(ServicesPtr services, platform::UrlRequest request, QByteArray body,
                               CallOptions options = {});
QCoro::Task<DataResult> uploadFile(ServicesPtr services, platform::UrlRequest request, std::string filePath,
                                   CallOptions options = {});
QCoro::Task<DownloadResult> download(ServicesPtr services, platform::UrlRequest request, CallOptions options = {});
QCoro::Task<StreamResult> bytes(ServicesPtr services, platform::UrlRequest request, CallOptions options = {});

// Sets "User-Agent" (unless the request has one), "X-Orvek-Client", "X-Orvek-Build-Number" and, when the commit is
// known, "X-Orvek-Build-Commit", from the identity; control characters are left out of every value.
void stampClientHeaders(platform::UrlRequest& request, const ClientIdentity::Identity& identity);
// Posts the token-rejected notification on `center` when `response` is a 401 to a request with
// "Bearer <app token>".
void checkTokenRejection(const platform::UrlRequest& request, const platform::UrlResponse& response,
                         platform::NotificationCenter& center);
// Posts the token-rejected notification on `center` for a token with the app-token prefix
// (platform::kAppTokenPrefix); ignores any other token.
void reportRejectedToken(const std::string& token, platform::NotificationCenter& center);

// The size of a file in bytes; 0 when it cannot be read.
std::int64_t fileSizeOrZero(const std::string& path);

}  // namespace Net

}  // namespace orvek
