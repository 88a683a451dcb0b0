/*
 * Runs one named test again in a child process that has its own D-Bus session, home folder and
 * unlocked keyring, and reports whether it passed, failed or was skipped. An environment variable
 * marks the child, so the same test body can tell which side it is on.
 */
#include "TestSupport/PrivateKeyring.h"

#include "TestSupport/ChildTest.h"

#include "TestSupport/TempDir.h"

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include <cstdlib>
#include <filesystem>

namespace testsupport {

namespace {
constexpr const char* kChildVariable = "ORVEK_KEYCHAIN_CHILD";
}

// Only the presence of the variable counts, not its value.
bool isPrivateKeyringChild() { return std::getenv(kChildVariable) != nullptr; }

PrivateKeyringRun runInPrivateKeyring(const std::string& testName) {
  PrivateKeyringRun run;
  const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
  const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
  if (runner.isEmpty() || keyring.isEmpty()) {
    run.skipped = true;
    run.skipReason = "dbus-run-session or gnome-keyring-daemon missing";
    return run;
  }

  TempDir home;
  QProcessEnvironment env = childTestEnvironment(kChildVariable);
  env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
  env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home.path() + "/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.path() + "/config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path()));
  // Keeps the child from inheriting the desktop's session bus; dbus-run-session provides a new
  // one.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const QString self = thisTestProgram();
  // The second "sh" fills $0, so the daemon, this program and the test name arrive as $1 to $3
  // without being spliced into the script. exec makes the test's exit status the one reported.
  child.start(runner, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("printf pw | \"$1\" --unlock --components=secrets >/dev/null 2>&1 && exec \"$2\" "
                                      "--gtest_filter=\"$3\""),
                       QStringLiteral("sh"), keyring, self, QString::fromStdString(testName)});
  if (!child.waitForStarted()) {
    run.output = "the keyring child did not start";
    return run;
  }
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    run.output = "the keyring child did not finish: " + child.readAll().toStdString();
    return run;
  }
  run.output = child.readAll().toStdString();
  // Exit code 0 is not enough: a filter that matches nothing, or a skipped test, also exits with
  // 0.
  run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
               run.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

}  // namespace testsupport
