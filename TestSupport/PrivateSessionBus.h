#pragma once

// A private message bus (dbus-daemon) for one test, so notification tests never reach the desktop's own session.
//
//   PrivateSessionBus bus;
//   if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
//   const std::string address = bus.start();  // empty when the daemon printed no address

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <string>

class PrivateSessionBus {
 public:
  PrivateSessionBus() = default;
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  ~PrivateSessionBus() { stop(); }

  static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

  // Starts the daemon and returns the address it listens on; empty when it did not start or printed no address.
  std::string start() {
    process_.setProgram(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")));
    process_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    process_.start();
    if (!process_.waitForStarted()) return {};
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000)) return {};
    }
    return QString::fromUtf8(process_.readLine()).trimmed().toStdString();
  }

  void stop() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      process_.waitForFinished(10000);
    }
  }

 private:
  QProcess process_;
};
