#include "DrevanKit/APIError.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace DrevanKit {

APIError::APIError(Kind kind, int status, std::string text, HTTPFailureDetails details)
    : kind_(kind), status_(status), text_(std::move(text)), details_(std::move(details)) {
  description_ = errorDescription();
}

std::string APIError::errorDescription() const {
  switch (kind_) {
    case Kind::badStatus:
      return "Server returned status " + std::to_string(status_);
    case Kind::badDrevanURL:
      return "Bad Drevan URL: " + text_;
    case Kind::serverMessage:
      return text_;
    case Kind::httpFailure:
      if (details_.serverMessage && !details_.serverMessage->empty()) {
        return "HTTP " + std::to_string(details_.statusCode) + ": " + *details_.serverMessage;
      }
      return "HTTP " + std::to_string(details_.statusCode);
    case Kind::drevanEndpointMissing:
      return "drevan on this VM is too old to support " + text_ + "; upgrade drevan and try again";
    case Kind::appStoreOwnedByOtherAccount:
      return text_;
    case Kind::noData:
      return "No data received";
  }
  return {};
}

std::string HTTPFailureDetails::description() const {
  std::string out = "Status: " + std::to_string(statusCode);
  if (traceID && !traceID->empty()) out += "\nTrace-ID: " + *traceID;
  if (requestURL) out += "\nRequest: " + (method ? *method + " " : std::string()) + *requestURL;
  const bool hasMessage = serverMessage && !serverMessage->empty();
  if (hasMessage) out += "\nMessage: " + *serverMessage;
  if (bodySnippet && !bodySnippet->empty() && (!hasMessage || *bodySnippet != *serverMessage)) {
    out += "\nBody: " + *bodySnippet;
  }
  return out;
}

URLBuilderError::URLBuilderError(std::string base) : base_(std::move(base)) { description_ = errorDescription(); }

DrevanAuth DrevanAuth::fixed(std::optional<std::string> token) {
  DrevanAuth auth;
  // A copy is returned: co_return of a named value moves from it, and the captured token must last.
  auth.tokenProvider = [token]() -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>(token);
  };
  auth.onUnauthorized = [](const std::string&) {};
  return auth;
}

const DrevanAuth& DrevanAuth::anonymous() {
  static const DrevanAuth value = fixed(std::nullopt);
  return value;
}

QCoro::Task<std::optional<std::string>> DrevanAuth::token() const {
  if (!tokenProvider) co_return std::nullopt;
  co_return co_await tokenProvider();
}

QUrl DrevanURLBuilder::url(const std::string& base, const std::string& path, const std::vector<URLQueryItem>& query) {
  // The scheme is compared as written: only "http" and "https" in lower case.
  const auto colon = base.find(':');
  if (colon == std::string::npos) throw URLBuilderError(base);
  const std::string scheme = base.substr(0, colon);
  if (scheme != "https" && scheme != "http") throw URLBuilderError(base);
  QUrl url(QString::fromStdString(base), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) throw URLBuilderError(base);

  QString basePath = url.path(QUrl::FullyEncoded);
  if (basePath.endsWith('/')) basePath.chop(1);
  QString tail = QString::fromStdString(path);
  if (!tail.startsWith('/')) tail.prepend('/');
  url.setPath(basePath + tail, QUrl::TolerantMode);

  appendQueryItems(url, query);
  if (!url.isValid()) throw URLBuilderError(base);
  return url;
}

void DrevanURLBuilder::appendQueryItems(QUrl& url, const std::vector<URLQueryItem>& items) {
  if (items.empty()) return;
  QUrlQuery existing(url);
  QUrlQuery rebuilt;
  for (const auto& [name, value] : existing.queryItems(QUrl::FullyDecoded)) rebuilt.addQueryItem(name, value);
  for (const auto& item : items) {
    rebuilt.addQueryItem(QString::fromStdString(item.name),
                         item.value ? QString::fromStdString(*item.value) : QString());
  }
  QString text = rebuilt.query(QUrl::FullyEncoded);
  text.replace("+", "%2B");
  url.setQuery(text, QUrl::StrictMode);
}

}  // namespace DrevanKit
