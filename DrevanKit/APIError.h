#pragma once

// The agent client's error type, the bearer-token hooks and the request URL builder.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

class QUrl;

namespace DrevanKit {

// What an answer outside 200-299 looked like, for the requests checked in detail.
struct HTTPFailureDetails {
  int statusCode = 0;
  std::optional<std::string> traceID;
  std::optional<std::string> serverMessage;
  std::optional<std::string> bodySnippet;
  std::optional<std::string> requestURL;
  std::optional<std::string> method;

  // The lines error views show as details (and copy): "Status: ", then "Trace-ID: ", "Request: ", "Message: " and
  // "Body: " where they have something to say; the body only when it adds to the message.
  std::string description() const;

  friend bool operator==(const HTTPFailureDetails&, const HTTPFailureDetails&) = default;
};

// The error every agent client operation throws (besides transport, decoding and cancellation errors).
class APIError : public std::exception {
 public:
  enum class Kind {
    badStatus,
    badDrevanURL,
    serverMessage,
    httpFailure,
    drevanEndpointMissing,
    appStoreOwnedByOtherAccount,
    noData,
  };

  static APIError badStatus(int code) { return APIError(Kind::badStatus, code, {}, {}); }
  static APIError badDrevanURL(std::string base) { return APIError(Kind::badDrevanURL, 0, std::move(base), {}); }
  static APIError serverMessage(std::string message) {
    return APIError(Kind::serverMessage, 0, std::move(message), {});
  }
  static APIError httpFailure(HTTPFailureDetails details) {
    const int code = details.statusCode;
    return APIError(Kind::httpFailure, code, {}, std::move(details));
  }
  // The agent on the VM answered 404 or 405 to a newer endpoint; `feature` names what it cannot do.
  static APIError drevanEndpointMissing(std::string feature) {
    return APIError(Kind::drevanEndpointMissing, 0, std::move(feature), {});
  }
  // The store subscription being verified belongs to another account; `message` is the text to show.
  static APIError appStoreOwnedByOtherAccount(std::string message) {
    return APIError(Kind::appStoreOwnedByOtherAccount, 0, std::move(message), {});
  }
  static APIError noData() { return APIError(Kind::noData, 0, {}, {}); }

  Kind kind() const noexcept { return kind_; }
  // The status of badStatus (and of httpFailure); 0 otherwise.
  int statusCode() const noexcept { return status_; }
  // The payload text of badDrevanURL, serverMessage, drevanEndpointMissing (the feature) and
  // appStoreOwnedByOtherAccount.
  const std::string& text() const noexcept { return text_; }
  const HTTPFailureDetails& details() const noexcept { return details_; }

  // The user-facing text.
  std::string errorDescription() const;
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  APIError(Kind kind, int status, std::string text, HTTPFailureDetails details);
  Kind kind_;
  int status_ = 0;
  std::string text_;
  HTTPFailureDetails details_;
  std::string description_;
};

// The URL builder's one failure: the base URL it could not use.
class URLBuilderError : public std::exception {
 public:
  explicit URLBuilderError(std::string base);
  const std::string& base() const noexcept { return base_; }
  std::string errorDescription() const { return "Bad Drevan URL: " + base_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const URLBuilderError& a, const URLBuilderError& b) { return a.base_ == b.base_; }

 private:
  std::string base_;
  std::string description_;
};

// The token hooks that the owner of a client supplies. Both functions may be called from any thread, concurrently.
struct DrevanAuth {
  // The bearer token to send now (asked before every request); absent: no "Authorization" header.
  std::function<QCoro::Task<std::optional<std::string>>()> tokenProvider;
  // Told the very token that the server rejected with 401.
  std::function<void(const std::string&)> onUnauthorized;

  static DrevanAuth fixed(std::optional<std::string> token);
  static const DrevanAuth& anonymous();

  // The token, or none when there is no provider.
  QCoro::Task<std::optional<std::string>> token() const;
  void notifyUnauthorized(const std::string& token) const {
    if (onUnauthorized) onUnauthorized(token);
  }
};

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
};

struct DrevanURLBuilder {
  DrevanURLBuilder() = delete;
  // base + path (+ query items); throws URLBuilderError carrying `base` for anything but an http(s) URL with a host.
  static QUrl url(const std::string& base, const std::string& path, const std::vector<URLQueryItem>& query = {});
  // Appends the items after the URL's own query items; every "+" of the resulting query is sent as "%2B", so no
  // server reads it as a space. Nothing changes when `items` is empty.
  static void appendQueryItems(QUrl& url, const std::vector<URLQueryItem>& items);
};

}  // namespace DrevanKit
