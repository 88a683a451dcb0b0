// The single running instance: a second process hands its callback URL over the owner-only local socket and exits.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtNetwork/QLocalSocket>

#include "App/SignIn/AccountSessionStore.h"
#include "App/SignIn/SingleInstance.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

constexpr const char* kSocketVariable = "ORVEK_HANDOFF_SOCKET";
constexpr const char* kURLVariable = "ORVEK_HANDOFF_URL";
constexpr const char* kMessagesVariable = "ORVEK_HANDOFF_MESSAGES";  // any value: hand over the test's messages

constexpr const char* kOtherUserFolderVariable = "ORVEK_OTHER_USER_FOLDER";
constexpr uid_t kOtherUser = 65534;

constexpr const char* kLaunchFolderVariable = "ORVEK_LAUNCH_FOLDER";
constexpr const char* kLaunchTimeoutVariable = "ORVEK_LAUNCH_TIMEOUT_MS";
constexpr const char* kLaunchURLBytesVariable = "ORVEK_LAUNCH_URL_BYTES";  // a callback URL of about this length

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// One launch of the app as its start-up sees it, in a process of its own: the test program run again as
// SingleInstanceChild.Launch with a scratch HOME and XDG_RUNTIME_DIR. It prints "first" when it became the running
// instance and then runs until the file "stop" appears in its folder; any other launch exits with claim()'s status.
class Launch {
 public:
  Launch(const std::string& folder, int timeoutMs = 10000, int urlBytes = 0) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(folder));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder + "/run"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(kLaunchFolderVariable, QString::fromStdString(folder));
    env.insert(kLaunchTimeoutVariable, QString::number(timeoutMs));
    env.insert(kLaunchURLBytesVariable, QString::number(urlBytes));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.Launch"});
  }
  ~Launch() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  QProcess& process() { return process_; }
  bool isFirst() {
    output_ += process_.readAll().toStdString();
    return output_.find("\nfirst\n") != std::string::npos || output_.rfind("first\n", 0) == 0;
  }
  bool finished() const { return process_.state() == QProcess::NotRunning; }
  std::string output() {
    output_ += process_.readAll().toStdString();
    return output_;
  }

 private:
  QProcess process_;
  std::string output_;
};

// Waits until the process has ended or has announced that it is the running instance.
void settle(Launch& launch) {
  ASSERT_TRUE(testsupport::pumpUntil([&] { return launch.finished() || launch.isFirst(); }, 30000)) << launch.output();
}

// The connections this process holds open on the listening socket at `path`, counted from the kernel's table of
// local sockets: an accepted connection bears the listener's path there, a peer's own end bears none and the
// listening socket is marked as one. Only those among this process's descriptors count.
std::size_t acceptedConnections(const std::filesystem::path& path) {
  std::set<std::string> held;  // the inodes of this process's sockets
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[") && target.ends_with(']')) held.insert(target.substr(8, target.size() - 9));
  }
  constexpr unsigned long listening = 0x10000;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, name;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name;
    if (name == path.string() && (std::stoul(flags, nullptr, 16) & listening) == 0 && held.contains(inode)) ++count;
  }
  return count;
}

// A peer of the instance socket that does what the app's own client never does: a blocking AF_UNIX socket, written
// to in pieces; what the listener says is collected without blocking, so the test's thread can turn the event loop
// the listener runs on.
class RawPeer {
 public:
  explicit RawPeer(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) close();
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() { close(); }
  bool connected() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }
  // What the listener said so far, and whether it closed the connection.
  const std::string& said() {
    collect();
    return said_;
  }
  bool closedByListener() {
    collect();
    return ended_;
  }
  // Reads until the listener closes (blocking): for a peer on a thread of its own.
  std::string readToEnd() {
    char chunk[256];
    while (fd_ >= 0) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      said_.append(chunk, static_cast<std::size_t>(n));
    }
    ended_ = true;
    return said_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void collect() {
    char chunk[256];
    while (fd_ >= 0 && !ended_) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        said_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended_ = true;
      } else {
        break;
      }
    }
  }

  int fd_ = -1;
  std::string said_;
  bool ended_ = false;
};

// A call of the app's own (blocking) client on a thread of its own, while the test's thread turns the event loop of
// the listener it talks to.
class OnThread {
 public:
  explicit OnThread(std::function<bool()> call)
      : thread_([this, call = std::move(call)] {
          result_ = call();
          done_ = true;
        }) {}
  ~OnThread() { thread_.join(); }
  bool done() const { return done_; }
  bool result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> result_{false};
  std::thread thread_;
};

std::string appURL(const std::string& token) { return "orvek-app://auth?token=" + token + "&state=s"; }

}  // namespace

// Runs only as a launch that the tests below start.
TEST(SingleInstanceChild, Launch) {
  const char* folder = std::getenv(kLaunchFolderVariable);
  if (!folder) return;
  const int timeoutMs = std::atoi(std::getenv(kLaunchTimeoutVariable));
  std::vector<QUrl> urls;
  if (const int bytes = std::atoi(std::getenv(kLaunchURLBytesVariable)); bytes > 0) {
    urls.emplace_back(QString("orvek-app://auth?state=s&token=") + QString(bytes, QLatin1Char('x')));
  }
  SingleInstance instance;
  if (auto status = instance.claim(urls, timeoutMs)) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
  }
  // The start-up between claiming and taking URLs, as the app's: the account's cache is opened and the windows are
  // built while later launches already knock.
  const auto store = std::filesystem::path(folder) / "AccountStores" / "A.sqlite";
  std::filesystem::create_directories(store.parent_path());
  auto client = AccountSessionStore::openStore(store, "http://127.0.0.1:9", DrevanKit::DrevanAuth::fixed("t"));
  testsupport::pumpUntil([] { return false; }, 300);
  instance.listen([](const QUrl& url) {
    std::printf("received %d\n", static_cast<int>(url.toEncoded().size()));
    std::fflush(stdout);
  });
  std::printf("first\n");
  std::fflush(stdout);
  const auto stop = std::filesystem::path(folder) / "stop";
  testsupport::pumpUntil([&] { return std::filesystem::exists(stop); }, 120000);
}

// Runs only as the second process that SingleInstanceHandOff starts.
TEST(SingleInstanceChild, HandsOver) {
  const char* socket = std::getenv(kSocketVariable);
  const char* url = std::getenv(kURLVariable);
  if (!socket || !url) return;
  SingleInstance second{std::filesystem::path(socket)};
  EXPECT_TRUE(second.handOff(SingleInstance::urlsFromArguments({"orvek", url, "https://elsewhere.example/"})));
}

// Runs only as a launch that the test below starts: a shortcut's and the share command's messages.
TEST(SingleInstanceChild, HandsOverMessages) {
  const char* socket = std::getenv(kSocketVariable);
  if (!socket || !std::getenv(kMessagesVariable)) return;
  SingleInstance second{std::filesystem::path(socket)};
  EXPECT_TRUE(second.handOff({InstanceMessage{InstanceMessage::askDrevan, "{\"vm\":\"box\",\"prompt\":\"a\nb\"}"},
                              InstanceMessage{InstanceMessage::sharePass, ""}}));
  // A kind the app does not know is not sent, and the hand-over says so.
  EXPECT_FALSE(second.handOff({InstanceMessage{"open-url", "https://elsewhere.example/"}}));
}

// Runs only as the running app of another user that the test below starts (as root): it becomes that user, listens
// in the folder it was given, and says which URLs it received until the file "stop" appears there.
TEST(SingleInstanceChild, ListensAsAnotherUser) {
  const char* folder = std::getenv(kOtherUserFolderVariable);
  if (!folder) return;
  ASSERT_EQ(::setgid(kOtherUser), 0);
  ASSERT_EQ(::setuid(kOtherUser), 0);
  SingleInstance instance{std::filesystem::path(folder) / "instance.sock"};
  ASSERT_TRUE(instance.listen([](const QUrl& url) {
    std::printf("received %s\n", url.toEncoded().constData());
    std::fflush(stdout);
  }));
  std::printf("listening\n");
  std::fflush(stdout);
  const auto stop = std::filesystem::path(folder) / "stop";
  testsupport::pumpUntil([&] { return std::filesystem::exists(stop); }, 60000);
}

TEST(SingleInstanceHandOff, MessagesOfKnownKindsReachTheRunningApp) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<InstanceMessage> received;
  std::vector<QUrl> urls;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { urls.push_back(url); }));
  first.onMessage([&](const InstanceMessage& message) { received.push_back(message); });

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kSocketVariable, QString::fromStdString(socketPath.string()));
  env.insert(kMessagesVariable, "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.HandsOverMessages"});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (InstanceMessage{InstanceMessage::askDrevan, "{\"vm\":\"box\",\"prompt\":\"a\nb\"}"}));
  EXPECT_EQ(received[1].kind, InstanceMessage::sharePass);
  EXPECT_TRUE(urls.empty());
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

TEST(SingleInstanceHandOff, APlainLaunchAsksTheRunningAppForAWindow) {
  // Nothing to hand over: the running app is asked to show a window, a message it takes.
  const auto plain = SingleInstance::messagesForLaunch({}, {});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].kind, InstanceMessage::reopen);
  EXPECT_TRUE(InstanceMessage::isKnownKind(plain[0].kind));
  // A launch with a URL or a message of its own hands over only those (opening a URL shows a window already).
  EXPECT_TRUE(SingleInstance::messagesForLaunch({QUrl("orvek-app://auth?token=t")}, {}).empty());
  const std::vector<InstanceMessage> voice{InstanceMessage{InstanceMessage::voiceMode, ""}};
  EXPECT_EQ(SingleInstance::messagesForLaunch({}, voice), voice);
}

TEST(SingleInstanceHandOff, OnlyAppURLsPass) {
  const QStringList arguments = {"orvek", "orvek-app://auth?token=a", "file:///etc/passwd", "--flag",
                                 "ORVEK-APP://auth", "https://orvek.example/auth"};
  const auto urls = SingleInstance::urlsFromArguments(arguments);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].scheme(), "orvek-app");
  EXPECT_FALSE(SingleInstance::isAppURL(QUrl("javascript:alert(1)")));
}

// Two launches racing on one home: whichever way the race goes, exactly one becomes the running instance and the other
// hands over to it and ends with status 0.
TEST(SingleInstanceRace, TwoLaunchesMomentsApartMakeOneInstance) {
  for (int delayMs : {0, 20, 50, 80, 120, 150}) {
    SCOPED_TRACE(delayMs);
    testsupport::TempDir home;
    std::filesystem::create_directory(home.filePath("run"));
    ::chmod(home.filePath("run").c_str(), 0700);
    Launch first(home.path());
    if (delayMs > 0) testsupport::pumpUntil([] { return false; }, delayMs);
    Launch second(home.path());
    settle(first);
    settle(second);
    // The one that ended first is the second launch; give it time to end when it is still handing over.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return first.finished() || second.finished(); }, 30000));
    Launch& running = first.finished() ? second : first;
    Launch& handedOver = first.finished() ? first : second;
    EXPECT_TRUE(running.isFirst()) << running.output();
    EXPECT_FALSE(handedOver.isFirst()) << handedOver.output();
    EXPECT_EQ(handedOver.process().exitCode(), 0) << handedOver.output();
    EXPECT_FALSE(running.finished());
    std::ofstream(home.filePath("stop")) << "";
    ASSERT_TRUE(testsupport::pumpUntil([&] { return running.finished(); }, 30000));
    EXPECT_EQ(running.process().exitCode(), 0) << running.output();
  }
}

// A running instance that is stopped keeps its place: a later launch neither removes its socket nor starts beside it,
// and once it runs again later launches hand over to it.
TEST(SingleInstanceRace, AStoppedInstanceIsNeitherReplacedNorJoined) {
  testsupport::TempDir home;
  std::filesystem::create_directory(home.filePath("run"));
  ::chmod(home.filePath("run").c_str(), 0700);
  const auto socket = std::filesystem::path(home.filePath("run")) / "dev.orvek.app" / "instance.sock";
  Launch first(home.path());
  settle(first);
  ASSERT_TRUE(first.isFirst()) << first.output();
  ASSERT_EQ(::kill(static_cast<pid_t>(first.process().processId()), SIGSTOP), 0);

  Launch blocked(home.path(), 1500);
  settle(blocked);
  ASSERT_TRUE(blocked.finished());
  EXPECT_FALSE(blocked.isFirst());
  EXPECT_EQ(blocked.process().exitCode(), 1);
  EXPECT_NE(blocked.output().find("does not answer"), std::string::npos) << blocked.output();
  EXPECT_TRUE(std::filesystem::exists(socket));

  ASSERT_EQ(::kill(static_cast<pid_t>(first.process().processId()), SIGCONT), 0);
  Launch later(home.path());
  settle(later);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return later.finished(); }, 30000));
  EXPECT_FALSE(later.isFirst()) << later.output();
  EXPECT_EQ(later.process().exitCode(), 0) << later.output();
  EXPECT_FALSE(first.finished());
  std::ofstream(home.filePath("stop")) << "";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return first.finished(); }, 30000));
}

// A socket file whose owner is gone (connecting is refused) is replaced; one whose lock is held is never touched.
TEST(SingleInstanceHandOff, OnlyASocketNobodyListensOnAndNobodyLocksIsReplaced) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  {
    // Left behind by a process that ended without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  SingleInstance first{socketPath};
  ASSERT_EQ(first.claim({}, 500), std::nullopt);
  struct stat before {};
  ::stat(socketPath.c_str(), &before);

  SingleInstance second{socketPath};
  EXPECT_FALSE(second.listen([](const QUrl&) {}));
  struct stat after {};
  ASSERT_EQ(::stat(socketPath.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A line longer than the limit is dropped whole: its tail never reads as a URL of its own.
TEST(SingleInstanceHandOff, AnOverlongLineIsDroppedWhole) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<QUrl> received;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { received.push_back(url); }));
  for (int length : {SingleInstance::maxURLBytes + 1, 3 * SingleInstance::maxURLBytes}) {
    SCOPED_TRACE(length);
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socketPath.string()));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
    client.write(QByteArray(length, 'x') + "orvek-app://auth?token=t&state=s\norvek-app://auth?token=u&state=s\n\n");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "ok");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].toString(), "orvek-app://auth?token=u&state=s");
    received.clear();
  }
}

TEST(SingleInstanceHandOff, AMessagePayloadOfUpToEightKiBPassesAndALongerOneIsDropped) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<InstanceMessage> received;
  ASSERT_TRUE(first.listen([](const QUrl&) {}));
  first.onMessage([&](const InstanceMessage& message) { received.push_back(message); });
  const std::string longest(InstanceMessage::maxPayloadBytes, 'a');
  const std::string tooLong(InstanceMessage::maxPayloadBytes + 1, 'b');
  auto line = [](const std::string& kind, const std::string& payload) {
    return "@" + QByteArray::fromStdString(kind) + " " + QByteArray::fromStdString(payload).toBase64() + "\n";
  };
  QLocalSocket client;
  client.connectToServer(QString::fromStdString(socketPath.string()));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
  client.write(line(InstanceMessage::askDrevan, tooLong) + line(InstanceMessage::askDrevan, longest) +
               line("open-url", "x") + line(InstanceMessage::sharePass, "") + "\n");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return client.canReadLine(); }));
  EXPECT_EQ(client.readLine().trimmed(), "ok");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (InstanceMessage{InstanceMessage::askDrevan, longest}));
  EXPECT_EQ(received[1], (InstanceMessage{InstanceMessage::sharePass, ""}));
}

// A peer that connects and leaves, saying nothing or stopping inside a hand-over, leaves nothing open behind: its
// whole lines were handed on as they came, the line it did not end is dropped.
TEST(SingleInstanceHandOff, APeerThatLeavesMidwayLeavesNothingBehind) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<std::string> received;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { received.push_back(url.toString().toStdString()); }));
  {
    RawPeer silent(socketPath);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return acceptedConnections(socketPath) == 1; }))
        << acceptedConnections(socketPath);
  }
  ASSERT_TRUE(testsupport::pumpUntil([&] { return acceptedConnections(socketPath) == 0; }))
      << acceptedConnections(socketPath);
  {
    RawPeer leaving(socketPath);
    ASSERT_TRUE(leaving.send(appURL("whole") + "\n" + appURL("cut")));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return received.size() == 1; }));
    EXPECT_FALSE(leaving.closedByListener()) << "no empty line yet, no answer";
    EXPECT_EQ(acceptedConnections(socketPath), 1u);
  }
  ASSERT_TRUE(testsupport::pumpUntil([&] { return acceptedConnections(socketPath) == 0; }))
      << acceptedConnections(socketPath);

  RawPeer next(socketPath);
  ASSERT_TRUE(next.send(appURL("next") + "\n\n"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return next.closedByListener(); }));
  EXPECT_EQ(next.said(), "ok\n");
  EXPECT_EQ(received, (std::vector<std::string>{appURL("whole"), appURL("next")}));
}

// A peer that sends one line without end is read and dropped piece by piece while other launches hand over beside
// it; when the line ends at last, its tail is not taken for a URL and what follows it counts again.
TEST(SingleInstanceHandOff, AnEndlessLineDoesNotHoldUpOtherLaunches) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<std::string> received;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { received.push_back(url.toString().toStdString()); }));

  // The flooding peer writes on a thread of its own; if the test stops early, shutting its socket down unblocks it.
  struct Flood {
    explicit Flood(const std::filesystem::path& path) : peer(path) {}
    ~Flood() {
      stop = true;
      ::shutdown(peer.descriptor(), SHUT_RDWR);
      if (thread.joinable()) thread.join();
    }
    RawPeer peer;
    std::atomic<std::size_t> written{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::string answer;
    std::thread thread;
  } flood(socketPath);
  ASSERT_TRUE(flood.peer.connected());
  flood.thread = std::thread([&flood] {
    const std::string chunk(64 * 1024, 'x');
    while (!flood.stop && flood.peer.send(chunk)) flood.written += chunk.size();
    flood.peer.send(appURL("tail") + "\n" + appURL("after") + "\n\n");
    flood.answer = flood.peer.readToEnd();
    flood.done = true;
  });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return flood.written >= 1024 * 1024; })) << flood.written;
  SingleInstance second{socketPath};
  {
    OnThread handOff([&] { return second.handOff({QUrl(QString::fromStdString(appURL("beside")))}, 10000); });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return handOff.done(); }));
    EXPECT_TRUE(handOff.result());
  }
  EXPECT_EQ(received, std::vector<std::string>{appURL("beside")});
  // Still flooding past the hand-over beside it.
  const std::size_t atHandOff = flood.written;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return flood.written >= atHandOff + 1024 * 1024; })) << flood.written;
  flood.stop = true;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return flood.done.load(); }));
  flood.thread.join();
  const std::string answer = flood.answer;
  EXPECT_EQ(answer, "ok\n");
  EXPECT_EQ(received, (std::vector<std::string>{appURL("beside"), appURL("after")}));
}

// Two launches handing over at once: one stops midway while the other hands over in full; each gets its own answer
// and every URL arrives.
TEST(SingleInstanceHandOff, TwoHandOversAtOnceBothArrive) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<std::string> received;
  ASSERT_TRUE(first.listen([&](const QUrl& url) { received.push_back(url.toString().toStdString()); }));

  RawPeer slow(socketPath);
  ASSERT_TRUE(slow.send(appURL("slow") + "\n"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return received.size() == 1; }));
  SingleInstance second{socketPath};
  {
    OnThread handOff([&] { return second.handOff({QUrl(QString::fromStdString(appURL("quick")))}, 10000); });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return handOff.done(); }));
    EXPECT_TRUE(handOff.result());
  }
  EXPECT_FALSE(slow.closedByListener());
  EXPECT_EQ(slow.said(), "");
  ASSERT_TRUE(slow.send("\n"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return slow.closedByListener(); }));
  EXPECT_EQ(slow.said(), "ok\n");
  EXPECT_EQ(received, (std::vector<std::string>{appURL("slow"), appURL("quick")}));
}

// A hand-over larger than the socket holds is written as the listener reads it; the listener takes at most 16 lines
// of one connection and still answers.
TEST(SingleInstanceHandOff, ALargeHandOverIsWrittenAsItIsReadAndItsLinesAreCapped) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  SingleInstance first{socketPath};
  std::vector<InstanceMessage> received;
  ASSERT_TRUE(first.listen([](const QUrl&) {}));
  first.onMessage([&](const InstanceMessage& message) { received.push_back(message); });
  std::vector<InstanceMessage> messages;
  for (int i = 0; i < 40; ++i) {
    messages.push_back(InstanceMessage{InstanceMessage::askDrevan,
                                       std::to_string(i) + std::string(InstanceMessage::maxPayloadBytes - 8, 'p')});
  }
  SingleInstance second{socketPath};
  OnThread handOff([&] { return second.handOff(messages, 10000); });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return handOff.done(); }));
  EXPECT_TRUE(handOff.result());
  ASSERT_EQ(received.size(), static_cast<std::size_t>(SingleInstance::maxURLs));
  for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i], messages[i]) << i;
}

// The launch's client: only an answer line that reads "ok" is taken; anything else, a listener that closes without
// a whole line, or one that stays silent past the timeout, is no answer.
TEST(SingleInstanceHandOff, OnlyAnOkLineIsTaken) {
  struct Case {
    const char* answer;  // nullptr: stays silent until the client leaves
    bool taken;
  };
  for (const auto& c : {Case{"ok\n", true}, Case{" ok\r\n", true}, Case{"ok\nmore\n", true}, Case{"no\n", false},
                        Case{"okay\n", false}, Case{"ok", false}, Case{"", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.answer ? c.answer : "(silent)");
    testsupport::TempDir dir;
    const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::string heard;
    std::thread server([&] {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      char chunk[256];
      while (heard.find("\n\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        heard.append(chunk, static_cast<std::size_t>(n));
      }
      if (c.answer) {
        ::send(fd, c.answer, std::strlen(c.answer), MSG_NOSIGNAL);
      } else {
        while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
      }
      ::close(fd);
    });
    SingleInstance launch{socketPath};
    EXPECT_EQ(launch.handOff({QUrl(QString::fromStdString(appURL("t")))}, c.answer ? 10000 : 300), c.taken);
    server.join();
    ::close(listener);
    EXPECT_EQ(heard, appURL("t") + "\n\n");
  }
}

// An ending instance closes the connections it still has and removes its socket, so the next launch takes its place.
TEST(SingleInstanceHandOff, AnEndingInstanceClosesItsConnectionsAndRemovesItsSocket) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  auto first = std::make_unique<SingleInstance>(socketPath);
  std::vector<QUrl> received;
  ASSERT_TRUE(first->listen([&](const QUrl& url) { received.push_back(url); }));
  RawPeer peer(socketPath);
  ASSERT_TRUE(peer.send(appURL("a") + "\n"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return received.size() == 1; }));
  first.reset();
  EXPECT_TRUE(peer.closedByListener());
  EXPECT_EQ(peer.said(), "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)));
  SingleInstance next{socketPath};
  EXPECT_TRUE(next.listen([](const QUrl&) {}));
}

// The running app reads nothing from another user's process, even one that may open its socket (root): it closes
// the connection unanswered. A process of its own user hands over to it as always.
TEST(SingleInstanceHandOff, AnotherUsersPeerIsDroppedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the app as another user";
  testsupport::TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  QProcess app;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kOtherUserFolderVariable, QString::fromStdString(dir.path()));
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceChild.ListensAsAnotherUser"});
  std::string said;
  auto output = [&] {
    said += app.readAll().toStdString();
    return said;
  };
  ASSERT_TRUE(testsupport::pumpUntil([&] { return output().find("listening\n") != std::string::npos; }, 30000))
      << said;

  RawPeer root(socketPath);
  ASSERT_TRUE(root.connected());
  // The app may close the connection before the write is done, so the write itself may fail: what counts is that the
  // connection is closed unanswered and that nothing of it is taken (below).
  root.send(appURL("root") + "\n\n");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return root.closedByListener(); }));
  EXPECT_EQ(root.said(), "");

  // The app's own user: a forked process that becomes it and hands over (only async-signal-safe calls after fork).
  const std::string line = appURL("own") + "\n\n";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) ::_exit(4);
    char answer[8] = {};
    std::size_t got = 0;
    while (got < 3) {
      const ssize_t n = ::recv(fd, answer + got, 3 - got, 0);
      if (n <= 0) ::_exit(5);
      got += static_cast<std::size_t>(n);
    }
    ::_exit(std::memcmp(answer, "ok\n", 3) == 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(testsupport::pumpUntil([&] { return output().find("received") != std::string::npos; })) << said;
  std::ofstream(dir.filePath("stop")) << "";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
  output();
  EXPECT_EQ(app.exitCode(), 0) << said;
  EXPECT_NE(said.find("received " + appURL("own") + "\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("token=root"), std::string::npos) << said;
}

// Without XDG_RUNTIME_DIR the socket folder is a fixed name in the temporary directory; one that another user made,
// or that others may open, is refused as it is.
TEST(SingleInstanceHandOff, AFallbackFolderThatIsNotOursIsRefused) {
  testsupport::TempDir tmp;
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const auto folder = std::filesystem::path(tmp.path()) / ("dev.orvek.app-" + std::to_string(::getuid()));

  ASSERT_EQ(SingleInstance::defaultSocketPath(), folder / "instance.sock");
  EXPECT_EQ(modeOf(folder), 0700u);

  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(SingleInstance::defaultSocketPath(), std::nullopt);
  EXPECT_EQ(modeOf(folder), 0777u) << "a refused folder is left as it is";
  if (::getuid() == 0) {
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), std::nullopt);
  }
  std::filesystem::remove(folder);
  std::filesystem::create_directory(tmp.filePath("elsewhere"));
  std::filesystem::create_directory_symlink(tmp.filePath("elsewhere"), folder);
  EXPECT_EQ(SingleInstance::defaultSocketPath(), std::nullopt);
  SingleInstance refused;
  EXPECT_EQ(refused.claim({}, 200), 1);

  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
}

// A folder nobody can lock in (here the lock's name is taken by a folder, which stops root too; a read-only or full
// file system ends the same way) is said at once, naming the folder: it is not taken for another launch.
TEST(SingleInstanceHandOff, AFolderWhereTheLockCannotBeMadeIsSaidAtOnce) {
  testsupport::TempDir dir;
  const auto socketPath = std::filesystem::path(dir.path()) / "instance.sock";
  std::filesystem::create_directory(std::filesystem::path(dir.path()) / "instance.lock");
  SingleInstance instance{socketPath};
  testing::internal::CaptureStderr();
  const auto status = instance.claim({}, 3000);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said.find("does not listen"), std::string::npos) << said;
  EXPECT_NE(said.find("the folder " + dir.path() + " holds an instance lock that cannot be opened (Is a directory)"),
            std::string::npos)
      << said;
  ASSERT_TRUE(instance.folderProblem());
  EXPECT_EQ(instance.folderProblem()->remedy, "Remove " + dir.path() + "/instance.lock, then open Orvek again.");
  EXPECT_FALSE(instance.listen([](const QUrl&) {}));
}

// A launch whose URL is too long to hand over says so and ends with status 1; one within the limit hands it over.
TEST(SingleInstanceRace, ALaunchWhoseURLIsDroppedSaysSoAndFails) {
  testsupport::TempDir home;
  std::filesystem::create_directory(home.filePath("run"));
  ::chmod(home.filePath("run").c_str(), 0700);
  Launch first(home.path());
  settle(first);
  ASSERT_TRUE(first.isFirst()) << first.output();

  Launch tooLong(home.path(), 10000, SingleInstance::maxURLBytes);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return tooLong.finished(); }, 30000));
  EXPECT_EQ(tooLong.process().exitCode(), 1);
  EXPECT_NE(tooLong.output().find("not handed to the running app"), std::string::npos) << tooLong.output();

  Launch fits(home.path(), 10000, 100);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return fits.finished(); }, 30000));
  EXPECT_EQ(fits.process().exitCode(), 0) << fits.output();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return first.output().find("received") != std::string::npos; }));
  EXPECT_NE(first.output().find("received 131\n"), std::string::npos) << first.output();
  EXPECT_EQ(first.output().find("received", first.output().find("received") + 1), std::string::npos);
  std::ofstream(home.filePath("stop")) << "";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return first.finished(); }, 30000));
}
