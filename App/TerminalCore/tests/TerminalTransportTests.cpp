// The terminal-host and agent exec transports against a real loopback WebSocket server, on a virtual clock.
#include "App/TerminalCore/DrevanExecConnection.h"
#include "App/TerminalCore/LobbyConnection.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalFrames.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/WebSocketTask.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackWebSocketServer.h"

#include <QtCore/QCoreApplication>

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace orvek;
using testsupport::LoopbackWebSocketServer;
using testsupport::WsMessage;

namespace {

// Base64 lets the payload hold any bytes without JSON escaping.
std::string outputFrame(std::string_view bytes) {
  return R"({"type":"output","data":")" +
         QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString() + "\"}";
}

// Text that is not JSON makes parse throw, so a malformed frame ends the test instead of comparing
// as an empty value.
boost::json::object parsed(const WsMessage& m) { return boost::json::parse(m.data).as_object(); }
std::string str(const WsMessage& m, const char* key) { return std::string(parsed(m).at(key).as_string()); }
// to_number accepts any JSON number that fits the integer exactly, whichever numeric kind the
// parser chose.
std::int64_t num(const WsMessage& m, const char* key) { return parsed(m).at(key).to_number<std::int64_t>(); }

// What a backend reported to its owner.
struct Recorder {
  std::vector<std::string> output;
  std::vector<TerminalDisconnect> disconnects;
  std::vector<std::string> attached;
  // The callbacks capture this recorder by pointer, so it must stay in place for as long as the
  // backend may call them. The attached list is not wired here, because only the exec connection
  // has that callback; its test sets it.
  void attach(TerminalBackend& backend) {
    backend.setOnOutput([this](std::string bytes) { output.push_back(std::move(bytes)); });
    backend.setOnDisconnect([this](TerminalDisconnect d) { disconnects.push_back(d); });
  }
};

class TerminalTransportTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  LoopbackWebSocketServer server;
  Recorder rec;

  // Qt runs deferred deletes only from an event loop or when they are sent explicitly, so they are
  // sent on each turn until no socket is left. Otherwise a socket of one test could live on into
  // the next.
  void TearDown() override {
    EXPECT_TRUE(vs.runUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return platform::WebSocketTask::liveSocketCount() == 0;
    }));
  }
  // False means the condition was not reached, so callers assert on the result before they index
  // into what they waited for.
  bool waitFor(const std::function<bool()>& done) { return vs.runUntil(done); }
  std::vector<WsMessage> received() { return server.messages(); }
};

// ---- Terminal host ----

TEST_F(TerminalTransportTest, HostQueuedResizeAndInputGoOutInOrderOnOpen) {
  // Everything called before the socket opens is queued and sent in call order. The resize is a
  // message of its own, and the two inputs are not merged, which gives exactly three frames. The
  // host protocol sends them as binary frames, unlike the exec one.
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=main"), nullptr);
  rec.attach(*connection);
  connection->connect();
  connection->resize(100, 30);
  connection->send("ls");
  connection->send("\r");
  ASSERT_TRUE(waitFor([&] { return received().size() == 3; }));
  auto messages = received();
  for (const auto& m : messages) EXPECT_TRUE(m.binary);
  EXPECT_EQ(str(messages[0], "type"), "resize");
  EXPECT_EQ(num(messages[0], "cols"), 100);
  EXPECT_EQ(num(messages[0], "rows"), 30);
  EXPECT_EQ(str(messages[1], "data"), "ls");
  EXPECT_EQ(str(messages[2], "data"), "\r");
  connection->close();
}

TEST_F(TerminalTransportTest, HostQueueCapDropsOldestAndShowsANotice) {
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=main"), nullptr);
  rec.attach(*connection);
  connection->send(std::string(40000, 'a'));
  connection->send(std::string(30000, 'b'));
  // The two inputs make 70,000 bytes, which is over the cap. The older one is dropped whole, not
  // trimmed, so exactly 30,000 bytes remain.
  EXPECT_EQ(connection->pendingInputBytes(), 30000u);
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return received().size() == 1; }));
  EXPECT_EQ(parsed(received()[0]).at("data").as_string().size(), 30000u);
  // The user learns of the loss through a single notice in the output stream, not through a
  // disconnect.
  ASSERT_EQ(rec.output.size(), 1u);
  EXPECT_EQ(rec.output[0], TerminalFrames::kDroppedInputNotice);
  connection->close();
}

// Of nine frames four reach the owner. A non-object, an object without a type, an unknown type,
// bad base64 and missing data are skipped without ending the connection. Empty data is valid and
// arrives as an empty string, and a binary frame is decoded like a text one.
TEST_F(TerminalTransportTest, HostDeliversOutputAndSkipsUnusableFrames) {
  server.onConnect([](const testsupport::WsConnectionInfo&) {
    return std::vector<WsMessage>{
        WsMessage::text(outputFrame("one")),
        WsMessage::text("[1,2]"),
        WsMessage::text("{}"),
        WsMessage::text(R"({"type":"bell"})"),
        WsMessage::text(R"({"type":"output","data":"@@@"})"),
        WsMessage::text(R"({"type":"output"})"),
        WsMessage::binaryMessage(outputFrame("two")),
        WsMessage::text(R"({"type":"output","data":""})"),
        WsMessage::text(outputFrame("three")),
    };
  });
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=main"), nullptr);
  rec.attach(*connection);
  connection->connect();
  // Frames arrive in order and "three" is the last one, so by the fourth output the skipped frames
  // have been handled too.
  ASSERT_TRUE(waitFor([&] { return rec.output.size() == 4; }));
  EXPECT_EQ(rec.output, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_TRUE(rec.disconnects.empty());
  connection->close();
}

TEST_F(TerminalTransportTest, HostCloseCodeTellsShellExitFromFailure) {
  struct Case {
    int code;
    TerminalDisconnect expected;
  };
  // For the host only 4001 means that the shell ended. A normal close with 1000 is still a
  // failure, because the shell may be running.
  for (const Case& c : {Case{4001, TerminalDisconnect::shellExited}, Case{1000, TerminalDisconnect::failure},
                        Case{4002, TerminalDisconnect::failure}}) {
    SCOPED_TRACE(c.code);
    // A new server for each case keeps the connection number at 1 for the close below. The
    // recorder is declared before the connection and so outlives it.
    LoopbackWebSocketServer local;
    Recorder r;
    auto connection = TerminalConnection::createWithURL(local.url("/terminal/ws/0?name=x"), nullptr);
    r.attach(*connection);
    connection->connect();
    ASSERT_TRUE(waitFor([&] { return connection->isOpen(); }));
    local.close(1, c.code, "bye");
    ASSERT_TRUE(waitFor([&] { return !r.disconnects.empty(); }));
    // The extra second would bring out a second report, for example from a timer that the close
    // left running; the list must still hold one entry.
    vs.advance(1.0);
    vs.runUntilIdle();
    EXPECT_EQ(r.disconnects, std::vector<TerminalDisconnect>{c.expected});
    // Once the connection has ended, ping answers false.
    EXPECT_FALSE(vs.run(connection->ping(platform::seconds(1.5))));
    connection->close();
  }
}

TEST_F(TerminalTransportTest, HostDroppedConnectionWaitsTheGraceThenFails) {
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=x"), nullptr);
  rec.attach(*connection);
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return connection->isOpen(); }));
  // Drops the connection without a close code, so the reason is unknown at first.
  server.abort(1);
  // A pending timer shows that the drop was noticed and the grace period has begun. Without this
  // wait, the clock could be advanced before the timer exists and the times below would mean
  // nothing.
  ASSERT_TRUE(waitFor([&] { return vs.pendingTimerCount() > 0; }));
  EXPECT_TRUE(rec.disconnects.empty());
  // Nothing is reported 0.299 s into the grace period; at 0.301 s the missing close code counts as
  // a failure.
  vs.advance(0.299);
  EXPECT_TRUE(rec.disconnects.empty());
  vs.advance(0.002);
  EXPECT_EQ(rec.disconnects, std::vector<TerminalDisconnect>{TerminalDisconnect::failure});
  connection->close();
}

TEST_F(TerminalTransportTest, HostCloseDuringAuthOpensNoSocketAndCallsNothing) {
  // The lambda captures nothing, so the coroutine can resume after its sleep without depending on
  // the lambda object.
  auto auth = []() -> QCoro::Task<VMWebSession> {
    co_await platform::sleep(platform::seconds(5));
    co_return VMWebSession{"secret", "127.0.0.1", platform::Instant::fromUnix(2e9)};
  };
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=x"), auth);
  rec.attach(*connection);
  connection->connect();
  // Lets the connection enter the auth sleep, so that close falls in the middle of it.
  vs.runUntilIdle();
  connection->close();
  // Goes past the 5 s of the auth, so the session is delivered to a connection that is already
  // closed. It must neither open a socket nor report anything, not even a disconnect.
  vs.advance(6.0);
  vs.runUntilIdle();
  EXPECT_TRUE(server.connections().empty());
  EXPECT_TRUE(rec.output.empty());
  EXPECT_TRUE(rec.disconnects.empty());
}

// Before connect there is no socket to ask, and true keeps a caller from replacing a connection
// that is still starting. Once open, the answer comes from the server's pong.
TEST_F(TerminalTransportTest, HostPingAnswersFromStateOrThePong) {
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=x"), nullptr);
  rec.attach(*connection);
  EXPECT_TRUE(vs.run(connection->ping(platform::seconds(1.5))));  // connecting: assumed alive
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return connection->isOpen(); }));
  EXPECT_TRUE(vs.run(connection->ping(platform::seconds(1.5))));
  connection->close();
}

TEST_F(TerminalTransportTest, HostLateEventsAfterCloseReachNobody) {
  // Replies to every message with output, so the send right before close provokes a frame that the
  // closed connection must ignore.
  server.onMessage([](const WsMessage&) { return std::vector<WsMessage>{WsMessage::text(outputFrame("late"))}; });
  auto connection = TerminalConnection::createWithURL(server.url("/terminal/ws/0?name=x"), nullptr);
  rec.attach(*connection);
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return connection->isOpen(); }));
  connection->send("x");
  connection->close();
  // The server has seen the close by now; the second that follows gives the late reply time to
  // arrive.
  ASSERT_TRUE(waitFor([&] { return server.closes().size() == 1; }));
  vs.advance(1.0);
  vs.runUntilIdle();
  EXPECT_EQ(server.closes()[0].code, 1000);
  EXPECT_TRUE(rec.output.empty());
  EXPECT_TRUE(rec.disconnects.empty());
}

TEST(TerminalHostURL, QueryAndHostRules) {
  struct Case {
    std::string vm, session;
    std::optional<TerminalGrid> grid;
    std::optional<std::string> expected;
  };
  // The session name is escaped so that it stays one query value: + becomes %2B, since it is often
  // read as a space, and & and = cannot start another item. The VM name becomes a host label, so a
  // slash, an @, a leading hyphen, an empty name or 64 characters, one over the DNS limit of 63,
  // gives no URL.
  const std::vector<Case> cases = {
      {"dev-box", "main", std::nullopt, "wss://dev-box.term.test/terminal/ws/0?name=main"},
      {"dev-box", "a+b c", TerminalGrid{120, 40}, "wss://dev-box.term.test/terminal/ws/0?name=a%2Bb%20c&cols=120&rows=40"},
      {"dev-box", "x&y=z", std::nullopt, "wss://dev-box.term.test/terminal/ws/0?name=x%26y%3Dz"},
      {"evil.com/x", "main", std::nullopt, std::nullopt},
      {"a@b", "main", std::nullopt, std::nullopt},
      {"-box", "main", std::nullopt, std::nullopt},
      {"", "main", std::nullopt, std::nullopt},
      {std::string(64, 'a'), "main", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vm + " / " + c.session);
    auto url = TerminalConnection::makeURL(c.vm, c.session, c.grid, ".term.test");
    if (!c.expected) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    // FullyEncoded keeps the percent escapes; the default form of toString would show %20 as a
    // space.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *c.expected);
  }
}

TEST(TerminalHostURL, BadVMNameConnectsNowhereAndFails) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // The name cannot form a host, yet create still returns a connection. The error shows only after
  // connect, through the usual disconnect callback, so owners need no separate path for it.
  auto connection = TerminalConnection::create("../etc", "main", nullptr, std::nullopt);
  Recorder rec;
  rec.attach(*connection);
  connection->connect();
  vs.runUntilIdle();
  EXPECT_EQ(rec.disconnects, std::vector<TerminalDisconnect>{TerminalDisconnect::failure});
}

// Host names are compared without regard to case. For any other host there is no cookie at all, so
// the session value is not sent to a server it was not issued for.
TEST(TerminalHostURL, CookieOnlyForTheSessionsHost) {
  const QUrl url("wss://Dev-Box.term.test/terminal/ws/0?name=a");
  auto cookie = TerminalConnection::authCookie({"v1", "dev-box.TERM.test", platform::Instant::fromUnix(2e9)}, url);
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->name, "orvek-auth");
  EXPECT_EQ(cookie->value, "v1");
  EXPECT_TRUE(cookie->secure);
  EXPECT_EQ(cookie->path, "/");
  EXPECT_FALSE(TerminalConnection::authCookie({"v1", "other.term.test", {}}, url).has_value());
}

TEST(TerminalFrameDecoding, Base64IsStrict) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Refused are missing padding, a line break, padding inside a group, data after padding and the
  // URL-safe alphabet. Empty input is valid and differs from nullopt. The zero bytes need the
  // counted constructor, as a literal would end at the first one.
  for (const auto& c : std::vector<Case>{{"", ""}, {"aGk=", "hi"}, {"aGVsbG8=", "hello"}, {"aGk", std::nullopt},
                                         {"aG\nk=", std::nullopt}, {"a=k=", std::nullopt}, {"aGk=aGk=", std::nullopt},
                                         {"a-_=", std::nullopt}, {"AAAA", std::string(3, '\0')}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TerminalFrames::decodeStrictBase64(c.in), c.out);
  }
}

// ---- Agent exec ----

TEST(TerminalExecQuery, ReattachOrNewShell) {
  TerminalMachine machine{"http://127.0.0.1:1", "conv-1", "vm", std::nullopt};
  // An existing terminal is named by its id alone; command and directory belong to a new shell.
  auto reattach = DrevanExecConnection::execQueryItems(machine, std::string("t-9"));
  ASSERT_EQ(reattach.size(), 1u);
  EXPECT_EQ(reattach[0].name, "term_id");
  EXPECT_EQ(reattach[0].value, "t-9");
  // An empty id counts as no id, so a new shell is requested with all four items.
  auto fresh = DrevanExecConnection::execQueryItems(machine, std::string());
  ASSERT_EQ(fresh.size(), 4u);
  EXPECT_EQ(fresh[0].name, "cmd");
  // exec replaces the wrapping shell, so no extra process stays behind, and bash is used when
  // SHELL is unset or empty.
  EXPECT_EQ(fresh[0].value, "exec \"${SHELL:-bash}\" -i");
  EXPECT_EQ(fresh[1].name, "cwd");
  EXPECT_EQ(fresh[1].value, "");
  EXPECT_EQ(fresh[2].value, "true");
  EXPECT_EQ(fresh[3].name, "conversation_id");
  EXPECT_EQ(fresh[3].value, "conv-1");
}

// An attached event needs a non-empty id, since the id is what a later reattach sends. An error
// without text is still an error and gets a default message. The pointer-like results are asserted
// before they are read.
TEST(TerminalExecEvents, DecodeTable) {
  auto e1 = TerminalFrames::decodeExecEvent(R"({"type":"attached","term_id":"t1"})");
  ASSERT_TRUE(e1 && std::holds_alternative<TerminalFrames::ExecAttached>(*e1));
  EXPECT_FALSE(TerminalFrames::decodeExecEvent(R"({"type":"attached","term_id":""})"));
  EXPECT_FALSE(TerminalFrames::decodeExecEvent(R"({"type":"output","data":"!!"})"));
  EXPECT_FALSE(TerminalFrames::decodeExecEvent(R"({"type":"nope"})"));
  EXPECT_FALSE(TerminalFrames::decodeExecEvent("not json"));
  auto e2 = TerminalFrames::decodeExecEvent(R"({"type":"error"})");
  ASSERT_TRUE(e2 && std::holds_alternative<TerminalFrames::ExecError>(*e2));
  EXPECT_EQ(std::get<TerminalFrames::ExecError>(*e2).message, "terminal error");
  EXPECT_TRUE(TerminalFrames::decodeExecEvent(R"({"type":"exit","code":3})"));
}

TEST(TerminalExecEvents, ErrorTextCannotSteerTheTerminal) {
  EXPECT_EQ(DrevanExecConnection::errorLine("boom"), "\r\nboom\r\n");
  // ESC, BEL and the two-byte UTF-8 form of the control U+009B are removed, and the printable rest
  // stays as plain text. The literals are split because a hex escape takes in every hex digit that
  // follows, such as the b after \x07.
  EXPECT_EQ(DrevanExecConnection::errorLine("a\x1b]0;pwned\x07" "b\xc2\x9b" "2J"), "\r\na]0;pwnedb2J\r\n");
}

TEST_F(TerminalTransportTest, ExecInitCarriesTheSizeAndQueuedInputFollows) {
  struct Case {
    std::optional<TerminalGrid> initial;
    std::optional<TerminalGrid> resizedBeforeOpen;
    int cols, rows;
  };
  // The init size is the last resize before opening, else the initial grid, else 80 x 24.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 80, 24}, Case{TerminalGrid{90, 20}, std::nullopt, 90, 20},
                        Case{TerminalGrid{90, 20}, TerminalGrid{100, 30}, 100, 30}}) {
    LoopbackWebSocketServer local;
    auto connection = DrevanExecConnection::create(platform::UrlRequest(local.url("/api/exec-ws")), c.initial);
    Recorder r;
    r.attach(*connection);
    connection->connect();
    if (c.resizedBeforeOpen) connection->resize(c.resizedBeforeOpen->cols, c.resizedBeforeOpen->rows);
    connection->send("echo hi\r");
    // Two messages, not three: an early resize is folded into init, while the host connection
    // sends it separately.
    ASSERT_TRUE(waitFor([&] { return local.messages().size() == 2; }));
    auto messages = local.messages();
    EXPECT_FALSE(messages[0].binary);
    EXPECT_EQ(str(messages[0], "type"), "init");
    EXPECT_EQ(num(messages[0], "cols"), c.cols);
    EXPECT_EQ(num(messages[0], "rows"), c.rows);
    EXPECT_EQ(str(messages[1], "type"), "input");
    EXPECT_EQ(str(messages[1], "data"), "echo hi\r");
    connection->close();
  }
}

// The empty terminal id is ignored. The error text becomes an output line and does not disconnect.
// The exit event is only remembered: the disconnect is reported when the socket closes, and the
// exit turns it into shellExited even with code 1000.
TEST_F(TerminalTransportTest, ExecEventsReachTheOwner) {
  server.onConnect([](const testsupport::WsConnectionInfo&) {
    return std::vector<WsMessage>{
        WsMessage::text(R"({"type":"attached","term_id":""})"),
        WsMessage::text(R"({"type":"attached","term_id":"t-7"})"),
        WsMessage::binaryMessage(outputFrame("out")),
        WsMessage::text(R"({"type":"error","data":"no such dir"})"),
        WsMessage::text(R"({"type":"exit"})"),
    };
  });
  auto connection = DrevanExecConnection::create(platform::UrlRequest(server.url("/api/exec-ws")), std::nullopt);
  rec.attach(*connection);
  connection->setOnAttached([this](std::string id) { rec.attached.push_back(std::move(id)); });
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return rec.output.size() == 2; }));
  EXPECT_EQ(rec.attached, std::vector<std::string>{"t-7"});
  EXPECT_EQ(rec.output, (std::vector<std::string>{"out", "\r\nno such dir\r\n"}));
  EXPECT_TRUE(rec.disconnects.empty());
  server.close(1, 1000);
  ASSERT_TRUE(waitFor([&] { return !rec.disconnects.empty(); }));
  vs.runUntilIdle();
  EXPECT_EQ(rec.disconnects, std::vector<TerminalDisconnect>{TerminalDisconnect::shellExited});
  connection->close();
}

TEST_F(TerminalTransportTest, ExecEndWithoutExitIsAFailure) {
  auto connection = DrevanExecConnection::create(platform::UrlRequest(server.url("/api/exec-ws")), std::nullopt);
  rec.attach(*connection);
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return connection->isOpen(); }));
  // 4001 means shell exit for the host, but here only an exit event does, so this end is a
  // failure.
  server.close(1, 4001);
  ASSERT_TRUE(waitFor([&] { return !rec.disconnects.empty(); }));
  vs.runUntilIdle();
  EXPECT_EQ(rec.disconnects, std::vector<TerminalDisconnect>{TerminalDisconnect::failure});
  connection->close();
}

TEST_F(TerminalTransportTest, ExecWithoutRequestFailsOnceOnTheNextTurn) {
  auto connection = DrevanExecConnection::create(std::nullopt, std::nullopt);
  rec.attach(*connection);
  connection->connect();
  // The failure must not be reported from inside connect, where the caller may not be ready for
  // its callback; it arrives on the next turn, and once.
  EXPECT_TRUE(rec.disconnects.empty());
  vs.runUntilIdle();
  EXPECT_EQ(rec.disconnects, std::vector<TerminalDisconnect>{TerminalDisconnect::failure});
  EXPECT_FALSE(DrevanExecConnection::makeRequest(TerminalMachine{}, std::nullopt, nullptr).has_value());
}

TEST_F(TerminalTransportTest, ExecQueueIsCappedWithANotice) {
  auto connection = DrevanExecConnection::create(platform::UrlRequest(server.url("/api/exec-ws")), std::nullopt);
  rec.attach(*connection);
  // The five inputs make 100,000 bytes. The oldest two are dropped whole, which leaves 60,000, and
  // each input has its own letter to show which ones survived.
  for (int i = 0; i < 5; ++i) connection->send(std::string(20000, static_cast<char>('a' + i)));
  connection->connect();
  ASSERT_TRUE(waitFor([&] { return received().size() == 4; }));  // init + the newest three
  auto messages = received();
  EXPECT_EQ(parsed(messages[1]).at("data").as_string()[0], 'c');
  EXPECT_EQ(parsed(messages[3]).at("data").as_string()[0], 'e');
  ASSERT_FALSE(rec.output.empty());
  EXPECT_EQ(rec.output[0], TerminalFrames::kDroppedInputNotice);
  connection->close();
}

}  // namespace

namespace {

// Unlike the other two, the lobby connection has no input queue. Input before connect is lost, and
// input right after it goes to the socket ahead of init, which is sent only on opening. Sizes set
// earlier travel in init, later ones in a resize message.
TEST_F(TerminalTransportTest, LobbySendsInitThenResizeAndAnswersEveryPing) {
  server.onConnect([](const testsupport::WsConnectionInfo&) {
    return std::vector<WsMessage>{WsMessage::text(R"({"type":"exit"})"), WsMessage::binaryMessage(outputFrame("hi"))};
  });
  auto connection = LobbyConnection::create(server.url("/lobby"), std::string("tok-1"));
  rec.attach(*connection);
  connection->resize(90, 20);
  connection->send("early");  // no socket yet: dropped
  connection->connect();
  connection->send("typed");  // handed to the socket at once
  ASSERT_TRUE(waitFor([&] { return received().size() == 2 && rec.output.size() == 1; }));
  connection->resize(91, 21);
  ASSERT_TRUE(waitFor([&] { return received().size() == 3; }));
  auto messages = received();
  EXPECT_EQ(str(messages[0], "data"), "typed");
  EXPECT_EQ(str(messages[1], "type"), "init");
  EXPECT_EQ(num(messages[1], "cols"), 90);
  EXPECT_EQ(str(messages[2], "type"), "resize");
  EXPECT_EQ(rec.output, std::vector<std::string>{"hi"});
  EXPECT_EQ(server.connections()[0].header("Authorization"), "Bearer tok-1");
  server.close(1, 4001);
  ASSERT_TRUE(waitFor([&] { return !rec.disconnects.empty(); }));
  EXPECT_EQ(rec.disconnects[0], TerminalDisconnect::failure);
  // Even after the disconnect ping answers true, where a closed host connection answers false.
  EXPECT_TRUE(vs.run(connection->ping(platform::seconds(1))));
  connection->close();
}

}  // namespace
