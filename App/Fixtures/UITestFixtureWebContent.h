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

class QWebEngineProfile;

namespace orvek {
class FixtureBackend;
class FixtureEnv;
}

namespace orvek::fixtureweb {

inline constexpr char kFixtureWebScheme[] = "orvek-fixture";

// Registers the scheme with WebEngine. Must run before the QApplication exists; runs at most once.
void registerSchemes();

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

// Installs the interceptor and the scheme handler, answering from the backend, on a profile; does nothing without
// a backend (outside fixture mode).
void installOn(QWebEngineProfile* profile, std::shared_ptr<FixtureBackend> backend);

}  // namespace orvek::fixtureweb
