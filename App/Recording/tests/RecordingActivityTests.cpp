// Holding the session awake through a screen saver service on a private bus.

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <vector>

#include "App/Recording/RecordingActivity.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/Pump.h"

namespace {

// The service's two calls, recorded.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // Each entry joins both arguments, so a call with "Orvek" and "Recording" is kept as "Orvek:
  // Recording".
  std::vector<QString> reasons;
  std::vector<uint> released;

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason) {
    reasons.push_back(application + ": " + reason);
    // The cookie is a fixed number, so the test can tell that a later UnInhibit carried back what
    // this reply gave.
    return 4242;
  }
  void UnInhibit(uint cookie) { released.push_back(cookie); }
};

TEST(RecordingActivity, InhibitsWhileRecordingAndLetsGoWithTheSameCookie) {
  if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
  PrivateSessionBus daemon;
  const std::string address = daemon.start();
  ASSERT_FALSE(address.empty());
  // Service and client are two separate connections to the same private daemon, so calls, replies
  // and cookies really cross the bus. Their names are what the disconnects at the end refer to.
  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("saver"));
  QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("app"));
  ASSERT_TRUE(service.isConnected() && client.isConnected());
  FakeScreenSaver saver;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

  auto hold = orvek::screenSaverActivity(client);
  auto end = hold();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !saver.reasons.empty(); }));
  EXPECT_EQ(saver.reasons, std::vector<QString>{QStringLiteral("Orvek: Recording")});
  // The service having recorded the call does not mean its reply has reached the client. Pumping
  // here lets the cookie arrive, so this case ends a hold that was already answered.
  testsupport::pumpPending();
  end();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !saver.released.empty(); }));
  EXPECT_EQ(saver.released, std::vector<uint>{4242});
  end();  // once only
  // Ended before the answer came: released as soon as it does.
  auto quick = hold();
  quick();
  // The list still holds the first hold's release, so a size of two means the quick hold was
  // released as well.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return saver.released.size() == 2; }));

  // No service on the bus: nothing held, nothing thrown.
  service.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
  // The saver object is still registered on its path, but the call is addressed to a name that no
  // longer has an owner.
  auto none = hold();
  none();
  QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
  QDBusConnection::disconnectFromBus(QStringLiteral("app"));
}

}  // namespace

#include "RecordingActivityTests.moc"

using namespace orvek;
