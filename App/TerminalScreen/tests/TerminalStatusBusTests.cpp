// Terminal status notifications on a private message bus: what reaches the desktop's notification service (nothing
// for the session being looked at) and how a tap on one becomes the request to open its session.
#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <mutex>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "App/Shell/AppDelegate.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "Platform/NotificationCenter.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// Runs a fake notification service on a private bus and drives the real path through it in both
// directions. Going out, a finished program's record passes from the notifier through the
// notification centre to the service, which stores the text and hands back an id. Coming back, the
// service emits a signal with that id, and the test expects one activation and one posted request
// naming the VM and session. The service answers on its own thread while the test pumps events on
// the main one, so what they share is locked.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The desktop's notification service: numbers each shown notification and keeps its summary and body.
class DesktopNotifications final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }

  // Called on the service's thread. Returning true tells Qt the message was handled, so each
  // branch has to prepare a reply, even if only an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    if (message.member() == QStringLiteral("Notify") && args.size() == 8) {
      std::lock_guard lock(mutex_);
      shown_.push_back({args[3].toString().toStdString(), args[4].toString().toStdString()});
      // The id is the count after the append, so ids start at 1: the first notification is 1, the
      // second 2. The lock still covers this read of the size.
      reply = message.createReply(QVariant::fromValue(static_cast<uint>(shown_.size())));
    } else if (message.member() == QStringLiteral("GetCapabilities")) {
      reply = message.createReply(QVariant::fromValue(QStringList{QStringLiteral("body"), QStringLiteral("actions")}));
    } else {
      reply = message.createErrorReply(QDBusError::UnknownMethod, message.member());
    }
    connection.send(reply);
    return true;
  }

  // Returns a copy, so the caller can inspect it without the lock while the service thread
  // appends.
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

ProgramStatusRecord finished(std::string app) {
  ProgramStatusRecord r;
  r.state = ProgramStatusState::done;
  r.app = std::move(app);
  return r;
}

class TerminalStatusBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
    address_ = bus_.start();
    ASSERT_FALSE(address_.empty()) << "the bus printed no address";
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(address_), QStringLiteral("terminal-status-service")));
    ASSERT_TRUE(connection_->isConnected());
    thread_.start();
    // Qt delivers bus calls on the registered object's thread, so the move comes before
    // registration. The name is claimed last: whoever sees it owned finds the object already
    // there.
    service.moveToThread(&thread_);
    ASSERT_TRUE(connection_->registerVirtualObject(kPath, &service, QDBusConnection::SingleNode));
    ASSERT_TRUE(connection_->registerService(kService));
  }

  // GoogleTest runs this even when SetUp skipped or failed partway, hence the checks for a
  // connection and a running thread.
  void TearDown() override {
    if (connection_) {
      connection_->unregisterObject(kPath);
      connection_->unregisterService(kService);
      connection_.reset();
    }
    // Qt keeps named connections in a global table; without this, a later connectToBus with the
    // same name would return the old one.
    QDBusConnection::disconnectFromBus(QStringLiteral("terminal-status-service"));
    if (thread_.isRunning()) {
      QThread* main = QThread::currentThread();
      // A QObject can be moved away only from its current thread, so the service moves itself
      // back. This has to precede quit(): a blocking call to a thread whose event loop has ended
      // would never return.
      QMetaObject::invokeMethod(&service, [this, main] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
      thread_.quit();
      thread_.wait();
    }
    bus_.stop();
  }

  // The service's tap on notification `id`, once the bus has routed it.
  void tap(uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal.setArguments({QVariant::fromValue(id), QStringLiteral("default")});
    ASSERT_TRUE(connection_->send(signal));
    (void)connection_->interface()->registeredServiceNames();
  }

  DesktopNotifications service;
  std::string address_;

 private:
  PrivateSessionBus bus_;
  QThread thread_;
  std::unique_ptr<QDBusConnection> connection_;
};

TEST_F(TerminalStatusBusTest, TheViewedSessionStaysQuietAndATapAsksToOpenTheSession) {
  auto centre = std::make_shared<DBusNotificationCenter>(address_);
  BlockingIPC::ScopedNotificationCenter installed(centre);
  platform::NotificationCenter center;
  platform::AppContext::Services services;
  services.notificationCenter = &center;
  const platform::AppContext app(services);
  TerminalSessionDirectory directory{true, app};
  TerminalStatusNotifier notifier(app, directory);

  int activations = 0;
  AppDelegate::Environment env;
  env.activate = [&] { ++activations; };
  env.notifications = &center;
  AppDelegate delegate(std::move(env));
  delegate.becomeNotificationDelegate();
  std::vector<std::pair<std::string, std::string>> opened;
  // The handler runs on whichever thread posts, and it writes to `opened`, which is declared
  // earlier and so outlives the observer.
  platform::ScopedObserver observer(
      center, center.addObserver(AppDelegate::openTerminalSessionNotification(), nullptr,
                                 platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
                                   opened.emplace_back(std::any_cast<std::string>(n.userInfo.at("vmName")),
                                                       std::any_cast<std::string>(n.userInfo.at("session")));
                                 }));

  directory.setViewed(TerminalSessionDirectory::Key{"dev", "mac-1"});
  notifier.notify(finished("make"), "dev", "mac-1", std::nullopt);  // looked at: nothing
  notifier.notify(finished("cargo"), "dev", "mac-2", std::string("build"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !service.shown().empty(); }));
  testsupport::pumpPending();
  // Exactly one entry, and the next check shows it is cargo's, so make's notification for the
  // viewed session was held back.
  ASSERT_EQ(service.shown().size(), 1u);
  EXPECT_EQ(service.shown()[0], (std::pair<std::string, std::string>{"cargo on dev is done", "build\nFinished"}));

  // Id 1 is what the service returned for cargo, so the request must name mac-2, not the viewed
  // mac-1.
  tap(1);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"dev", "mac-2"}}));
  EXPECT_EQ(activations, 1);
}

}  // namespace
