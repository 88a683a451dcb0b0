/*
 * Posts banners over the desktop's D-Bus notification service and turns the service's signals back
 * into responses for the app. add() sends "Notify" and records the returned id with the connection
 * that answered; the signal receiver later looks that record up, and a match travels through the
 * shared tap state to the response handler on the main thread. The centre and its receiver both
 * hold that state by shared_ptr, so a signal still queued during teardown finds it alive. No lock
 * is held across a bus call or a call of the handler.
 */
#include "App/Networking/UserNotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Orvek");

// An error reply without a message yields just the error name, with no trailing ": ".
QString errorText(const QDBusMessage& reply) {
  QString text = reply.errorName();
  if (!reply.errorMessage().isEmpty()) text += QStringLiteral(": ") + reply.errorMessage();
  return text;
}

}  // namespace

// What the signal receiver shares with the centre; it may outlive the centre by the signals still queued for it.
struct NotificationTapState {
  ShownNotifications shown;
  std::mutex mutex;
  // Guarded by mutex. The records in shown have a lock of their own, so a signal can be looked up
  // while the handler is being replaced.
  NotificationResponseHandler handler;

  // Copies the handler under the lock and calls the copy outside it, so a handler that itself
  // calls setResponseHandler() does not deadlock on this non-recursive mutex. A call already under
  // way finishes with the old handler. With an empty handler the response is dropped.
  void deliver(const NotificationResponse& response) {
    NotificationResponseHandler copy;
    {
      std::lock_guard lock(mutex);
      copy = handler;
    }
    if (copy) copy(response);
  }
};

// Receives the service's signals on the main thread (Qt delivers D-Bus signals on the receiver's thread).
class DBusNotificationSignals : public QObject {
  Q_OBJECT

 public:
  explicit DBusNotificationSignals(std::shared_ptr<NotificationTapState> state) : state_(std::move(state)) {}

 public Q_SLOTS:
  void actionInvoked(const QDBusMessage& message) {
    // The signature fixes both the count and the types: "us" is one uint32 and one string, so
    // args[0] and args[1] exist below.
    if (message.signature() != QLatin1String("us")) return;
    const QList<QVariant> args = message.arguments();
    const std::string action = args[1].toString().toStdString();
    // Only the action the app offers is a tap; a service inventing others is not followed.
    if (action != NotificationResponse::defaultActionIdentifier) return;
    // For a received signal, service() is the sender's unique bus name, for example ":1.42"; it is
    // compared with the name recorded from the "Notify" reply.
    auto response = state_->shown.actionInvoked(message.service().toStdString(), args[0].toUInt(), action);
    if (!response) return;
    // Without an application object the receiver stays on the thread that built the centre. The
    // response is then posted by value, and the closure holds the state until it has run.
    if (platform::mainExecutor().isCurrent()) {
      state_->deliver(*response);
    } else {
      platform::postToMain([state = state_, response = *response] { state->deliver(response); });
    }
  }

  void notificationClosed(const QDBusMessage& message) {
    // The two numbers are the id and the reason for closing. The reason is not read, so an expiry
    // and a dismissal by the user are forgotten alike.
    if (message.signature() != QLatin1String("uu")) return;
    state_->shown.closed(message.service().toStdString(), message.arguments()[0].toUInt());
  }

 private:
  std::shared_ptr<NotificationTapState> state_;
};

// ---- ShownNotifications ----

void ShownNotifications::shown(std::uint32_t id, const std::string& sender, const NotificationRequest& request) {
  // Keeps the two maps inverse to each other: the id found for an identifier leads to an entry
  // holding that same identifier. If "a" is shown as 5 and then again as 7, entry 5 is erased and
  // "a" leads to 7.
  std::lock_guard lock(mutex_);
  if (auto old = idByIdentifier_.find(request.identifier); old != idByIdentifier_.end() && old->second != id) {
    byID_.erase(old->second);
  }
  // An id the service hands out again belongs to the new request only.
  if (auto reused = byID_.find(id); reused != byID_.end() && reused->second.request.identifier != request.identifier) {
    // If "b" is now given id 7 while "a" still leads to it, "a" must go first; otherwise removing
    // "a" later would close the banner of "b".
    idByIdentifier_.erase(reused->second.request.identifier);
  }
  byID_[id] = Entry{sender, request};
  idByIdentifier_[request.identifier] = id;
}

std::optional<std::uint32_t> ShownNotifications::idOf(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = idByIdentifier_.find(identifier);
  if (it == idByIdentifier_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint32_t> ShownNotifications::remove(const std::vector<std::string>& identifiers) {
  // Forgets the records before the caller closes anything on the bus, so a click arriving in
  // between gives no response. An identifier listed twice yields its id once, because the first
  // pass erases it.
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  for (const auto& identifier : identifiers) {
    auto it = idByIdentifier_.find(identifier);
    if (it == idByIdentifier_.end()) continue;
    ids.push_back(it->second);
    byID_.erase(it->second);
    idByIdentifier_.erase(it);
  }
  return ids;
}

std::optional<NotificationResponse> ShownNotifications::actionInvoked(const std::string& sender, std::uint32_t id,
                                                                      const std::string& action) const {
  // The entry stays after a tap, so a second click on a notification that remains on screen gives
  // a second response.
  std::lock_guard lock(mutex_);
  auto it = byID_.find(id);
  // An empty sender is refused even when the recorded one is empty too, so two missing names do
  // not count as a match.
  if (it == byID_.end() || sender.empty() || it->second.sender != sender) return std::nullopt;
  return NotificationResponse{it->second.request, action};
}

void ShownNotifications::closed(const std::string& sender, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = byID_.find(id);
  if (it == byID_.end() || sender.empty() || it->second.sender != sender) return;
  // The identifier is read from the entry, so the entry itself has to be erased last. Adding the
  // same identifier afterwards starts a new notification instead of replacing one.
  idByIdentifier_.erase(it->second.request.identifier);
  byID_.erase(it);
}

// ---- DBusNotificationCenter ----

struct DBusNotificationCenter::Impl {
  // An empty name gives a connection that is not connected, until the constructor assigns a real
  // one.
  QDBusConnection connection{QString()};
  QString privateName;  // the connection's name when it is a private bus, disconnected on destruction

  // Guards capabilities only; the tap state does its own locking.
  std::mutex mutex;
  std::shared_ptr<NotificationTapState> taps = std::make_shared<NotificationTapState>();
  // Turns null if the receiver is destroyed by other means, which makes unsubscribe() do nothing
  // instead of deleting it twice.
  QPointer<DBusNotificationSignals> receiverObject;
  std::optional<QStringList> capabilities;

  // Subscribes to the service's signals. Qt matches them against the current owner of the service's name.
  void subscribe() {
    if (!connection.isConnected()) return;
    auto* receiver = new DBusNotificationSignals(taps);
    // The move is allowed because the receiver was just created on this thread and has no parent.
    // It comes before the connects, so that signals are delivered on the application's thread from
    // the first one on.
    if (auto* app = QCoreApplication::instance()) receiver->moveToThread(app->thread());
    receiverObject = receiver;
    connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), receiver,
                       SLOT(actionInvoked(QDBusMessage)));
    connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), receiver,
                       SLOT(notificationClosed(QDBusMessage)));
  }

  void unsubscribe() {
    DBusNotificationSignals* receiver = receiverObject.data();
    if (!receiver) return;
    // At process exit the bus machinery may already be gone with the application object.
    if (QCoreApplication::instance() && connection.isConnected()) {
      connection.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), receiver,
                            SLOT(actionInvoked(QDBusMessage)));
      connection.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), receiver,
                            SLOT(notificationClosed(QDBusMessage)));
    }
    // Signals already queued for the receiver find the shared state alive; the receiver goes on its own thread.
    if (receiver->thread() == QThread::currentThread()) {
      delete receiver;
    } else {
      receiver->deleteLater();
    }
  }

  QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    // Block waits without running an event loop, so no slot of this thread runs in the middle of
    // the call. Failures come back as a message of another type than ReplyMessage, which callers
    // have to test.
    return connection.call(message, QDBus::Block);
  }

  // The service's capabilities, asked once; nothing while no service answers.
  std::optional<QStringList> serverCapabilities(QString* error = nullptr) {
    {
      // The lock is released for the bus call, so two threads may both find nothing and both ask;
      // the later answer is kept. A failure is not stored, and the next call asks again.
      std::lock_guard lock(mutex);
      if (capabilities) return capabilities;
    }
    QDBusMessage reply = call(QStringLiteral("GetCapabilities"));
    if (reply.type() != QDBusMessage::ReplyMessage) {
      if (error) *error = reply.type() == QDBusMessage::ErrorMessage ? errorText(reply) : QStringLiteral("no reply");
      return std::nullopt;
    }
    // A reply without arguments gives an empty list. That still counts as an answer, from a
    // service with no capabilities.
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
    // Qt keeps connections by name, and connecting under a name in use returns the existing one.
    // The counter gives each private centre its own: "orvek-notifications-0", then "-1".
    impl_->privateName = QStringLiteral("orvek-notifications-%1").arg(counter.fetch_add(1));
    impl_->connection = QDBusConnection::connectToBus(QString::fromStdString(busAddress), impl_->privateName);
  }
  impl_->subscribe();
}

DBusNotificationCenter::~DBusNotificationCenter() {
  // Disconnecting the signals needs the live connection, so this comes first. The member is then
  // reset, because Qt wants no QDBusConnection object left on a connection that is being closed.
  // The session bus is shared by the process and stays open.
  impl_->unsubscribe();
  if (!impl_->privateName.isEmpty()) {
    impl_->connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(impl_->privateName);
  }
}

// Shows or replaces a notification in a blocking exchange. The completion, if there is one, runs
// once on each path: no bus, failed call, or shown.
void DBusNotificationCenter::add(const NotificationRequest& request,
                                 std::function<void(std::optional<NotificationError>)> completion) {
  if (!impl_->connection.isConnected()) {
    if (completion) completion(NotificationError("No desktop notification service: the bus is not connected"));
    return;
  }
  // Text is shown as text: where the service reads markup in the body, the body's own markup characters are escaped.
  const auto caps = impl_->serverCapabilities();
  // If the capabilities cannot be had, the text goes out unescaped and "Notify" is still tried;
  // its own error is the one reported.
  const bool markup = caps && caps->contains(QStringLiteral("body-markup"));

  QString summary = QString::fromStdString(request.title);
  // The service takes a summary and a single body, so subtitle and body share the latter: "Build"
  // and "Done" become two lines. When either is empty no line break is added.
  QString body = QString::fromStdString(request.subtitle);
  if (!request.body.empty()) {
    if (!body.isEmpty()) body += QLatin1Char('\n');
    body += QString::fromStdString(request.body);
  }
  if (markup) body = body.toHtmlEscaped();

  // Zero asks for a new notification; an id still on record asks the service to replace that one
  // in place.
  const uint replaces = impl_->taps->shown.idOf(request.identifier).value_or(0);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(platform::BundleInfo::identifier()));
  // The default action makes a click on the notification itself come back as "ActionInvoked".
  const QStringList actions{QString::fromLatin1(NotificationResponse::defaultActionIdentifier), QStringLiteral("Open")};
  // The argument types must match the method's signature, so the id goes as an unsigned and the
  // timeout as a signed integer. A timeout of -1 leaves the expiry to the service.
  QDBusMessage reply = impl_->call(
      QStringLiteral("Notify"),
      {kAppName, QVariant::fromValue(replaces), QString(), summary, body, actions, hints, QVariant::fromValue(-1)});
  // A reply that carries no id is a failure too, since later signals could not be matched to the
  // request.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    const QString why = reply.type() == QDBusMessage::ErrorMessage ? errorText(reply) : QStringLiteral("no reply");
    if (completion) completion(NotificationError("The notification was not shown: " + why.toStdString()));
    return;
  }
  // Recorded only after success, so a failed replacement leaves the earlier record in place.
  const uint id = reply.arguments().value(0).toUInt();
  // The connection that answered is the one whose signals about this notification are believed.
  impl_->taps->shown.shown(id, reply.service().toStdString(), request);
  if (completion) completion(std::nullopt);
}

void DBusNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
  NotificationSettings settings;
  // The connection is tested first, so a missing bus is not asked for its capabilities.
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
  // The records are dropped even without a bus; only the closing on screen needs the connection.
  const std::vector<std::uint32_t> ids = impl_->taps->shown.remove(identifiers);
  if (!impl_->connection.isConnected()) return;
  // A notification the user already dismissed answers with an error; there is nothing left to close then.
  for (uint id : ids) impl_->call(QStringLiteral("CloseNotification"), {QVariant::fromValue(id)});
}

void DBusNotificationCenter::setResponseHandler(NotificationResponseHandler handler) {
  std::lock_guard lock(impl_->taps->mutex);
  impl_->taps->handler = std::move(handler);
}

}  // namespace orvek

#include "UserNotificationCenter.moc"
