#pragma once

// The calls under "/a/<token>/" for one signed-in account: request details, approve, refuse, and the two halves of a
// passkey approval. Only HTTP 200 succeeds; every other answer becomes an IntegrationApprovalError whose text the
// approval views show unchanged. Transport errors (platform::UrlError, cancellation) pass through unchanged.
//
//   orvek::IntegrationApprovalClient client{net, baseURL, appToken};
//   auto info = co_await client.info(token);
//   auto answer = co_await client.post("approve", token, {{"duration", "1h"}});
//   auto until = orvek::IntegrationApprovalClient::approvedUntil(answer);
//
// The app token and the request token never reach a log; the inspector records the exchange like every other.

#include <QCoroTask>
#include <QtCore/QByteArray>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Approval/Passkey.h"
#include "App/Networking/Net.h"
#include "AppCore/IntegrationApprovalInfo.h"
#include "Platform/Instant.h"

namespace orvek {

struct IntegrationApprovalClient {
  struct Body {
    // Declared so the type is no aggregate: GCC 12 destroys an aggregate temporary inside a co_await twice.
    Body(QByteArray bytes, std::string contentType) : bytes(std::move(bytes)), contentType(std::move(contentType)) {}
    QByteArray bytes;
    std::string contentType;
  };
  using Form = std::vector<std::pair<std::string, std::string>>;

  Net::ServicesPtr net;
  std::string baseURL;
  std::string appToken;

  QCoro::Task<QByteArray> send(std::string action, std::string token, std::optional<Body> body = std::nullopt) const;
  QCoro::Task<QByteArray> post(std::string action, std::string token, Form form) const;
  QCoro::Task<IntegrationApprovalInfo> info(std::string token) const;
  // The options of a passkey approval. Their relying party must be the service's own site (relyingPartyForService)
  // and comes back in the form that was checked, the one the key signs; another is an unexpected answer.
  QCoro::Task<PasskeyRequestOptions> passkeyStart(std::string token, std::string duration) const;

  // "expires_at" of an approve or passkey-finish answer (ISO 8601 with zone, whole seconds); none when unreadable.
  static std::optional<platform::Instant> approvedUntil(const QByteArray& answer);
  // name=value pairs joined by "&", query-component encoded, with every "+" sent as "%2B".
  static QByteArray encodeForm(const Form& form);
};

}  // namespace orvek
