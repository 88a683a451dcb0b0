// The single running instance: a second process hands its callback URL over the owner-only local socket and exits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include "App/SignIn/SingleInstance.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

constexpr const char* kSocketVariable = "ORVEK_HANDOFF_SOCKET";
constexpr const char* kURLVariable = "ORVEK_HANDOFF_URL";

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

// Runs only as the second process that SingleInstanceHandOff starts.
TEST(SingleInstanceChild, HandsOver) {
  const char* socket = std::getenv(kSocketVariable);
  const char* url = std::getenv(kURLVariable);
  if (!socket || !url) return;
  SingleInstance second{std::filesystem::path(socket)};
  EXPECT_TRUE(second.handOff(SingleInstance::urlsFromArguments({"orvek", url, "https://elsewhere.example/"})));
}

TEST(SingleInstanceHandOff, SecondProcessHandsItsURLToTheRunningOne) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  // Nobody listens yet: the launch would become the running instance.
  EXPECT_FALSE(first.handOff({QUrl("orvek-app://auth?token=t&state=s")}, 200));

  std::vector<QUrl> received;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { received.push_back(url); }));
  EXPECT_EQ(modeOf(socketPath) & 0077, 0u);

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kSocketVariable, QString::fromStdString(socketPath.string()));
  env.insert(kURLVariable, "orvek-app://auth?token=qrvbnd_x&state=abc");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.HandsOver"});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].toString().toStdString(), "orvek-app://auth?token=qrvbnd_x&state=abc");
}

TEST(SingleInstanceHandOff, OnlyAppURLsPass) {
  const QStringList arguments = {"orvek", "orvek-app://auth?token=a", "file:///etc/passwd", "--flag",
                                 "ORVEK-APP://auth", "https://orvek.example/auth"};
  const auto urls = SingleInstance::urlsFromArguments(arguments);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].scheme(), "orvek-app");
  EXPECT_FALSE(SingleInstance::isAppURL(QUrl("javascript:alert(1)")));
}
