/*
 * Answers the web engine's own page loads from the fixture backend. URLs are mapped between https
 * and the fixture scheme, and in both directions the fixture protocol's claim test decides which
 * addresses qualify. A qualifying request is run through a protocol object whose client gathers
 * status, type and body, and the result is read as soon as startLoading returns. answerWebContent
 * builds on that and puts a generated page in place of a missing or 404 answer to a GET.
 */
#include "App/Fixtures/UITestFixtureWebContent.h"

#include <mutex>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "Platform/Net/UrlError.h"

namespace orvek::fixtureweb {
namespace {

// Collects what the router answered to one request.
class CollectingClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse response) override {
    std::lock_guard guard(mutex_);
    status_ = response.statusCode;
    contentType_ = response.header("Content-Type").value_or("application/octet-stream");
  }
  void didLoadData(QByteArray data) override {
    std::lock_guard guard(mutex_);
    // Appended, not assigned, because a body may arrive in several pieces.
    body_ += data;
  }
  void didFinishLoading() override {
    std::lock_guard guard(mutex_);
    finished_ = true;
  }
  void didFail(platform::UrlError) override {
    std::lock_guard guard(mutex_);
    failed_ = true;
  }
  bool isStopped() const override { return false; }

  // Nothing is returned before the load has finished, and a failure wins even over a finish, so a
  // caller cannot mistake a partial body for a whole one.
  std::optional<WebAnswer> answer() const {
    std::lock_guard guard(mutex_);
    if (!finished_ || failed_) return std::nullopt;
    return WebAnswer{status_, contentType_, body_};
  }

 private:
  mutable std::mutex mutex_;
  int status_ = 0;
  std::string contentType_;
  QByteArray body_;
  bool finished_ = false;
  bool failed_ = false;
};

// The website of a fixture VM (its web pane's page): its name and the address asked for.
std::optional<WebAnswer> vmSitePage(const QUrl& fixtureURL) {
  QUrl url(fixtureURL);
  // The name lookup gets the https form, so a fixture-scheme address and its https twin find the
  // same VM.
  url.setScheme(QStringLiteral("https"));
  const auto vm = UITestFixtureData::vmName(url.toString().toStdString());
  if (!vm) return std::nullopt;
  const QString name = QString::fromStdString(*vm).toHtmlEscaped();
  const QString path = url.path().toHtmlEscaped();
  // Both values go in through one arg() call, which fills the places in a single pass: a VM name
  // containing "%2" stays as it is, where chained calls would put the path there.
  const QString html = QStringLiteral(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1 website</title><style>"
      "body{font-family:sans-serif;margin:40px;color:#1d1d1f;background:#fafafa}"
      "@media (prefers-color-scheme: dark){body{color:#f2f2f7;background:#1c1c1e}}"
      "h1{font-size:28px;margin:0 0 8px}p{color:#6e6e73}code{font-size:13px}</style></head>"
      "<body><h1>%1</h1><p>This VM serves its website here.</p><p><code>%2</code></p></body></html>")
                           .arg(name, path.isEmpty() ? QStringLiteral("/") : path);
  return WebAnswer{200, "text/html; charset=utf-8", html.toUtf8()};
}

}  // namespace

std::optional<QUrl> httpsURL(const FixtureEnv& env, const QUrl& fixtureURL) {
  if (fixtureURL.scheme() != QLatin1String(kFixtureWebScheme)) return std::nullopt;
  QUrl url(fixtureURL);
  url.setScheme(QStringLiteral("https"));
  url.setPort(-1);
  if (!UITestFixtureURLProtocol::claims(env, platform::UrlRequest(url))) return std::nullopt;
  return url;
}

std::optional<QUrl> fixtureSchemeURL(const FixtureEnv& env, const QUrl& url) {
  if (url.scheme() != QLatin1String("https") || !UITestFixtureURLProtocol::claims(env, platform::UrlRequest(url))) {
    return std::nullopt;
  }
  QUrl mapped(url);
  mapped.setScheme(QString::fromLatin1(kFixtureWebScheme));
  return mapped;
}

std::optional<WebAnswer> answerWebRequest(const std::shared_ptr<FixtureBackend>& backend, const QUrl& url,
                                          const QByteArray& method, const QMap<QByteArray, QByteArray>& headers) {
  if (!backend) return std::nullopt;
  const FixtureEnv& env = backend->env();
  const auto target = url.scheme() == QLatin1String("https") ? std::optional<QUrl>(url) : httpsURL(env, url);
  // For the fixture scheme httpsURL has already made this test; it is needed here for URLs that
  // came in as https.
  if (!target || !UITestFixtureURLProtocol::claims(env, platform::UrlRequest(*target))) return std::nullopt;
  platform::UrlRequest request(*target);
  request.httpMethod = method.isEmpty() ? std::string("GET") : method.toStdString();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    // Web content never names the account itself; it loads as the primary fixture account.
    if (it.key().compare("Authorization", Qt::CaseInsensitive) == 0) continue;
    request.setHeader(it.key().toStdString(), it.value().toStdString());
  }
  request.setHeader("Authorization", UITestFixtureData::authorizationHeader(env, FixtureOwner::primary));
  auto proto = std::make_shared<UITestFixtureURLProtocol>(backend);
  auto client = std::make_shared<CollectingClient>();
  proto->startLoading(request, client);
  auto answer = client->answer();
  // No answer means that the load failed or is still running; stopping it ends work whose result
  // would not be passed on.
  if (!answer) proto->stopLoading();
  return answer;
}

std::optional<WebAnswer> answerWebContent(const std::shared_ptr<FixtureBackend>& backend, const QUrl& url,
                                          const QByteArray& method, const QMap<QByteArray, QByteArray>& headers) {
  auto answer = answerWebRequest(backend, url, method, headers);
  // Other methods keep the router's answer unchanged. If the address belongs to no VM, the 404 or
  // the empty answer stands for a GET too.
  if ((!answer || answer->status == 404) && method == "GET") {
    if (auto site = vmSitePage(url)) answer = site;
  }
  return answer;
}

}  // namespace orvek::fixtureweb
