#pragma once

// The root view of every main window and the signed-in root it shows for the active account.
//
//   auto model = std::make_shared<ContentViewModel>(ContentViewModel::live(auth, push, isFront));
//   auto* root = new ContentView(model, window);     // sign-in, consent, or the signed-in root
//
// `AuthenticatedRoot` shows the launch placeholder until the account's session is loaded, then the window's home
// feed, and starts the account's background work: the e-mail refresh of the active account followed by the
// rescheduling of pending share uploads, and the upload of the push device token (again whenever it changes).

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "App/Shell/ContentViewModel.h"
#include "App/SignIn/AccountSessionStore.h"
#include "Platform/Cancellation.h"

class QStackedLayout;

namespace orvek {

class APIClient;
class LaunchPlaceholderModel;

// What the home feed of a window is made from.
struct HomeFeedInputs {
  std::shared_ptr<AuthManager> auth;
  std::string accountID;
  std::shared_ptr<APIClient> api;
  std::shared_ptr<DrevanKitEngine> syncEngine;
  std::shared_ptr<ChannelViewModelCache> channelViewModelCache;
  std::shared_ptr<VMStreamManager> vmStreamManager;
  std::shared_ptr<PushManager> pushManager;
};

class AuthenticatedRoot : public QWidget {
  Q_OBJECT
 public:
  using SessionLoader =
      std::function<QCoro::Task<std::optional<AccountSessionStore::Session>>(std::string, std::shared_ptr<AuthManager>)>;
  using HomeFeedFactory = std::function<QWidget*(const HomeFeedInputs& inputs, QWidget* parent)>;
  // Work started when the signed-in content appears, after the e-mail refresh.
  using AfterRefresh = std::function<QCoro::Task<void>()>;

  AuthenticatedRoot(std::shared_ptr<AuthManager> auth, std::shared_ptr<PushManager> push, std::string accountID,
                    QWidget* parent = nullptr);
  ~AuthenticatedRoot() override;

  const std::string& accountID() const { return accountID_; }
  bool hasSession() const { return session_.has_value(); }
  QWidget* homeFeed() const { return feed_; }
  const std::shared_ptr<LaunchPlaceholderModel>& placeholderModel() const { return placeholderModel_; }
  // The number of device-token uploads started by this root.
  int tokenUploads() const { return tokenUploads_; }

  // Process-wide hooks: the session store's loader, the home feed (the shell installs it), and the share-upload
  // rescheduling that follows the e-mail refresh.
  static void setSessionLoader(SessionLoader loader);
  static void setHomeFeedFactory(HomeFeedFactory factory);
  static void setAfterRefresh(AfterRefresh work);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void startLoading();
  void showSignedIn();
  void watchDeviceToken();

  std::shared_ptr<AuthManager> auth_;
  std::shared_ptr<PushManager> push_;
  std::string accountID_;
  std::optional<AccountSessionStore::Session> session_;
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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ContentView : public QWidget {
  Q_OBJECT
 public:
  explicit ContentView(std::shared_ptr<ContentViewModel> model, QWidget* parent = nullptr);
  ~ContentView() override;

  const std::shared_ptr<ContentViewModel>& model() const { return model_; }
  // The content shown now.
  const RootContent& shownContent() const { return shown_; }
  QWidget* contentWidget() const { return current_; }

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
