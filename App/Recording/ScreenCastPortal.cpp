/*
 * Lets the user pick a screen or window through the desktop portal on D-Bus, and returns the
 * PipeWire connection and the stream's node. choose() takes the portal's steps in their required
 * order: create a session, select sources, start, then open the remote. The first three go through
 * request(), which waits for a Response signal that comes apart from the method's reply.
 * endChoosing() can arrive during any wait, so it sets a flag that the steps check and settles the
 * request in progress. After a successful choose() the session stays open until close() or the
 * desktop ends it.
 */
#include "App/Recording/ScreenCastPortal.h"

#include <QCoroSignal>
#include <QtCore/QObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVariant>
#include <fcntl.h>
#include <unistd.h>

#include "App/Recording/MicrophoneSource.h"

namespace orvek {

namespace {

const QString kService = QString::fromLatin1("org.freedesktop.portal.Desktop");
const QString kPath = QString::fromLatin1("/org/freedesktop/portal/desktop");
const QString kScreenCast = QString::fromLatin1("org.freedesktop.portal.ScreenCast");
const QString kRequest = QString::fromLatin1("org.freedesktop.portal.Request");
const QString kSession = QString::fromLatin1("org.freedesktop.portal.Session");

const QString kSourceTypes = QString::fromLatin1("AvailableSourceTypes");
const QString kCursorModes = QString::fromLatin1("AvailableCursorModes");
const QString kCreateSession = QString::fromLatin1("CreateSession");
const QString kSelectSources = QString::fromLatin1("SelectSources");
const QString kStart = QString::fromLatin1("Start");

constexpr uint kMonitor = 1;
constexpr uint kWindow = 2;
constexpr uint kEmbeddedCursor = 2;
constexpr uint kMetadataCursor = 4;
constexpr uint kCancelled = 1;

const char* const kMissing = "Screen recording needs the desktop’s screen sharing service, which isn’t running.";
const char* const kFailed = "The desktop couldn’t share the screen.";

}  // namespace

// The answer to one portal request: its Response signal, or a dismissal of ours.
class ScreenCastAnswer : public QObject {
  Q_OBJECT

 public:
  std::optional<std::pair<uint, QVariantMap>> answer;

  // The first answer wins: a Response that arrives after a dismissal, or the reverse, changes
  // nothing and wakes nobody twice.
  void settle(uint code, QVariantMap results) {
    if (answer) return;
    answer.emplace(code, std::move(results));
    Q_EMIT answered();
  }

 Q_SIGNALS:
  void answered();

 public Q_SLOTS:
  // Connected by name, so the name and parameter types must match the SLOT() text in request().
  void Response(uint code, const QVariantMap& results) { settle(code, results); }
};

// The session's Closed signal.
class ScreenCastSessionEnd : public QObject {
  Q_OBJECT

 public:
  std::function<void()> onClosed;

 public Q_SLOTS:
  void Closed(const QVariantMap&) {
    if (onClosed) onClosed();
  }
};

// Picks one mode from the service's bit mask. With 7 available, wanting metadata gives 4 and not
// wanting it gives 2; with 2 available both give 2. None when the mask is unknown or has neither
// bit, and the request then leaves the cursor mode out.
std::optional<std::uint32_t> screenCastCursorMode(std::optional<std::uint32_t> available, bool wantMetadata) {
  if (!available) return std::nullopt;
  if (wantMetadata && (*available & kMetadataCursor)) return kMetadataCursor;
  if (*available & kEmbeddedCursor) return kEmbeddedCursor;
  return std::nullopt;
}

// Owns the descriptor. choose() hands the remote out in a shared pointer, so it closes when the
// last holder lets go.
ScreenCastRemote::~ScreenCastRemote() {
  if (fd_ >= 0) ::close(fd_);
}

ScreenCastPortal::~ScreenCastPortal() = default;

namespace {

class DesktopScreenCastPortal final : public ScreenCastPortal {
 public:
  DesktopScreenCastPortal(QDBusConnection bus, bool cursorMetadata)
      : bus_(std::move(bus)), cursorMetadata_(cursorMetadata) {}
  ~DesktopScreenCastPortal() override {
    endChoosing();
    close();
  }

  QCoro::Task<std::optional<ScreenCastPick>> choose() override {
    // A session left from an earlier pick ends first, so this object holds one at most.
    close();
    dismissed_ = false;
    if (!bus_.isConnected()) throw MicrophoneError(kMissing);
    // The service's own limits: pick only what it offers, and draw the pointer in when it can.
    const std::optional<uint> sources = co_await property(kSourceTypes);
    if (!sources) throw MicrophoneError(kMissing);
    // Unlike the source types, missing cursor modes are no error.
    const std::optional<uint> cursors = co_await property(kCursorModes);

    const QString sessionToken = token();
    QVariantMap creation{{QString::fromLatin1("session_handle_token"), sessionToken}};
    auto created = co_await request(kCreateSession, {}, std::move(creation));
    if (!created) co_return std::nullopt;
    const QVariant handle = created->value(QString::fromLatin1("session_handle"));
    // The handle is read whether it comes as an object path or as a plain string.
    const QString session = handle.canConvert<QDBusObjectPath>() && handle.value<QDBusObjectPath>().path().size()
                                ? handle.value<QDBusObjectPath>().path()
                                : handle.toString();
    // Also refuses an empty handle, before it is used as an object path below.
    if (!session.startsWith(kPath + QLatin1Char('/'))) {
      throw MicrophoneError(kFailed);
    }
    session_ = session;
    watchSession();

    // Keeps only the kinds handled here: 7 masks to 3, monitors and windows, while 4 masks to 0
    // and falls back to monitors.
    uint types = *sources & (kMonitor | kWindow);
    if (!types) types = kMonitor;
    QVariantMap selection{{QString::fromLatin1("types"), types}, {QString::fromLatin1("multiple"), false}};
    const std::optional<std::uint32_t> cursorMode = screenCastCursorMode(cursors, cursorMetadata_);
    if (cursorMode) selection.insert(QString::fromLatin1("cursor_mode"), uint(*cursorMode));
    QList<QVariant> sessionArgs{QVariant::fromValue(QDBusObjectPath(session))};
    if (!co_await request(kSelectSources, sessionArgs, std::move(selection))) {
      co_return std::nullopt;
    }
    // The chooser shows while this request waits.
    sessionArgs.append(QString());  // no parent window
    auto started = co_await request(kStart, std::move(sessionArgs), {});
    if (!started) co_return std::nullopt;
    const auto stream = firstStream(started->value(QString::fromLatin1("streams")));
    // The session is live by now, so each failure from here on closes it before throwing.
    if (!stream) {
      close();
      throw MicrophoneError(kFailed);
    }

    QDBusMessage open =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QString::fromLatin1("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap{};
    const QDBusMessage reply = co_await call(open);
    // Opening the remote is a plain call with no pending request, so a dismissal during it only
    // sets the flag, and this check is what honours it.
    if (dismissed_) {
      close();
      co_return std::nullopt;
    }
    const QList<QVariant> args = reply.arguments();
    const auto fd = reply.type() == QDBusMessage::ReplyMessage && !args.isEmpty()
                        ? qdbus_cast<QDBusUnixFileDescriptor>(args.first())
                        : QDBusUnixFileDescriptor();
    if (!fd.isValid()) {
      close();
      throw MicrophoneError(kFailed);
    }
    // Our own descriptor, apart from the message's.
    const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
      close();
      throw MicrophoneError(kFailed);
    }
    // The remote takes over the descriptor. The last value says whether the pointer comes as
    // metadata, and is false when no cursor mode was chosen.
    co_return ScreenCastPick{std::make_shared<ScreenCastRemote>(own), *stream, cursorMode == kMetadataCursor};
  }

  void endChoosing() override {
    // Set even when no request is waiting, so that a dismissal between two steps stops the next
    // one.
    dismissed_ = true;
    if (!pending_) return;
    if (!pendingPath_.isEmpty()) {
      bus_.send(QDBusMessage::createMethodCall(kService, pendingPath_, kRequest, QString::fromLatin1("Close")));
    }
    // Settled from the event loop: the waiting start never runs inside its dismisser.
    QMetaObject::invokeMethod(
        pending_, [answer = pending_] { answer->settle(kCancelled, {}); }, Qt::QueuedConnection);
  }

  void close() override {
    // Makes repeated calls harmless, including those after the desktop closed the session itself.
    if (session_.isEmpty()) return;
    // Stops listening before Close is sent, so that onClosed reports only an end that came from
    // the desktop.
    unwatchSession();
    bus_.send(QDBusMessage::createMethodCall(kService, session_, kSession, QString::fromLatin1("Close")));
    session_.clear();
  }

 private:
  static QString token() {
    // Letters and digits only, because the token becomes one element of a D-Bus object path.
    return QString::fromLatin1("orvek") + QString::number(QRandomGenerator::global()->generate64(), 16);
  }

  // A failed call returns an error message instead of throwing, so callers check the reply's type.
  QCoro::Task<QDBusMessage> call(const QDBusMessage& message) {
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(message));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
  }

  // None when the call fails or the value is not a number.
  QCoro::Task<std::optional<uint>> property(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QString::fromLatin1("org.freedesktop.DBus.Properties"), QString::fromLatin1("Get"));
    get << kScreenCast << name;
    const QDBusMessage reply = co_await call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    const QVariant value = qdbus_cast<QDBusVariant>(reply.arguments().first()).variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok) co_return std::nullopt;
    co_return number;
  }

  // One request of the portal: the call, then its Response. The results on success; none when the user cancelled
  // or we dismissed it (the session is closed then); throws when the portal refused or failed.
  QCoro::Task<std::optional<QVariantMap>> request(const QString& method, QList<QVariant> args, QVariantMap options) {
    // Catches a dismissal that came during the property reads or between two requests.
    if (dismissed_) co_return std::nullopt;
    const QString handle = token();
    options.insert(QString::fromLatin1("handle_token"), handle);
    // Listened for before the call, at the path the portal gives this token, so an early answer is not missed.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // With the bus name ":1.42" and the token "orvek9f", this is
    // "/org/freedesktop/portal/desktop/request/1_42/orvek9f".
    const QString expected = kPath + QString::fromLatin1("/request/") + sender + QLatin1Char('/') + handle;
    // Lives in this coroutine's frame, so both ways out below disconnect it and clear pending_
    // before it goes.
    ScreenCastAnswer answer;
    auto listen = [&](const QString& path) {
      return bus_.connect(kService, path, kRequest, QString::fromLatin1("Response"), &answer,
                          SLOT(Response(uint, QVariantMap)));
    };
    auto unlisten = [&](const QString& path) {
      bus_.disconnect(kService, path, kRequest, QString::fromLatin1("Response"), &answer,
                      SLOT(Response(uint, QVariantMap)));
    };
    listen(expected);
    pending_ = &answer;
    pendingPath_ = expected;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    // The options come last in each of the three methods called through here.
    args.append(options);
    message.setArguments(args);
    const QDBusMessage reply = co_await call(message);
    QString path = expected;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const QString given = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
      if (!given.isEmpty() && given != expected) {  // an older portal: its own path
        unlisten(expected);
        listen(given);
        path = given;
        // endChoosing() sends its Close to this path, so it has to follow the change.
        pendingPath_ = given;
      }
    }
    // The call itself failed, so there is no Response to wait for. A dismissal still counts as
    // one, ahead of the error.
    if (reply.type() != QDBusMessage::ReplyMessage) {
      unlisten(path);
      pending_ = nullptr;
      pendingPath_.clear();
      close();
      if (dismissed_) co_return std::nullopt;
      throw MicrophoneError(
          reply.errorName() == QString::fromLatin1("org.freedesktop.DBus.Error.ServiceUnknown") ? kMissing : kFailed);
    }
    // Dismissed while the call was under way: settled here, without waiting for the queued
    // settling.
    if (dismissed_) answer.settle(kCancelled, {});
    // The Response can come before the method's reply; its signal has then passed, and awaiting it
    // would never end.
    if (!answer.answer) co_await qCoro(&answer, &ScreenCastAnswer::answered);
    unlisten(path);
    pending_ = nullptr;
    pendingPath_.clear();
    const auto [code, results] = *answer.answer;
    // A success that crosses with a dismissal is treated as dismissed, and its session is closed
    // below.
    if (code == 0 && !dismissed_) co_return results;
    close();
    if (code == kCancelled || dismissed_) co_return std::nullopt;
    throw MicrophoneError(kFailed);
  }

  // The first stream of Start's results ("streams", a(ua{sv})); none when there is none or it does not read.
  static std::optional<ScreenCastStream> firstStream(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument streams = value.value<QDBusArgument>();
    // The reads below assume exactly this layout, so any other signature is turned away first.
    if (streams.currentSignature() != QString::fromLatin1("a(ua{sv})")) return std::nullopt;
    std::optional<ScreenCastStream> first;
    streams.beginArray();
    while (!streams.atEnd()) {
      ScreenCastStream stream;
      QVariantMap properties;
      streams.beginStructure();
      streams >> stream.node >> properties;
      streams.endStructure();
      // Later streams are read but not kept, because each structure must be consumed for the array
      // to reach its end.
      if (first) continue;
      stream.sourceType = properties.value(QString::fromLatin1("source_type")).toUInt();
      const QVariant size = properties.value(QString::fromLatin1("size"));
      if (size.canConvert<QDBusArgument>()) {
        const QDBusArgument pair = size.value<QDBusArgument>();
        if (pair.currentSignature() == QString::fromLatin1("(ii)")) {
          int width = 0, height = 0;
          pair.beginStructure();
          pair >> width >> height;
          pair.endStructure();
          // Without two positive numbers the size stays unset, and the stream is still returned.
          if (width > 0 && height > 0) stream.size = std::make_pair(width, height);
        }
      }
      first = stream;
    }
    streams.endArray();
    return first;
  }

  void watchSession() {
    end_ = std::make_unique<ScreenCastSessionEnd>();
    // Runs inside end_'s own slot. unwatchSession() defers that object's deletion, which keeps
    // this function alive until it returns.
    end_->onClosed = [this] {
      // Ended by the desktop: nothing left to close. Reported from the event loop, after this signal's delivery.
      unwatchSession();
      session_.clear();
      QMetaObject::invokeMethod(
          &context_,
          [this] {
            if (onClosed) onClosed();
          },
          Qt::QueuedConnection);
    };
    bus_.connect(kService, session_, kSession, QString::fromLatin1("Closed"), end_.get(), SLOT(Closed(QVariantMap)));
  }
  // Needs session_ still set, since the disconnect must name the path that was connected; callers
  // clear it afterwards.
  void unwatchSession() {
    if (!end_) return;
    bus_.disconnect(kService, session_, kSession, QString::fromLatin1("Closed"), end_.get(), SLOT(Closed(QVariantMap)));
    end_.release()->deleteLater();  // it may be delivering the signal right now
  }

  QDBusConnection bus_;
  bool cursorMetadata_ = false;
  QObject context_;  // ends queued reports with the portal
  std::unique_ptr<ScreenCastSessionEnd> end_;
  // Empty while no session is open.
  QString session_;
  // Points into the frame of the waiting request(), and is null between requests.
  ScreenCastAnswer* pending_ = nullptr;
  QString pendingPath_;
  // Stays set until the next choose() resets it.
  bool dismissed_ = false;
};

}  // namespace

std::unique_ptr<ScreenCastPortal> desktopScreenCastPortal(QDBusConnection bus, bool cursorMetadata) {
  return std::make_unique<DesktopScreenCastPortal>(std::move(bus), cursorMetadata);
}

}  // namespace orvek

#include "ScreenCastPortal.moc"
