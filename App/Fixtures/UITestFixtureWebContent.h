#pragma once

// Web content that QtWebEngine loads itself (an MCP app's view, a tool's HTML output) never passes through the app's
// URL layer, so fixture mode answers it inside WebEngine: a request interceptor sends requests for the fixture hosts
// to the "orvek-fixture" scheme, and that scheme's handler answers them through the fixture router.

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QUrl>

#include <memory>
#include <optional>
#include <string>

namespace orvek {
class FixtureBackend;
class FixtureEnv;
}

namespace orvek::fixtureweb {

inline constexpr char kFixtureWebScheme[] = "orvek-fixture";

// The https URL a fixture-scheme URL stands for ("orvek-fixture://host/path?q" -> "https://host/path?q"), and the
// other way round for a URL that the fixture protocol claims; nothing for any other URL.
std::optional<QUrl> httpsURL(const FixtureEnv& env, const QUrl& fixtureURL);
std::optional<QUrl> fixtureSchemeURL(const FixtureEnv& env, const QUrl& httpsURL);

struct WebAnswer {
  int status = 0;
  std::string contentType;
  QByteArray body;
};

// Runs one web request through the backend's fixture router as the primary fixture account and answers what the
// router answered at once; nothing when the URL is no fixture URL or the answer is not ready at once (a delayed
// answer or an event stream, which web content does not use).
std::optional<WebAnswer> answerWebRequest(const std::shared_ptr<FixtureBackend>& backend, const QUrl& url,
                                          const QByteArray& method, const QMap<QByteArray, QByteArray>& headers);

// What a web view loading `url` gets: the router's answer, and for a GET it cannot answer (or answers "not found")
// the page of the fixture VM whose website the address is, if it is one.
std::optional<WebAnswer> answerWebContent(const std::shared_ptr<FixtureBackend>& backend, const QUrl& url,
                                          const QByteArray& method, const QMap<QByteArray, QByteArray>& headers);

}  // namespace orvek::fixtureweb
