/*
 * Supplies the sign-in screen with translated texts, two page addresses built on the service's
 * base URL, and actions that pass straight on to the auth manager or the link opener. Nothing is
 * cached, so each address follows the base URL of the moment.
 */
#include "App/SignIn/AuthScreenModel.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QDesktopServices>

#include "Platform/Logging.h"

namespace orvek {

AuthScreenModel::AuthScreenModel(std::shared_ptr<AuthManager> auth, std::function<void(const QUrl&)> openLink)
    : auth_(std::move(auth)), openLink_(std::move(openLink)) {
  if (!openLink_) {
    // Installed only when the caller gave no opener, so openLink_ can be called without a check.
    openLink_ = [](const QUrl& url) {
      if (!QDesktopServices::openUrl(url)) platform::Logger("AuthScreen").warning("no browser took the page");
    };
  }
}

std::string AuthScreenModel::subtitle() {
  return QCoreApplication::translate("AuthView", "Cloud development environments").toStdString();
}

std::string AuthScreenModel::signInTitle() {
  return QCoreApplication::translate("AuthView", "Sign in to %1").arg(QString::fromStdString(title())).toStdString();
}

std::string AuthScreenModel::privacyTitle() {
  return QCoreApplication::translate("AuthView", "Privacy Policy").toStdString();
}

std::string AuthScreenModel::termsTitle() {
  return QCoreApplication::translate("AuthView", "Terms of Service").toStdString();
}

QUrl AuthScreenModel::siteURL(const char* path) const {
  QUrl base(QString::fromStdString(auth_->baseURL()));
  QUrl url;
  url.setScheme(base.scheme().isEmpty() ? "https" : base.scheme());
  url.setHost(base.host());
  if (base.port() != -1) url.setPort(base.port());
  url.setPath(QString::fromLatin1(path));
  return url;
}

QUrl AuthScreenModel::privacyURL() const { return siteURL("/docs/privacy-notice"); }
QUrl AuthScreenModel::termsURL() const { return siteURL("/docs/terms-of-service"); }

void AuthScreenModel::signIn() { auth_->startWebSignIn(false); }
void AuthScreenModel::openPrivacyPolicy() { openLink_(privacyURL()); }
void AuthScreenModel::openTerms() { openLink_(termsURL()); }

}  // namespace orvek
