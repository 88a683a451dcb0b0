/*
 * Runs a test of this same program in a child process and reports how it ended. Both runners build
 * the child's environment with childTestEnvironment() and start the program from thisTestProgram()
 * with a gtest filter; one waits for the end, the other follows the printed counts and kills the
 * child.
 */
#include "TestSupport/ChildTest.h"

#include <QtCore/QProcess>

#include <filesystem>

namespace testsupport {

QProcessEnvironment childTestEnvironment(const char* variable) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(variable), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_STATUS_FILE"));
  return env;
}

QString thisTestProgram() {
  return QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
}

bool ChildTestRun::passed() const {
  // Status 0 alone is not enough: a filter that matches no test also exits with 0, but then
  // reports 0 tests passed.
  return finished && exitedNormally && exitCode == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

ChildTestRun runTestInChild(const char* variable, const QString& testName, const std::map<QString, QString>& extra) {
  QProcess child;
  QProcessEnvironment env = childTestEnvironment(variable);
  for (const auto& [name, value] : extra) env.insert(name, value);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(thisTestProgram(), {QStringLiteral("--gtest_filter=") + testName});
  ChildTestRun run;
  // The defaults stay in place, so passed() is false.
  if (!child.waitForStarted()) return run;
  // After a timeout the exit status and code below say nothing about the child, which is why
  // passed() checks finished first.
  run.finished = child.waitForFinished(60000);
  run.output = child.readAll().toStdString();
  run.exitedNormally = child.exitStatus() == QProcess::NormalExit;
  run.exitCode = child.exitCode();
  return run;
}

KilledChildRun killTestChildAtCount(const char* variable, const QString& value, const QString& testName,
                                    const QByteArray& prefix, long long until) {
  QProcess child;
  QProcessEnvironment env = childTestEnvironment(variable);
  // Replaces the "1" set by childTestEnvironment().
  env.insert(QString::fromLatin1(variable), value);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(thisTestProgram(), {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_color=no")});
  KilledChildRun run;
  if (!child.waitForStarted(30'000)) return run;
  while (run.reached < until && child.waitForReadyRead(60'000)) {
    // Takes complete lines only, so a count is never read half-written. Lines already buffered are
    // all read, so reached can end above until.
    while (child.canReadLine()) {
      const QByteArray line = child.readLine().trimmed();
      if (line.startsWith(prefix)) run.reached = line.mid(prefix.size()).toLongLong();
    }
  }
  child.kill();
  child.waitForFinished(30'000);
  run.errors = child.readAllStandardError().toStdString();
  return run;
}

}  // namespace testsupport
