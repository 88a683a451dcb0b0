/*
 * Sends the approval calls for one account and turns the answers into typed values. info(),
 * passkeyStart() and post() all go through send(), which checks the token, builds the URL, adds
 * the app token and lets nothing but status 200 through. Answers that cannot be decoded become one
 * fixed error text, while errors thrown by send() keep their own. encodeForm() and approvedUntil()
 * are static and touch no client state.
 */
#include "App/Approval/IntegrationApprovalClient.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>

#include <boost/json.hpp>

#include "AppCore/IntegrationApprovalPush.h"
#include "Platform/Json.h"

namespace orvek {

namespace {

constexpr const char* kInvalidLink = "This link is invalid.";
constexpr const char* kUnexpected = "Unexpected answer from Orvek.";

}  // namespace

QCoro::Task<QByteArray> IntegrationApprovalClient::send(std::string action, std::string token,
                                                        std::optional<Body> body) const {
  // Checked before anything is sent, because the token goes into the path as it stands.
  if (!IntegrationApprovalPush::isValidToken(token)) throw IntegrationApprovalError::notFound(kInvalidLink);
  const QString text = QString::fromStdString(baseURL + "/a/" + token + "/" + action);
  const QUrl url(text, QUrl::StrictMode);
  // A base URL without a scheme still parses, as a relative path: "host/a/t/info" is valid but has
  // no host to send to.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw IntegrationApprovalError::notFound(kInvalidLink);
  }
  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60);
  request.setHeader("Authorization", "Bearer " + appToken);
  request.setHeader("Accept", "application/json");
  // The body alone decides the method: with one it is a POST, even if its bytes are empty; without
  // one the request keeps its default method.
  if (body) {
    request.httpMethod = "POST";
    request.setHeader("Content-Type", body->contentType);
    request.httpBody = body->bytes;
  }
  Net::CallOptions options;
  // Names the action and leaves out the URL, since that contains the token.
  options.note = "integration approval " + action;
  auto result = co_await Net::data(net, std::move(request), std::move(options));
  const int status = result.response.statusCode;
  // Other success codes count as failures too: a 204 carries nothing the callers could decode.
  if (status != 200) {
    throw IntegrationApprovalError::from(status, std::string_view(result.data.constData(), result.data.size()));
  }
  co_return result.data;
}

QByteArray IntegrationApprovalClient::encodeForm(const Form& form) {
  QUrlQuery query;
  for (const auto& [name, value] : form) {
    // QUrlQuery takes its input as already percent-encoded, so raw text has to be encoded first.
    // Otherwise a value "%41" would arrive as "A"; encoded here it goes out as "%2541".
    query.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(name))),
                       QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(value))));
  }
  QByteArray out = query.toString(QUrl::FullyEncoded).toUtf8();
  // Form decoding reads a bare "+" as a space, so none may remain. Real spaces are "%20" by now
  // and are not affected.
  out.replace("+", "%2B");
  return out;
}

QCoro::Task<QByteArray> IntegrationApprovalClient::post(std::string action, std::string token, Form form) const {
  co_return co_await send(std::move(action), std::move(token),
                          Body{encodeForm(form), "application/x-www-form-urlencoded"});
}

QCoro::Task<IntegrationApprovalInfo> IntegrationApprovalClient::info(std::string token) const {
  // Kept outside the try, so a refusal or a transport error from send() is not replaced by the
  // text for an undecodable answer.
  const QByteArray answer = co_await send("info", std::move(token));
  try {
    co_return IntegrationApprovalInfo::decode(std::string_view(answer.constData(), answer.size()));
  } catch (const std::exception&) {
    throw IntegrationApprovalError::other(kUnexpected);
  }
}

QCoro::Task<PasskeyRequestOptions> IntegrationApprovalClient::passkeyStart(std::string token,
                                                                           std::string duration) const {
  Form form;
  form.emplace_back("duration", std::move(duration));
  const QByteArray answer = co_await post("passkey/start", std::move(token), std::move(form));
  std::optional<PasskeyRequestOptions> options;
  try {
    options = PasskeyRequestOptions::fromJson(std::string_view(answer.constData(), answer.size()));
  } catch (const std::exception&) {
    throw IntegrationApprovalError::other(kUnexpected);
  }
  // The security key signs for whatever relying party it is given; only the service's own site may be named, and
  // the key signs (and the client data names) that site in the very form that was checked.
  const std::string host = QUrl(QString::fromStdString(baseURL)).host(QUrl::FullyEncoded).toStdString();
  auto relyingParty = relyingPartyForService(options->rpID, host);
  if (!relyingParty) throw IntegrationApprovalError::other(kUnexpected);
  options->rpID = std::move(*relyingParty);
  co_return std::move(*options);
}

std::optional<platform::Instant> IntegrationApprovalClient::approvedUntil(const QByteArray& answer) {
  const auto parsed = platform::tryParseJson(std::string_view(answer.constData(), answer.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->get_object();
  // One value that is not a string makes the whole answer unreadable, even under another name.
  // This also ensures that get_string() below meets a string.
  for (const auto& entry : object) {
    if (!entry.value().is_string()) return std::nullopt;
  }
  const auto* value = object.if_contains("expires_at");
  if (!value) return std::nullopt;
  const QString text = QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
  // Whole seconds and an explicit zone ("Z" or "+hh:mm"), as the standard internet date-time format reads.
  static const QRegularExpression shape(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
  // The pattern checks the shape alone: month 13 passes it and is turned away here.
  if (!date.isValid()) return std::nullopt;
  // The zone is folded into the result: "1970-01-01T01:00:00+01:00" gives 0.
  return platform::Instant::fromUnix(static_cast<double>(date.toSecsSinceEpoch()));
}

}  // namespace orvek
