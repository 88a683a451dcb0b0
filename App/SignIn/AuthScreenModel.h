#pragma once

// The sign-in screen's model: its texts, the two links and the one action. The screen keeps no state; it looks the
// same before, during and after a sign-in attempt.

#include <functional>
#include <memory>
#include <string>

#include <QtCore/QUrl>

#include "App/SignIn/AuthManager.h"

namespace orvek {

class AuthScreenModel {
 public:
  // `openLink` opens a web address; default: the user's browser.
  explicit AuthScreenModel(std::shared_ptr<AuthManager> auth, std::function<void(const QUrl&)> openLink = {});

  static std::string title() { return "Orvek"; }
  static std::string subtitle();
  static std::string signInTitle();
  static std::string privacyTitle();
  static std::string termsTitle();
  // The service's web site at "/docs/privacy-notice" and "/docs/terms-of-service".
  QUrl privacyURL() const;
  QUrl termsURL() const;

  // Starts a first sign-in in the browser (a new state every time; never disabled).
  void signIn();
  void openPrivacyPolicy();
  void openTerms();

 private:
  QUrl siteURL(const char* path) const;

  std::shared_ptr<AuthManager> auth_;
  std::function<void(const QUrl&)> openLink_;
};

}  // namespace orvek
