/*
 * Decides what a main window shows and reacts to account changes, open requests and account
 * removals on its behalf. live() wires the environment from the app's services, start() registers
 * the notification observers and begins tracking the account manager, and content() is read by the
 * view to pick its screen. Account changes flow from observeAuth() to onAuthChanged(), which
 * compares them with the last values seen and passes on just the differences. Open requests end in
 * the shared routing object, whether they arrive as notifications or wait until the root appears.
 * The model works on the main thread.
 */
#include "App/Root/ContentViewModel.h"

#include "App/VMWeb/VMWebViewDataStores.h"

#include <QtCore/QUrl>

#include "App/Networking/RemoteLog.h"
#include "App/SignIn/AccountSessionStore.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// The id is part of the result, so going from account "a" to "b" gives two unequal signedIn values
// and the view builds a new root. Consent outranks an active id: signed in with "a" but without
// consent still gives the consent screen.
RootContent chooseRootContent(bool isSignedIn, bool consentGranted, const std::optional<std::string>& activeID) {
  if (!isSignedIn) return {RootContentKind::signIn, std::nullopt};
  if (!consentGranted) return {RootContentKind::consent, std::nullopt};
  if (activeID) return {RootContentKind::signedIn, activeID};
  return {RootContentKind::nothing, std::nullopt};
}

bool mayCarryCredential(const std::string& baseURL) {
  const QUrl url(QString::fromStdString(baseURL), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// The environment keeps plain pointers into `services`, which must therefore outlive every model
// made from it.
ContentViewModel::Environment ContentViewModel::live(const AppServices& services, std::shared_ptr<AuthManager> auth,
                                                     std::shared_ptr<PushManager> push,
                                                     std::function<bool()> isFrontWindow) {
  Environment env;
  env.services = &services;
  env.auth = auth;
  env.push = std::move(push);
  env.defaults = &services.defaults();
  env.sessions = services.accounts.sessions;
  env.pushRouter = services.push.pushRouter;
  env.isFrontWindow = std::move(isFrontWindow);
  env.hangUpLiveCall = [] {};
  RemoteLog* remoteLog = services.networking.remoteLog;
  env.configureRemoteLog = [remoteLog](std::optional<std::string> baseURL, std::optional<std::string> token) {
    if (!remoteLog) return;
    // The strings are by-value parameters, so they live in the coroutine's own frame and not in
    // the caller's.
    auto configure = [remoteLog](std::optional<std::string> b, std::optional<std::string> t) -> QCoro::Task<void> {
      auto task = remoteLog->configure(std::move(b), std::move(t));
      co_await std::move(task);
    };
    platform::TaskHandle<void>::startOn(platform::mainExecutor(), [configure, baseURL, token]() {
      return configure(baseURL, token);
    });
  };
  const AppServices* app = &services;
  // The stores are looked up through the services at each call, so the pointer current at that
  // moment is used.
  env.removeWebDataStores = [app](const std::string &accountID) {
    if (app->web.vmWebDataStores)
      app->web.vmWebDataStores->removeStores(accountID);
  };
  env.routing = std::make_shared<OpenRequestRouting>(OpenRequestRouting::live(auth, *services.accounts.sessions, services.push.pushRouter));
  return env;
}

ContentViewModel::ContentViewModel(Environment environment) : env_(std::move(environment)) {
  chatConsentGranted.set(env_.defaults ? env_.defaults->boolForKey(consentKey) : false);
}

// The notification callbacks and posted blocks are bound to the scope, so it ends before anything
// they use is torn down.
ContentViewModel::~ContentViewModel() {
  tasks_.end();
  tracking_.cancel();
}

// All three values are read before the choice is made, so an observing caller depends on each of
// them even when the first one decides.
RootContent ContentViewModel::content() const {
  return chooseRootContent(env_.auth->isSignedIn(), chatConsentGranted.get(), env_.auth->activeID());
}

void ContentViewModel::start() {
  platform::assertMainThread();
  if (started_) return;
  started_ = true;
  // The open requests and account removals of the app, through its notification centre.
  if (env_.services) {
    auto& center = env_.services->notifications();

    observers_.emplace_back(center, center.addObserver(liveCallOpenRequestNotification, nullptr,
                                                       platform::DeliveryQueue::main,
                                                       tasks_.bind([this](const platform::Notification& n) {
                                                         // Every window's root receives the request; this
                                                         // check leaves it to the front one.
                                                         if (!env_.isFrontWindow()) return;
                                                         const auto* target = n.value<LiveCallTarget>("target");
                                                         if (!target) return;
                                                         lastRoute_ = env_.routing->routeLiveCall(*target);
                                                       })));
    observers_.emplace_back(center, center.addObserver(PushRouter::openRequestNotification(), nullptr,
                                                       platform::DeliveryQueue::main,
                                                       tasks_.bind([this](const platform::Notification& n) {
                                                         if (!env_.isFrontWindow()) return;
                                                         const auto* request = n.value<PushRouter::Request>("request");
                                                         if (!request) return;
                                                         lastRoute_ = env_.routing->route(*request);
                                                       })));
    observers_.emplace_back(center, center.addObserver(AuthManager::accountWillBeRemovedNotification, nullptr,
                                                       platform::DeliveryQueue::main,
                                                       tasks_.bind([this](const platform::Notification& n) {
                                                         // No front-window check here: the clean-up is done
                                                         // by each started root, so two windows make these
                                                         // calls twice for one account.
                                                         const auto* id = n.value<std::string>("accountID");
                                                         if (!id) return;
                                                         if (env_.sessions) env_.sessions->discard(*id);
                                                         if (env_.removeWebDataStores) env_.removeWebDataStores(*id);
                                                       })));
  }

  // Seeded before tracking starts, because the first tracked pass already runs onAuthChanged().
  // Otherwise an account active at launch would count as a switch from none to that account.
  lastSignedIn_ = env_.auth->isSignedIn();
  lastActiveID_ = env_.auth->activeID();
  observeAuth();
}

void ContentViewModel::observeAuth() {
  // Re-arming chain: the change handler only queues one block; the block applies the change and tracks again.
  tracking_ = platform::trackObservation(
      [this] {
        (void)env_.auth->isSignedIn();
        (void)env_.auth->activeID();
        (void)env_.auth->accounts();
        // Runs inside the tracked block, so it is repeated on each change, related or not, and has
        // to compare with the last values itself.
        onAuthChanged();
      },
      [this] {
        platform::postToMain(tasks_.bind([this] {
          observeAuth();
        }));
      });
}

void ContentViewModel::onAuthChanged() {
  const bool signedIn = env_.auth->isSignedIn();
  const auto activeID = env_.auth->activeID();
  const auto active = env_.auth->activeAccount();
  const std::optional<std::string> token = active ? std::optional<std::string>(active->token) : std::nullopt;

  // The remote-log credentials follow the active token, at the first look and on every change.
  if (!tokenSeen_ || token != lastToken_) {
    // Without this flag a start with no account would look unchanged (none equals none) and the
    // remote log would never be configured.
    tokenSeen_ = true;
    lastToken_ = token;
    configureRemoteLogFor(token);
  }
  if (signedIn != lastSignedIn_) {
    lastSignedIn_ = signedIn;
    if (!signedIn && env_.hangUpLiveCall) env_.hangUpLiveCall();
  }
  if (activeID != lastActiveID_) {
    lastActiveID_ = activeID;
    activeIDChanged(activeID);
  }
}

void ContentViewModel::configureRemoteLogFor(const std::optional<std::string>& token) {
  if (!env_.configureRemoteLog) return;
  const std::string& baseURL = env_.auth->baseURL();
  // A credential goes only to an address that may carry it; the log then stays in pre-authentication mode.
  std::optional<std::string> sent = token && mayCarryCredential(baseURL) ? token : std::nullopt;
  env_.configureRemoteLog(baseURL, std::move(sent));
}

void ContentViewModel::activeIDChanged(const std::optional<std::string>& newID) {
  // With sessions "a", "b" and "c" and new id "b", the streams of "a" and "c" are disconnected;
  // with no new id, all three. While all accounts are viewed together, none are.
  if (!env_.auth->isViewingAllAccounts() && env_.sessions) {
    for (const auto& [accountID, session] : env_.sessions->sessions()) {
      if (newID && accountID == *newID) continue;
      if (session.vmStreamManagerBox && session.vmStreamManagerBox->hasManager()) {
        session.vmStreamManager()->disconnectAll();
      }
    }
  }
  if (!newID) {
    // Posted because this runs inside the tracked block of observeAuth(); the token is written
    // after that pass has ended.
    platform::postToMain(tasks_.bind([this] {
      clearPushToken();
    }));
  }
}

void ContentViewModel::clearPushToken() {
  // Clearing the observed token also makes a signed-in root cancel its token upload.
  if (env_.push) env_.push->deviceToken.set(std::nullopt);
  if (env_.defaults) env_.defaults->removeObject(uploadedPushTokenKey);
}

void ContentViewModel::appeared() {
  platform::assertMainThread();
  if (env_.services && env_.services->accounts.saveNotifications) {
    env_.services->accounts.saveNotifications->startScenePhaseObserver();
  }
  if (!env_.pushRouter) return;
  // Taking the request removes it from the router, so a later appearance does not route it again.
  if (auto pending = env_.pushRouter->takePending()) lastRoute_ = env_.routing->route(*pending);
}

void ContentViewModel::signInAppeared() { clearPushToken(); }

void ContentViewModel::allowConsent() {
  // Stored before the flag changes, since setting the flag makes observers choose the content
  // anew. Without defaults the consent lasts as long as this model.
  if (env_.defaults) env_.defaults->set(consentKey, true);
  chatConsentGranted.set(true);
}

}  // namespace orvek
