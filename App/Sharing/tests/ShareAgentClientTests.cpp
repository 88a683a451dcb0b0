// The app's end of the share agent connection against an agent of the test's own on the same socket, which reads
// and writes when the test says so: a message far larger than the socket holds goes out whole and in order behind
// and before others while the agent reads slowly (and the agent's events still come in meanwhile), and an agent
// that goes away in the middle of a message, stops reading or sends something that is not a frame ends the
// connection with exactly one onClosed.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <type_traits>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "App/ShareAgent/ShareAgentClient.h"
#include "App/ShareAgent/ShareAgentPlaces.h"
#include "App/ShareAgent/ShareAgentWire.h"
#include "Platform/SerialExecutor.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// How long a wait for the other side gives up after (a safety net against hangs, not a timing assertion).
constexpr int patienceMs = 20000;

// An agent of the test's own: listens on the places' socket and serves one connection with blocking calls from the
// test's thread.
class FakeAgent {
 public:
  explicit FakeAgent(const shareagent::Places& places) : path_(places.socketPath()) {
    shareagent::ensureOwnerOnlyFolder(places.runtimeFolder);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 4) == 0;
  }
  ~FakeAgent() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
  }
  bool listening() const { return listening_; }
  int connection() const { return connection_; }

  // Takes the client's connection and its open message, and answers with an empty list of tasks.
  bool acceptSession() {
    pollfd watched{listener_, POLLIN, 0};
    if (::poll(&watched, 1, patienceMs) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    const auto open = receive();
    return open && shareagent::operation(*open) == "open" && write(shareagent::encodeFrame(shareagent::openedMessage({})));
  }

  bool write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(connection_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done),
                               MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  // Up to `most` bytes of what the client sent, once some arrived; empty once the connection ended (or when the
  // client sent nothing for too long, which fails the test).
  QByteArray read(std::size_t most, bool* ended = nullptr) {
    QByteArray bytes(static_cast<qsizetype>(most), Qt::Uninitialized);
    while (true) {
      pollfd watched{connection_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, patienceMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 1) {
        ADD_FAILURE() << "the client sent nothing more";
        return {};
      }
      const ssize_t n = ::recv(connection_, bytes.data(), most, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (ended) *ended = true;
        return {};
      }
      bytes.truncate(n);
      return bytes;
    }
  }

  // The client's next message, read `chunk` bytes at a time; none once the connection ended.
  std::optional<QJsonObject> receive(std::size_t chunk = 64 * 1024) {
    while (true) {
      if (auto message = reader_.next()) return message;
      if (reader_.broken()) return std::nullopt;
      const QByteArray bytes = read(chunk);
      if (bytes.isEmpty()) return std::nullopt;
      reader_.append(bytes);
    }
  }

  // Whether the client closed its end (what it still sent is read and dropped).
  bool clientClosed() {
    bool ended = false;
    while (!read(64 * 1024, &ended).isEmpty()) {
    }
    return ended;
  }

  void close() {
    ::close(connection_);
    connection_ = -1;
  }

 private:
  std::string path_;
  int listener_ = -1;
  int connection_ = -1;
  bool listening_ = false;
  shareagent::FrameReader reader_;
};

QByteArray eventFrame(std::int64_t seq) {
  shareagent::Event event;
  event.seq = seq;
  event.kind = shareagent::Event::Kind::data;
  event.task = 7;
  event.data = QByteArray("reply bytes ") + QByteArray::number(seq);
  return shareagent::encodeFrame(shareagent::eventMessage(event));
}

// Text of `size` letters in an order that a lost, doubled or swapped piece would not keep.
std::string letters(std::size_t size, unsigned seed) {
  std::string text(size, 'a');
  unsigned x = seed;
  for (auto& c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return text;
}

class ShareAgentClientTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  shareagent::Places places{fs::path(dir.path()) / "run", fs::path(dir.path()) / "state"};
  platform::SerialExecutor clientThread{"test-share-client"};
  std::unique_ptr<shareagent::Client> client;

  // What the client handed on, from its thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> events;
  int closed = 0;

  void TearDown() override {
    onClient([&] { client.reset(); }).get();
  }

  // Runs `fn` on the client's thread.
  template <typename F>
  auto onClient(F fn) -> std::future<decltype(fn())> {
    using Result = decltype(fn());
    auto done = std::make_shared<std::promise<Result>>();
    auto future = done->get_future();
    clientThread.post([done, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<Result>) {
          fn();
          done->set_value();
        } else {
          done->set_value(fn());
        }
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Opens the session on the client's thread while `agent` takes the connection and answers.
  void open(FakeAgent& agent) {
    ASSERT_TRUE(agent.listening());
    const shareagent::Client::Options options{fs::path(dir.path()) / "no-agent-program", places, {}, patienceMs};
    auto opened = onClient([&, options] {
      std::vector<shareagent::TaskInfo> tasks;
      return shareagent::Client::open(
          options, "test.share-upload.app", false, &tasks,
          [this](const shareagent::Event& event) {
            std::lock_guard guard(mutex);
            events.push_back(event.seq);
            changed.notify_all();
          },
          [this] {
            std::lock_guard guard(mutex);
            ++closed;
            changed.notify_all();
          });
    });
    ASSERT_TRUE(agent.acceptSession());
    client = opened.get();
    ASSERT_TRUE(client);
  }

  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock guard(mutex);
    return changed.wait_for(guard, std::chrono::milliseconds(patienceMs), done);
  }
  void send(const QJsonObject& message) {
    onClient([&] { client->send(message); }).get();
  }
};

TEST_F(ShareAgentClientTest, LargeMessagesToASlowAgentArriveWholeAndInOrder) {
  FakeAgent agent(places);
  ASSERT_NO_FATAL_FAILURE(open(agent));
  // Far more than the socket holds: most of it waits in the client, and send() returns without the agent reading.
  const std::string first = letters(6 * 1024 * 1024, 1);
  const std::string second = letters(3 * 1024 * 1024, 2);
  onClient([&] {
    client->send(shareagent::describeMessage(1, first));
    client->send(shareagent::ackMessage(1));
  }).get();
  // The agent's events still come in while the client's writes wait.
  ASSERT_TRUE(agent.write(eventFrame(1)));
  ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
  // While the client's thread is busy (so that nothing of the waiting rest goes out meanwhile) the agent takes all
  // the socket holds, in small pieces; the messages sent next, with room in the socket, still go behind the rest.
  std::promise<void> busy, drained;
  auto later = onClient([&, drainedNow = drained.get_future().share()] {
    busy.set_value();
    drainedNow.wait();
    client->send(shareagent::describeMessage(2, second));
    client->send(shareagent::ackMessage(2));
  });
  busy.get_future().wait();
  QByteArray head;
  while (true) {
    QByteArray bytes(4096, Qt::Uninitialized);
    const ssize_t n = ::recv(agent.connection(), bytes.data(), 4096, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ADD_FAILURE() << "the connection ended";
      break;
    }
    head += bytes.left(n);
  }
  EXPECT_GT(head.size(), 64 * 1024);  // the socket was full
  drained.set_value();
  later.get();

  shareagent::FrameReader reader;
  reader.append(head);
  std::vector<QJsonObject> got;
  while (got.size() < 4) {
    if (auto message = reader.next()) {
      got.push_back(*message);
      continue;
    }
    ASSERT_FALSE(reader.broken());
    const QByteArray bytes = agent.read(16 * 1024);
    ASSERT_FALSE(bytes.isEmpty()) << "the connection ended after " << got.size() << " messages";
    reader.append(bytes);
  }
  EXPECT_EQ(shareagent::operation(got[0]), "describe");
  EXPECT_TRUE(got[0].value("description").toString().toStdString() == first);
  EXPECT_EQ(shareagent::integerField(got[1], "seq"), 1);
  EXPECT_EQ(shareagent::operation(got[2]), "describe");
  EXPECT_TRUE(got[2].value("description").toString().toStdString() == second);
  EXPECT_EQ(shareagent::integerField(got[3], "seq"), 2);
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(onClient([&] { return client->isConnected(); }).get());
  std::lock_guard guard(mutex);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(events, std::vector<std::int64_t>{1});
}

TEST_F(ShareAgentClientTest, AnAgentThatGoesAwayOrSendsSomethingElseClosesTheConnectionOnce) {
  enum class End { midMessage, midMessageWhileAWriteWaits, stopsReading, notAFrame };
  struct Case {
    const char* name;
    End end;
  };
  for (const auto& c : {Case{"the agent goes in the middle of a message", End::midMessage},
                        Case{"... while a large write of the client waits", End::midMessageWhileAWriteWaits},
                        Case{"the agent stops reading", End::stopsReading},
                        Case{"the agent sends something that is not a frame", End::notAFrame}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(mutex);
      events.clear();
      closed = 0;
    }
    FakeAgent agent(places);
    ASSERT_NO_FATAL_FAILURE(open(agent));
    const QByteArray next = eventFrame(2);
    switch (c.end) {
      case End::midMessage:
        // What came before the end is still handed on.
        ASSERT_TRUE(agent.write(eventFrame(1) + next.left(next.size() / 2)));
        agent.close();
        break;
      case End::midMessageWhileAWriteWaits:
        send(shareagent::describeMessage(1, letters(4 * 1024 * 1024, 3)));
        ASSERT_TRUE(agent.write(eventFrame(1)));
        ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
        ASSERT_TRUE(agent.write(next.left(next.size() / 2)));
        agent.close();
        break;
      case End::stopsReading:
        ASSERT_TRUE(agent.write(eventFrame(1)));
        ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
        ASSERT_EQ(::shutdown(agent.connection(), SHUT_RD), 0);
        send(shareagent::ackMessage(1));  // fails: reported from the client's event loop
        EXPECT_TRUE(agent.clientClosed());
        break;
      case End::notAFrame:
        ASSERT_TRUE(agent.write(eventFrame(1) + QByteArray("\x7f\xff\xff\xff{}", 6)));
        EXPECT_TRUE(agent.clientClosed());
        break;
    }
    ASSERT_TRUE(waitFor([&] { return closed > 0; }));
    // Closed: nothing more goes out, and neither a later send nor the client's end reports it again.
    EXPECT_FALSE(onClient([&] {
                   client->send(shareagent::ackMessage(2));
                   return client->isConnected();
                 }).get());
    onClient([&] { client.reset(); }).get();
    std::lock_guard guard(mutex);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(events, std::vector<std::int64_t>{1});
  }
}

}  // namespace
}  // namespace orvek
