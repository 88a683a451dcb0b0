// The instance socket's hand-over: whatever a later launch (any process of the user) writes, in whatever pieces, the
// running app hands on only app URLs and messages of known kinds within their limits, at most 16 lines of one
// connection, answers nothing but "ok\n", and closes the connection when the peer is done.
//
// The first input byte is the size of the pieces the rest is written in (0: all at once); the rest is what the peer
// writes before it shuts its side down.

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QUrl>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "App/SignIn/SingleInstance.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The running app's folder: one per process, removed at exit.
const std::filesystem::path& instanceFolder() {
  static const std::filesystem::path folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "orvek-fuzz-instance-XXXXXX").string();
    orvekfuzz::check(::mkdtemp(name.data()) != nullptr, "no temporary folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(instanceFolder(), ec);
    });
    return std::filesystem::path(name);
  }();
  return folder;
}

int g_handedOn = 0;  // URLs and messages handed on from the current connection

orvek::SingleInstance& runningApp() {
  // Kept for the whole run (reachable, never destroyed after the application object).
  static orvek::SingleInstance* instance = [] {
    auto* app = new orvek::SingleInstance(instanceFolder() / "instance.sock");
    const bool listening = app->listen([](const QUrl& url) {
      orvekfuzz::check(orvek::SingleInstance::isAppURL(url), "a URL that is not the app's was handed on");
      ++g_handedOn;
    });
    orvekfuzz::check(listening, "the instance does not listen");
    app->onMessage([](const orvek::InstanceMessage& message) {
      orvekfuzz::check(orvek::InstanceMessage::isKnownKind(message.kind), "a message of an unknown kind");
      orvekfuzz::check(message.payload.size() <= orvek::InstanceMessage::maxPayloadBytes, "a payload past 8 KiB");
      ++g_handedOn;
    });
    return app;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_InstanceHandOff";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  orvek::SingleInstance& app = runningApp();

  orvekfuzz::Reader reader(data, size);
  const std::size_t piece = reader.byte();
  const std::string_view stream = reader.rest();
  const std::size_t step = piece == 0 ? std::max<std::size_t>(stream.size(), 1) : piece;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = app.socketPath().string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  orvekfuzz::check(fd >= 0, "no socket");
  orvekfuzz::check(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
                   "the instance socket does not accept");
  g_handedOn = 0;

  std::size_t sent = 0;
  bool writing = true;
  bool closed = false;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!closed) {
    if (writing && sent < stream.size()) {
      const std::size_t length = std::min(step, stream.size() - sent);
      const ssize_t n = ::send(fd, stream.data() + sent, length, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        writing = false;  // the listener closed (it answered, or it went on before the rest)
      }
    }
    if (writing && sent == stream.size()) {
      ::shutdown(fd, SHUT_WR);
      writing = false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    char chunk[64];
    while (true) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        answer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
      break;
    }
    orvekfuzz::check(std::chrono::steady_clock::now() < deadline, "the listener neither finished nor closed");
  }
  ::close(fd);
  // The closed connection's notifier goes now, not at the end of the run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  orvekfuzz::check(answer.empty() || answer == "ok\n", "an answer other than \"ok\"");
  orvekfuzz::check(g_handedOn <= orvek::SingleInstance::maxURLs, "more than 16 lines of one connection handed on");
  return 0;
}
