#pragma once

// The desktop's notification service, played by the test on a private message bus, so notification tests never reach
// the user's own session. The service answers on a thread of its own, so it answers while the test's main thread waits.
//
//   FakeNotificationBus bus;
//   if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
//   ASSERT_TRUE(bus.start("my-test-service"));
//   ASSERT_TRUE(bus.registerService());
//   auto centre = std::make_shared<DBusNotificationCenter>(bus.address());
//   ... bus.service.shown() ...

#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVirtualObject>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/PrivateSessionBus.h"

// Answers the calls the app makes of "org.freedesktop.Notifications" and records them. Notify answers with the id it
// replaces, or else with increasing ids from 1.
class FakeNotificationService final : public QDBusVirtualObject {
 public:
  struct Shown {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QString desktopEntry;
    int expireTimeout = 0;
  };

  QStringList capabilities{QStringLiteral("body")};
  bool failNotify = false;

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    if (member == QStringLiteral("Notify") && args.size() == 8) {
      if (failNotify) {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Busy"),
                                         QStringLiteral("too many notifications"));
      } else {
        Shown shown;
        shown.appName = args[0].toString();
        shown.replacesId = args[1].toUInt();
        shown.summary = args[3].toString();
        shown.body = args[4].toString();
        shown.actions = args[5].toStringList();
        shown.desktopEntry = qdbus_cast<QVariantMap>(args[6]).value(QStringLiteral("desktop-entry")).toString();
        shown.expireTimeout = args[7].toInt();
        shown_.push_back(shown);
        reply = message.createReply(QVariant::fromValue(shown.replacesId ? shown.replacesId : nextId_++));
      }
    } else if (member == QStringLiteral("GetCapabilities")) {
      reply = message.createReply(QVariant::fromValue(capabilities));
    } else if (member == QStringLiteral("CloseNotification") && args.size() == 1) {
      closed_.push_back(args[0].toUInt());
      reply = message.createReply();
    } else {
      reply = message.createErrorReply(QDBusError::UnknownMethod, member);
    }
    connection.send(reply);
    return true;
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<uint> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<uint> closed_;
  uint nextId_ = 1;
};

// A private bus (dbus-daemon) with a connection that serves `service` at the service's own path and name.
class FakeNotificationBus {
 public:
  static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
  static QString servicePath() { return QStringLiteral("/org/freedesktop/Notifications"); }

  FakeNotificationBus() = default;
  FakeNotificationBus(const FakeNotificationBus&) = delete;
  FakeNotificationBus& operator=(const FakeNotificationBus&) = delete;
  ~FakeNotificationBus() { stop(); }

  // Starts the daemon and connects the service's connection under `connectionName`; the service is not yet
  // registered, so a test can first check what the app does without one.
  bool start(const QString& connectionName) {
    address_ = bus_.start();
    if (address_.empty()) return false;
    connectionName_ = connectionName;
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_));
    if (!connection_->isConnected()) return false;
    thread_.start();
    service.moveToThread(&thread_);
    return true;
  }

  bool registerService() {
    return connection_->registerVirtualObject(servicePath(), &service, QDBusConnection::SingleNode) &&
           connection_->registerService(serviceName());
  }

  const std::string& address() const { return address_; }
  // The address as a QString, for a second connection of the test's own.
  QString busAddress() const { return QString::fromStdString(address_); }
  QDBusConnection& connection() { return *connection_; }

  // Emits a signal of the notification interface from `connection` and returns once the bus has routed it.
  static bool emitSignal(QDBusConnection& connection, const QString& name, const QList<QVariant>& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(servicePath(), serviceName(), name);
    signal.setArguments(arguments);
    if (!connection.send(signal)) return false;
    // Messages of one connection are handled in order: once this call is answered the signal has been routed.
    (void)connection.interface()->registeredServiceNames();
    return true;
  }

  // The service's tap on the default action of notification `id`.
  bool tap(uint id) {
    return emitSignal(*connection_, QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), QStringLiteral("default")});
  }

  void stop() {
    if (connection_) {
      connection_->unregisterObject(servicePath());
      connection_->unregisterService(serviceName());
      connection_.reset();
      QDBusConnection::disconnectFromBus(connectionName_);
    }
    if (thread_.isRunning()) {
      QThread* main = QThread::currentThread();
      QMetaObject::invokeMethod(&service, [this, main] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
      thread_.quit();
      thread_.wait();
    }
    bus_.stop();
  }

  FakeNotificationService service;

 private:
  PrivateSessionBus bus_;
  QThread thread_;
  std::string address_;
  QString connectionName_;
  std::unique_ptr<QDBusConnection> connection_;
};
