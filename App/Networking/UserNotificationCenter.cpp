#include "App/Networking/UserNotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "Platform/BundleInfo.h"

namespace orvek {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Orvek");

QString errorText(const QDBusMessage& reply) {
  QString text = reply.errorName();
  if (!reply.errorMessage().isEmpty()) text += QStringLiteral(": ") + reply.errorMessage();
  return text;
}

}  // namespace

struct DBusNotificationCenter::Impl {
  QDBusConnection connection{QString()};
  QString privateName;  // the connection's name when it is a private bus, disconnected on destruction

  std::mutex mutex;
  std::map<std::string, uint> shown;  // request identifier -> the service's notification id
  std::optional<QStringList> capabilities;

  QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return connection.call(message, QDBus::Block);
  }

  // The service's capabilities, asked once; nothing while no service answers.
  std::optional<QStringList> serverCapabilities(QString* error = nullptr) {
    {
      std::lock_guard lock(mutex);
      if (capabilities) return capabilities;
    }
    QDBusMessage reply = call(QStringLiteral("GetCapabilities"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
      if (error) *error = reply.type() == QDBusMessage::ErrorMessage ? errorText(reply) : QStringLiteral("no reply");
      return std::nullopt;
    }
    QStringList caps = reply.arguments().value(0).toStringList();
    std::lock_guard lock(mutex);
    capabilities = caps;
    return caps;
  }
};

DBusNotificationCenter::DBusNotificationCenter(std::string busAddress) : impl_(std::make_unique<Impl>()) {
  if (busAddress.empty()) {
    impl_->connection = QDBusConnection::sessionBus();
  } else {
    static std::atomic<int> counter{0};
    impl_->privateName = QStringLiteral("orvek-notifications-%1").arg(counter.fetch_add(1));
    impl_->connection = QDBusConnection::connectToBus(QString::fromStdString(busAddress), impl_->privateName);
  }
}

DBusNotificationCenter::~DBusNotificationCenter() {
  if (!impl_->privateName.isEmpty()) {
    impl_->connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(impl_->privateName);
  }
}

void DBusNotificationCenter::add(const NotificationRequest& request,
                                 std::function<void(std::optional<NotificationError>)> completion) {
  if (!impl_->connection.isConnected()) {
    if (completion) completion(NotificationError("No desktop notification service: the bus is not connected"));
    return;
  }
  // Text is shown as text: where the service reads markup in the body, the body's own markup characters are escaped.
  const auto caps = impl_->serverCapabilities();
  const bool markup = caps && caps->contains(QStringLiteral("body-markup"));

  QString summary = QString::fromStdString(request.title);
  QString body = QString::fromStdString(request.subtitle);
  if (!request.body.empty()) {
    if (!body.isEmpty()) body += QLatin1Char('\n');
    body += QString::fromStdString(request.body);
  }
  if (markup) body = body.toHtmlEscaped();

  uint replaces = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->shown.find(request.identifier); it != impl_->shown.end()) replaces = it->second;
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(platform::BundleInfo::identifier()));
  QDBusMessage reply = impl_->call(
      QStringLiteral("Notify"),
      {kAppName, QVariant::fromValue(replaces), QString(), summary, body, QStringList(), hints, QVariant::fromValue(-1)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    const QString why = reply.type() == QDBusMessage::ErrorMessage ? errorText(reply) : QStringLiteral("no reply");
    if (completion) completion(NotificationError("The notification was not shown: " + why.toStdString()));
    return;
  }
  const uint id = reply.arguments().value(0).toUInt();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shown[request.identifier] = id;
  }
  if (completion) completion(std::nullopt);
}

void DBusNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
  NotificationSettings settings;
  settings.authorizationStatus = impl_->connection.isConnected() && impl_->serverCapabilities()
                                     ? NotificationAuthorizationStatus::authorized
                                     : NotificationAuthorizationStatus::denied;
  if (completion) completion(settings);
}

void DBusNotificationCenter::requestAuthorization(
    NotificationAuthorizationOptions, std::function<void(bool, std::optional<NotificationError>)> completion) {
  if (!impl_->connection.isConnected()) {
    if (completion) completion(false, NotificationError("No desktop notification service: the bus is not connected"));
    return;
  }
  QString why;
  if (impl_->serverCapabilities(&why)) {
    if (completion) completion(true, std::nullopt);
  } else if (completion) {
    completion(false, NotificationError("No desktop notification service: " + why.toStdString()));
  }
}

void DBusNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  std::vector<uint> ids;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& identifier : identifiers) {
      if (auto it = impl_->shown.find(identifier); it != impl_->shown.end()) {
        ids.push_back(it->second);
        impl_->shown.erase(it);
      }
    }
  }
  if (!impl_->connection.isConnected()) return;
  // A notification the user already dismissed answers with an error; there is nothing left to close then.
  for (uint id : ids) impl_->call(QStringLiteral("CloseNotification"), {QVariant::fromValue(id)});
}

}  // namespace orvek
