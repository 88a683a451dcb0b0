/*
 * Asks the screen saver service on the given bus to stay off, without waiting for its answer.
 * Calling the returned function sends Inhibit and hands back a second function that ends the hold.
 * The reply handler and that ending function share one Hold, and whichever of them runs second
 * sends UnInhibit with the cookie.
 */
#include "App/Recording/RecordingActivity.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <memory>
#include <optional>

namespace orvek {

namespace {

QDBusMessage screenSaverCall(const QString& method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                        QStringLiteral("/org/freedesktop/ScreenSaver"),
                                        QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

// The cookie stays empty until Inhibit is answered, and for good when the answer is an error.
struct Hold {
  std::optional<uint> cookie;
  bool ended = false;
};

}  // namespace

std::function<std::function<void()>()> screenSaverActivity(QDBusConnection bus) {
  return [bus]() -> std::function<void()> {
    auto hold = std::make_shared<Hold>();
    if (!bus.isConnected()) return [] {};
    QDBusMessage inhibit = screenSaverCall(QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("Orvek") << QStringLiteral("Recording");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bus, hold](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<uint> reply = *w;
      w->deleteLater();
      if (reply.isError()) return;
      hold->cookie = reply.value();
      // Ended before the answer came: let go at once.
      if (hold->ended) {
        QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
        release << *hold->cookie;
        bus.send(release);
      }
    });
    return [bus, hold] {
      // A second call does nothing, so one cookie is released once.
      if (hold->ended) return;
      hold->ended = true;
      // Not answered yet, or refused: a cookie that still comes is released by the reply handler.
      if (!hold->cookie) return;
      QDBusMessage release = screenSaverCall(QStringLiteral("UnInhibit"));
      release << *hold->cookie;
      bus.send(release);
    };
  };
}

}  // namespace orvek
