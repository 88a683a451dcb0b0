#include "App/Root/ContentView.h"

#include "KorrinKit/KorrinProfiler.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <utility>

#include "App/Account/ChatConsentView.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/APIClient.h"
#include "App/Root/ContentViewPlaceholder.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/AuthScreenModel.h"
#include "App/SignIn/Views/AuthView.h"
#include "Platform/MainQueue.h"
#include "Platform/StartupReport.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// Without a home feed in the app's services (the program gives one): a plain pane naming the account.
QWidget* makeHomeFeed(const HomeFeedInputs& inputs, QWidget* parent) {
  auto* placeholder = new QLabel(QString::fromStdString("Signed in as " + inputs.accountID), parent);
  placeholder->setObjectName(QStringLiteral("home-feed-placeholder"));
  placeholder->setAlignment(Qt::AlignCenter);
  return placeholder;
}

}  // namespace

// ---- Signed-in root ----

// Runs `then` once, just ahead of the window's first picture: on its first expose, before the window paints.
class AuthenticatedRoot::BeforeFirstPicture : public QObject {
 public:
  BeforeFirstPicture(QWindow* window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && then_) {
      watched->removeEventFilter(this);
      deleteLater();
      std::exchange(then_, nullptr)();
    }
    return false;
  }

 private:
  std::function<void()> then_;
};

AuthenticatedRoot::AuthenticatedRoot(const AppServices& services, std::shared_ptr<AuthManager> auth,
                                     std::shared_ptr<PushManager> push, std::string accountID, QWidget* parent)
    : QWidget(parent), services_(services), auth_(std::move(auth)), push_(std::move(push)),
      accountID_(std::move(accountID)) {
  // The account's cache opens on its own thread while the window is made and first painted (first, so the open has
  // the most of that time); the load the root starts once shown waits for it.
  if (AccountSessionStore* sessions = services_.accounts.sessions) sessions->prepare(accountID_, auth_);
  setObjectName(QStringLiteral("authenticated-root"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(Metrics::noMargins);
  LaunchPlaceholderModel::ProfilerStart start;
  if (auto profiler = services_.diagnostics.profiler) {
    start = [profiler](const std::string& label) {
      profiler->buildLabel = label;
      profiler->start();
    };
  }
  placeholderModel_ = std::make_shared<LaunchPlaceholderModel>(ClientIdentity::isInHouseBuild(), std::move(start));
  // The placeholder itself is made only when the services are not at hand once the root is shown (showPlaceholder).
  // What waits for the first window (menus' items, the buses, the network's reachability, the highlighter) waits for
  // the home feed's first rows too: the placeholder is not what the user waits for.
  platform::holdUntilFirstContentPainted();
}

// Its tasks end with it (the scope cancels the load and both background tasks).
AuthenticatedRoot::~AuthenticatedRoot() {
  delete placeholderAtPicture_;
  tasks_.end();
}

void AuthenticatedRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!session_ && !loadTask_) startLoading();
}

void AuthenticatedRoot::startLoading() {
  AccountSessionStore* sessions = services_.accounts.sessions;
  if (!sessions) {
    showPlaceholder();
    return;
  }
  auto auth = auth_;
  auto id = accountID_;
  loadTask_ = tasks_.start([this, sessions, auth, id]() -> QCoro::Task<void> {
        auto loading = sessions->session(id, auth);
        // Usually the cache opened while the window was made and the services are there at once, or before the
        // window's first picture: the home feed then takes that picture, and a placeholder would only be made to be
        // thrown away. It is made once the session keeps a picture waiting: at once in a window on the screen,
        // else just ahead of the window's first picture.
        if (!loading.isReady()) {
          QWindow* shown = window()->windowHandle();
          if (shown && !shown->isExposed()) {
            placeholderAtPicture_ = new BeforeFirstPicture(shown, [this] {
              if (!session_) showPlaceholder();
            });
          } else {
            showPlaceholder();
          }
        }
        auto session = co_await tasks_.guard(std::move(loading));
        // No session (the account was discarded meanwhile): the placeholder stays.
        if (!session) {
          showPlaceholder();
          co_return;
        }
        session_ = std::move(session);
        showSignedIn();
      });
}

void AuthenticatedRoot::showPlaceholder() {
  if (placeholder_) return;
  placeholder_ = new AuthenticatedLaunchPlaceholder(placeholderModel_, this);
  stack_->addWidget(placeholder_);
  stack_->setCurrentWidget(placeholder_);
}

void AuthenticatedRoot::showSignedIn() {
  HomeFeedFactory factory = services_.shell.homeFeed;
  if (!factory) factory = makeHomeFeed;
  api_ = session_->api;
  const HomeFeedInputs inputs{*session_, auth_, push_, &services_};
  feed_ = factory(inputs, this);
  stack_->addWidget(feed_);
  stack_->setCurrentWidget(feed_);
  placeholderModel_->disappear();

  // Task A: the active account's e-mail, then the pending share uploads. The refresh runs to its end; what comes
  // after it only while the root lives (the share uploads go with the app, which may be quitting meanwhile).
  auto auth = auth_;
  auto afterRefresh = services_.sharing.afterAccountRefresh;
  taskA_ = tasks_.start([auth, afterRefresh, scope = tasks_.ref()]() -> QCoro::Task<void> {
    co_await scope.guard(auth->refreshActiveAccountEmail());
    if (afterRefresh) co_await scope.guard(afterRefresh());
  });
  watchDeviceToken();
}

void AuthenticatedRoot::watchDeviceToken() {
  if (!push_) return;
  // Task B, keyed by the device token: restarted whenever the token changes; a token uploads only when set.
  platform::observeRendering(this, [this] {
    const auto token = push_->deviceToken.get();
    if (lastToken_ && *lastToken_ == token) return;
    lastToken_ = token;
    if (taskB_) taskB_->cancel();
    taskB_.reset();
    if (!token) return;
    ++tokenUploads_;
    auto push = push_;
    auto api = api_;
    taskB_ = tasks_.start([push, api]() -> QCoro::Task<void> {
      auto upload = push->uploadToken(*api);
      co_await std::move(upload);
    });
  });
}

// ---- Root view ----

ContentView::ContentView(std::shared_ptr<ContentViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("content-view"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(Metrics::noMargins);
  model_->start();
  platform::observeRendering(this, [this] { render(); });
}

ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appeared();
}

void ContentView::render() {
  const RootContent content = model_->content();
  if (!firstRender_ && content == shown_) return;
  firstRender_ = false;
  shown_ = content;
  QWidget* next = nullptr;
  const auto& env = model_->environment();
  switch (content.kind) {
    case RootContentKind::signIn: {
      auto screen = std::make_shared<AuthScreenModel>(env.auth, [this](const QUrl& url) {
        platform::openOrExplain(url, "the page", this);
      });
      next = new AuthView(screen, this);
      model_->signInAppeared();
      break;
    }
    case RootContentKind::consent: {
      std::weak_ptr<ContentViewModel> weak = model_;
      next = new ChatConsentView(
          [weak] {
            if (auto m = weak.lock()) m->allowConsent();
          },
          this);
      break;
    }
    case RootContentKind::signedIn:
      next = new AuthenticatedRoot(*env.services, env.auth, env.push, *content.accountID, this);
      break;
    case RootContentKind::nothing:
      next = new QWidget(this);
      break;
  }
  stack_->addWidget(next);
  stack_->setCurrentWidget(next);
  if (current_) {
    stack_->removeWidget(current_);
    platform::discardLater(current_);
  }
  current_ = next;
}

}  // namespace orvek

#include "moc_ContentView.cpp"
