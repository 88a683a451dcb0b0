// The shipped program's first window comes on a real desktop in one picture: launched in fixture mode (as
// `scripts/run-app.sh` starts it) on this private X server with its window manager, its window is read off the
// screen again and again from the moment the window manager lists it until what it shows has stood unchanged for two
// seconds, and every distinct picture of its client area is counted. Without a compositor the X server shows a window
// as it is mapped; one mapped before its picture showed black until the app's first paint reached it, and an empty
// window before its rows when they came later.

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DesktopJourneySupport.h"
#include "TestSupport/ScreenPictures.h"

namespace {

QByteArray digest(const QImage& image) {
  return QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
      QCryptographicHash::Sha1);
}

}  // namespace

TEST(FirstPictureJourney, TheLaunchsWindowComesOnTheScreenInOnePicture) {
  DESKTOP_OR_SKIP(desktop);
  // On a screen smaller than the window's opening size with its frame the window manager narrows the window after it
  // has mapped, and the window repaints at each size it is given.
  if (desktop->screenSize().width() < 1280 || desktop->screenSize().height() < 800) {
    GTEST_SKIP() << "the window opens at 1000x760 and needs a screen of at least 1280x800 to keep its size";
  }
  const char* binaryDir = std::getenv("ORVEK_BINARY_DIR");
  ASSERT_TRUE(binaryDir && *binaryDir) << "ORVEK_BINARY_DIR names the build folder";
  const QString program = QDir(QString::fromLocal8Bit(binaryDir)).absoluteFilePath(QStringLiteral("bin/orvek"));
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString() << " is not built";
  // The pointer rests off the window, so no row is hovered.
  desktop->movePointer(QPoint(desktop->screenSize().width() - 1, desktop->screenSize().height() - 1));

  QTemporaryDir home;
  QProcess app;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop->display()));
  environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(desktop->authority()));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    environment.insert(QString::fromLatin1(name), home.path());
  }
  app.setProcessEnvironment(environment);
  app.setStandardOutputFile(QProcess::nullDevice());
  app.setStandardErrorFile(QProcess::nullDevice());
  app.start(program, {QStringLiteral("-UITestFixtureMode"), QStringLiteral("1")});
  ASSERT_TRUE(app.waitForStarted(30'000)) << app.errorString().toStdString();

  // The distinct pictures in the order they came, each with the milliseconds since the launch it was first seen at.
  std::vector<QByteArray> seen;
  std::vector<QImage> pictures;
  std::vector<qint64> at;
  QElapsedTimer sinceLaunch;
  sinceLaunch.start();
  QElapsedTimer unchanged;
  std::uint32_t window = 0;
  const QDeadlineTimer deadline(90'000);
  while (!deadline.hasExpired() && app.state() == QProcess::Running) {
    if (!window) {
      const auto windows = desktop->clientWindowsOf(static_cast<pid_t>(app.processId()));
      if (!windows.empty()) window = windows.front();
      continue;
    }
    const QRect client = desktop->clientGeometry(window);
    if (client.isEmpty()) continue;
    const QImage now = desktop->grab(client);
    if (now.isNull()) continue;
    const QByteArray key = digest(now);
    if (seen.empty() || seen.back() != key) {
      seen.push_back(key);
      pictures.push_back(now);
      at.push_back(sinceLaunch.elapsed());
      unchanged.start();
    } else if (unchanged.elapsed() >= 2000) {
      break;
    }
  }
  app.terminate();
  if (!app.waitForFinished(30'000)) {
    app.kill();
    app.waitForFinished(30'000);
  }
  ASSERT_TRUE(window) << "the program listed no window with the window manager";
  ASSERT_FALSE(seen.empty()) << "the program's window was never read";
  std::string shown;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    shown += " " + std::to_string(at[k]) + " ms";
    // For a reviewer: <build>/screens/first-picture-<k>.png.
    if (seen.size() > 1) {
      pictures[k].save(testsupport::screensFolder() + QStringLiteral("/first-picture-%1.png").arg(k));
    }
  }
  EXPECT_EQ(seen.size(), 1u) << "pictures of the window, first seen at:" << shown;
}
