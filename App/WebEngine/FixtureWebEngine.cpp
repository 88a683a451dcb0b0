/*
 * Lets pages in a WebEngine profile load their content from the fixture backend. The interceptor
 * redirects a request to the fixture scheme when fixtureSchemeURL gives an address for it; the
 * redirected request then reaches the scheme handler, which turns the backend's answer into a body
 * or a load error. Both share ownership of the backend. The scheme has to be registered before a
 * profile is used.
 */
#include "App/WebEngine/FixtureWebEngine.h"

#include <QtCore/QBuffer>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

#include <mutex>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/UITestFixtureWebContent.h"

namespace orvek::fixtureweb {
namespace {

class FixtureSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  FixtureSchemeHandler(std::shared_ptr<FixtureBackend> backend, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), backend_(std::move(backend)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto answer = answerWebContent(backend_, job->requestUrl(), job->requestMethod(), job->requestHeaders());
    if (!answer) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // WebEngine takes a body or an error here, no status: a refusal becomes a failed load.
    if (answer->status == 404) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    } else if (answer->status == 401 || answer->status == 403 || answer->status == 409) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
    } else if (answer->status >= 400) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
    } else {
      // The reply is read after this method returns, so the buffer belongs to the job and is
      // deleted with it.
      auto* buffer = new QBuffer(job);
      buffer->setData(answer->body);
      buffer->open(QIODevice::ReadOnly);
      job->reply(QByteArray::fromStdString(answer->contentType), buffer);
    }
  }

 private:
  std::shared_ptr<FixtureBackend> backend_;
};

class FixtureInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  FixtureInterceptor(std::shared_ptr<FixtureBackend> backend, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), backend_(std::move(backend)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // Without a mapped address the request goes on unchanged.
    if (auto redirected = fixtureSchemeURL(backend_->env(), info.requestUrl())) info.redirect(*redirected);
  }

 private:
  std::shared_ptr<FixtureBackend> backend_;
};

}  // namespace

void registerSchemes() {
  static std::once_flag once;
  std::call_once(once, [] {
    QWebEngineUrlScheme scheme(kFixtureWebScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
    // The HostAndPort syntax needs a default port, which URLs may then leave out.
    scheme.setDefaultPort(443);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  });
}

void installOn(QWebEngineProfile* profile, std::shared_ptr<FixtureBackend> backend) {
  if (!profile || !backend) return;
  // WebEngine refuses a second handler for the same scheme.
  if (!profile->urlSchemeHandler(kFixtureWebScheme)) {
    // The profile doesn't take ownership, so it is made the parent. The backend is copied here
    // because the interceptor below moves it.
    profile->installUrlSchemeHandler(kFixtureWebScheme, new FixtureSchemeHandler(backend, profile));
  }
  profile->setUrlRequestInterceptor(new FixtureInterceptor(std::move(backend), profile));
}

}  // namespace orvek::fixtureweb
