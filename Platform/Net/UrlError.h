#pragma once

// Errors of URL loading (UrlSession, WebSocketTask, protocol handlers).
//
// Every transport failure is a UrlError with one of the codes below and a user-facing description. HTTP statuses are
// not errors at this layer: a 404 or 500 answer is a response like any other. A transfer that stops because it was
// cancelled, through the task's cancel(), the CancellationToken given to a UrlSession call, or the session's
// invalidation, fails with UrlErrorCode::cancelled (-999), so callers can tell a cancelled request from other
// cancelled work by its code.
//
//   try { auto [data, response] = co_await session.data(request, token); }
//   catch (const platform::UrlError& e) { if (e.code() == platform::UrlErrorCode::timedOut) ... e.what() ... }

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

enum class UrlErrorCode : int {
  unknown = -1,
  cancelled = -999,
  badUrl = -1000,
  timedOut = -1001,
  unsupportedUrl = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  cannotParseResponse = -1017,
  fileDoesNotExist = -1100,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
  cannotWriteToFile = -3003,
};

class UrlError : public std::runtime_error {
 public:
  // The description is the code's standard text; `detail` (optional) is kept apart for diagnostics.
  explicit UrlError(UrlErrorCode code, std::string failingUrl = {}, std::string detail = {});

  UrlErrorCode code() const { return code_; }
  int rawCode() const { return static_cast<int>(code_); }
  // The user-facing text (also what()).
  std::string description() const { return what(); }
  // The URL of the request that failed, as text; empty when unknown.
  const std::string& failingUrl() const { return failingUrl_; }
  // Lower-level text from the transport (for logs and the network inspector); may be empty.
  const std::string& detail() const { return detail_; }

  bool isCancelled() const { return code_ == UrlErrorCode::cancelled; }

  // The standard description of a code.
  static std::string_view describe(UrlErrorCode code);

 private:
  UrlErrorCode code_;
  std::string failingUrl_;
  std::string detail_;
};

}  // namespace platform
