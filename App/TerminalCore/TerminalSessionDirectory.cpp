/*
 * Lists and closes terminal sessions on a VM's own host over HTTPS. Both requests follow the same
 * path: derive the host name from the VM name, build the request, try to obtain a web session for
 * the cookie, send, and judge the status code. A failed web session lookup is logged and the
 * request still goes out, while a failed request is reported through the return value.
 * Cancellation is checked first in each handler, so that it is not mistaken for an ordinary
 * failure.
 */
#include "App/TerminalCore/TerminalSessionDirectory.h"

#include <QUrl>

#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalLog.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"

namespace orvek::TerminalSessionHost {
namespace {

constexpr double kRequestTimeout = 60;

// Adds the web-session cookie when the session belongs to this very host (letter case aside).
void addCookie(platform::UrlRequest& request, const std::string& host, const std::optional<VMWebSession>& session) {
  // The cookie is a credential for one host, so a session issued for a different host is ignored
  // and the request goes without it.
  if (!session || !platform::equalsAsciiCaseInsensitive(session->host, host)) return;
  request.setHeader("Cookie", "orvek-auth=" + session->cookieValue);
}

platform::UrlRequest makeRequest(const std::string& origin, const char* path, const char* method) {
  platform::UrlRequest request(QUrl(QString::fromStdString(origin + path)));
  request.httpMethod = method;
  request.timeoutInterval = kRequestTimeout;
  request.setHeader("Origin", origin);
  return request;
}

}  // namespace

// The suffix needs its leading dot and at least one more character, so an empty suffix or a lone
// "." gives no host, as does a VM name that is not a valid label.
std::optional<std::string> hostName(std::string_view vmName, std::string_view suffix) {
  if (!TerminalConnection::isValidHostLabel(vmName) || suffix.size() < 2 || suffix.front() != '.') return std::nullopt;
  return std::string(vmName) + std::string(suffix);
}

std::optional<std::string> hostName(std::string_view vmName) {
  return hostName(vmName, TerminalConnection::hostSuffix());
}

// A malformed reply as a whole gives nullopt, while an entry without a string name is merely
// skipped: [{"name":"a"},{"id":1}] yields just "a", but [{"name":"a"},5] yields nullopt. An empty
// array is a valid, empty list.
std::optional<std::vector<std::string>> parseSessionList(std::string_view body) {
  const auto json = platform::tryParseJson(body);
  if (!json) return std::nullopt;
  const auto* object = json->if_object();
  if (object == nullptr) return std::nullopt;
  const auto sessions = object->find("sessions");
  if (sessions == object->end() || !sessions->value().is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& element : sessions->value().get_array()) {
    const auto* entry = element.if_object();
    if (entry == nullptr) return std::nullopt;
    const auto name = entry->find("name");
    if (name == entry->end() || !name->value().is_string()) continue;
    const auto& text = name->value().get_string();
    names.emplace_back(text.data(), text.size());
  }
  return names;
}

// Encoding keeps a name from breaking the form syntax: "a&b" becomes name=a%26b rather than two
// fields.
std::string closeBody(std::string_view session) {
  const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(session.data(), qsizetype(session.size())));
  return "name=" + encoded.toStdString();
}

// Runs on the main thread. `api` and `webSessions` are held by reference across a suspension, so
// the caller must keep them alive until the task ends; the strings are the task's own copies. A
// result of nullopt means failure, an empty vector that the host reported no named sessions.
QCoro::Task<std::optional<std::vector<std::string>>> fetchSessions(std::string vmName, const TerminalEndpoints& api,
                                                                   std::string accountID,
                                                                   VMWebSessionCache& webSessions,
                                                                   platform::AppContext platform) {
  platform::assertMainThread();
  const auto host = hostName(vmName);
  if (!host) co_return std::nullopt;
  const std::string origin = "https://" + *host;
  platform::UrlRequest request = makeRequest(origin, "/terminal/sessions", "GET");
  // Checked before the web session is requested, so an unusable address costs no lookup.
  if (!request.url.isValid()) co_return std::nullopt;

  std::optional<VMWebSession> session;
  try {
    session = co_await webSessions.session(api, accountID, vmName, VMSurface::terminal);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    // Without a web session the request goes out without a cookie; the host decides.
    platform::logCaughtFailure(terminalLog(), "terminal web session");
  }
  addCookie(request, *host, session);

  std::optional<platform::UrlDataResult> result;
  try {
    result = co_await platform.urlSession()->data(std::move(request));
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(terminalLog(), "fetchSessions");
    co_return std::nullopt;
  }
  // Only status 200 is taken to carry a list; other success codes count as failure here, unlike in
  // closeSession.
  if (!result->response.isHttp || result->response.statusCode != 200) co_return std::nullopt;
  co_return parseSessionList(std::string_view(result->data.constData(), std::size_t(result->data.size())));
}

QCoro::Task<bool> closeSession(std::string vmName, std::string session, TerminalWebSessionProvider webSession,
                               platform::AppContext platform) {
  platform::assertMainThread();
  const auto host = hostName(vmName);
  if (!host) co_return false;
  const std::string origin = "https://" + *host;
  platform::UrlRequest request = makeRequest(origin, "/terminal/sessions/close", "POST");
  if (!request.url.isValid()) co_return false;
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Referer", origin + "/");

  std::optional<VMWebSession> cookieSession;
  // The provider may be empty, in which case the request is sent without a cookie.
  if (webSession) {
    try {
      cookieSession = co_await webSession();
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      // Without a web session the request goes out without a cookie; the host decides.
      platform::logCaughtFailure(terminalLog(), "terminal web session");
    }
  }
  // The cookie and the body must be set before the request is moved into the send call.
  addCookie(request, *host, cookieSession);
  request.httpBody = QByteArray::fromStdString(closeBody(session));

  try {
    const platform::UrlDataResult result = co_await platform.urlSession()->data(std::move(request));
    // Any status from 200 to 299 counts as closed, and the reply's body is not examined.
    co_return result.response.isHttp && result.response.statusCode >= 200 && result.response.statusCode <= 299;
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(terminalLog(), "closeSession");
    co_return false;
  }
}

}  // namespace orvek::TerminalSessionHost
