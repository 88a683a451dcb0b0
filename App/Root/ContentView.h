#pragma once

// The root view of every main window and the signed-in root it shows for the active account.
//
//   auto model = std::make_shared<ContentViewModel>(ContentViewModel::live(services, auth, push, isFront));
//   auto* root = new ContentView(model, window);     // sign-in, consent, or the signed-in root
//
// `AuthenticatedRoot` shows the launch placeholder while the account's services are loaded from the app's session
// store (when they are not at hand as it is shown), then the window's home feed (the app services' factory; a plain pane naming the account without one), and
// starts the account's background work: the e-mail refresh of the active account followed by the
// rescheduling of pending share uploads, and the upload of the push device token (again whenever it changes).

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "App/Services/AppServices.h"
#include "App/Root/ContentViewModel.h"
#include "App/Shell/HomeFeedInputs.h"
#include "App/SignIn/AccountSessionStore.h"
#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"

class QStackedLayout;

namespace orvek {

class APIClient;
class LaunchPlaceholderModel;

class AuthenticatedRoot : public QWidget {
  Q_OBJECT
 public:
  using HomeFeedFactory = AppServices::HomeFeedFactory;

  AuthenticatedRoot(const AppServices& services, std::shared_ptr<AuthManager> auth, std::shared_ptr<PushManager> push,
                    std::string accountID, QWidget* parent = nullptr);
  ~AuthenticatedRoot() override;

  const std::string& accountID() const { return accountID_; }
  bool hasSession() const { return session_.has_value(); }
  QWidget* homeFeed() const { return feed_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void startLoading();
  void showPlaceholder();
  void showSignedIn();
  void watchDeviceToken();

  const AppServices& services_;
  std::shared_ptr<AuthManager> auth_;
  std::shared_ptr<PushManager> push_;
  std::string accountID_;
  std::optional<AccountServices> session_;
  // Waiting for the window's first picture to make the placeholder, if the session is still not there by then.
  class BeforeFirstPicture;
  QPointer<QObject> placeholderAtPicture_;
  std::shared_ptr<LaunchPlaceholderModel> placeholderModel_;
  QStackedLayout* stack_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QWidget* feed_ = nullptr;
  std::shared_ptr<APIClient> api_;
  std::optional<platform::TaskHandle<void>> loadTask_;
  std::optional<platform::TaskHandle<void>> taskA_;
  std::optional<platform::TaskHandle<void>> taskB_;
  std::optional<std::optional<std::string>> lastToken_;
  int tokenUploads_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

class ContentView : public QWidget {
  Q_OBJECT
 public:
  explicit ContentView(std::shared_ptr<ContentViewModel> model, QWidget* parent = nullptr);
  ~ContentView() override;

  const std::shared_ptr<ContentViewModel>& model() const { return model_; }
  // The content shown now.
  const RootContent& shownContent() const { return shown_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::shared_ptr<ContentViewModel> model_;
  QStackedLayout* stack_ = nullptr;
  QWidget* current_ = nullptr;
  RootContent shown_;
  bool firstRender_ = true;
};

}  // namespace orvek
