/*
 * Drives the fake terminal backend and its shared session lists on a virtual scheduler. Output
 * from connect() and send() is queued and reaches the callback when the clock is pumped, so tests
 * pump before reading it. The backend edits a line and answers a small seq command, while the
 * session object keeps a list per VM and merges it with the settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

const std::string kESC = "\x1b";

class FixtureTerminalTest : public ::testing::Test {
 protected:
  // A connected backend whose delivered output collects in `output`.
  std::unique_ptr<UITestFixtureTerminalBackend> connected(const std::string& session, const std::string& vm) {
    // The callbacks are set before connect(), and the pump delivers the greeting, so output
    // already holds it on return.
    auto backend = std::make_unique<UITestFixtureTerminalBackend>(sessions, vm, session);
    backend->setOnOutput([this](std::string bytes) { output.push_back(std::move(bytes)); });
    backend->setOnDisconnect([this](TerminalDisconnect) { ++disconnects; });
    backend->connect();
    clock.pump();
    return backend;
  }

  // Sends each key, delivers the output and returns it as one text.
  std::string type(UITestFixtureTerminalBackend& backend, const std::vector<std::string>& keys) {
    // Drops what was delivered earlier, such as the greeting, so the result covers these keys
    // alone. Joining the pieces keeps the tests independent of how output is split.
    output.clear();
    for (const auto& key : keys) backend.send(key);
    clock.pump();
    std::string all;
    for (const auto& piece : output) all += piece;
    return all;
  }

  void setNames(const char* key, const char* value) { platform::UserDefaults::standard().set(key, std::string(value)); }

  // Declaration order matters, as members are built top to bottom and destroyed in reverse. The
  // root needs the folder's path, the scheduler must exist before it is installed, and sessions
  // must take the standard settings after the root has redirected them.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  // The session lists of this test, as at launch.
  std::shared_ptr<FixtureTerminalSessions> sessions =
      std::make_shared<FixtureTerminalSessions>(platform::UserDefaults::standard());
  std::vector<std::string> output;
  int disconnects = 0;
};

}  // namespace

TEST_F(FixtureTerminalTest, ConnectGreetsAndListsTheSession) {
  // Built by hand because connected() pumps, which would hide output delivered from inside
  // connect().
  auto backend = std::make_unique<UITestFixtureTerminalBackend>(sessions, "fixture-alpha", "main");
  backend->setOnOutput([this](std::string bytes) { output.push_back(std::move(bytes)); });
  backend->connect();
  EXPECT_TRUE(output.empty());  // delivered through the main queue, never from inside connect()
  clock.pump();
  ASSERT_EQ(output.size(), 1u);
  // The text after \x07 is a separate literal because a hex escape takes in every hex digit that
  // follows, and the F of Fixture is one.
  EXPECT_EQ(output[0], kESC + "]0;main@fixture-alpha: ~\x07" + "Fixture terminal: session " + kESC + "[1mmain" + kESC +
                           "[0m on fixture-alpha\r\n" + kESC + "[32mmain" + kESC + "[0m:~$ ");
  EXPECT_TRUE(backend->isConnected());
  EXPECT_EQ(sessions->list("fixture-alpha"), std::vector<std::string>{"main"});
  EXPECT_TRUE(sessions->list("fixture-beta").empty());
}

TEST_F(FixtureTerminalTest, FakeShellEchoBackspaceAndSeq) {
  auto backend = connected("main", "fixture-alpha");
  const std::string prompt = UITestFixtureTerminalBackend::prompt("main");
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string expected;
  };
  // The cases share one backend and run in order, so the typed line carries over: the first leaves
  // "ls" and the second enters it. Backspace edits what runs, so "seq 12" less one character
  // counts to 1, and a two-byte é goes in one step. Counts that are malformed, negative, zero or
  // too large print just a new prompt.
  const Case cases[] = {
      {"echo", {"l", "s"}, "ls"},
      {"enter after echo", {"\r"}, "\r\n" + prompt},
      {"seq 3", {"s", "e", "q", " ", "3", "\r"}, "seq 3\r\n1\r\n2\r\n3\r\n" + prompt},
      {"seq with a sign", {"seq +2", "\r"}, "seq +2\r\n1\r\n2\r\n" + prompt},
      {"seq abc", {"seq abc", "\r"}, "seq abc\r\n" + prompt},
      {"seq negative", {"seq -4", "\r"}, "seq -4\r\n" + prompt},
      {"seq two signs", {"seq --4", "\r"}, "seq --4\r\n" + prompt},
      {"seq zero", {"seq 0", "\r"}, "seq 0\r\n" + prompt},
      {"seq overflow", {"seq 99999999999999999999", "\r"}, "seq 99999999999999999999\r\n" + prompt},
      {"seq without count", {"seq ", "\r"}, "seq \r\n" + prompt},
      {"backspace edits the line", {"seq 12", "\x7f", "\r"}, "seq 12\b \b\r\n1\r\n" + prompt},
      {"backspace on an empty line", {"\x7f"}, "\b \b"},
      {"backspace removes a whole character", {"seq 2\u00e9", "\x7f", "\r"}, "seq 2\u00e9\b \b\r\n1\r\n2\r\n" + prompt},
      {"pasted run with CRs", {"a\rb"}, "a\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(type(*backend, c.keys), c.expected) << c.name;
  // A CR inside a longer piece is echoed as a line break but does not enter the line, so it stays
  // in the buffer.
  EXPECT_EQ(backend->line(), "a\rb");
  EXPECT_EQ(disconnects, 0);
}

TEST_F(FixtureTerminalTest, SeqCountIsCapped) {
  auto backend = connected("main", "fixture-alpha");
  // A count above the limit is cut down to it, not refused.
  const std::string out = type(*backend, {"seq 1000000", "\r"});
  const std::string last = std::to_string(UITestFixtureTerminalBackend::kMaxSeqCount) + "\r\n";
  // The leading line break makes this match a whole output line, not the end of a longer number.
  EXPECT_NE(out.find("\r\n" + last), std::string::npos);
  EXPECT_EQ(out.find(std::to_string(UITestFixtureTerminalBackend::kMaxSeqCount + 1)), std::string::npos);
}

TEST_F(FixtureTerminalTest, AfterCloseNothingIsDeliveredAndTheSessionStaysListed) {
  auto backend = connected("main", "fixture-alpha");
  backend->send("x");
  backend->close();
  clock.pump();  // output emitted before the close and not yet delivered is dropped
  // Keys sent after the close are neither echoed nor added to the line, which still holds the
  // earlier "x".
  EXPECT_EQ(type(*backend, {"y", "\r"}), "");
  EXPECT_FALSE(backend->isConnected());
  EXPECT_EQ(backend->line(), "x");
  EXPECT_EQ(sessions->list("fixture-alpha"), std::vector<std::string>{"main"});
  // A ping still succeeds on a closed backend.
  EXPECT_TRUE(testsupport::runTask(clock, backend->ping(std::chrono::seconds(1))));
  // Connecting again greets again.
  output.clear();
  backend->connect();
  clock.pump();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_TRUE(output[0].ends_with(UITestFixtureTerminalBackend::prompt("main")));
}

TEST_F(FixtureTerminalTest, OutputOfAReleasedBackendIsDropped) {
  auto backend = connected("main", "fixture-alpha");
  output.clear();
  backend->send("z");
  // Destroyed while the echo of "z" is still queued; the pump must then deliver nothing.
  backend.reset();
  clock.pump();
  EXPECT_TRUE(output.empty());
}

TEST_F(FixtureTerminalTest, SessionListsFollowTheSettings) {
  // Names are split at commas, trimmed of spaces and tabs, and dropped when empty, leaving main
  // and logs. The second setting then removes logs. Both are written after sessions was built, so
  // its constructor cannot be what reads them.
  setNames("UITest.TerminalSessions", " main ,\tlogs,, ");
  setNames("UITest.TerminalSessionsClosedElsewhere", "logs");
  EXPECT_EQ(sessions->list("fixture-alpha"), std::vector<std::string>{"main"});
  EXPECT_EQ(sessions->list("fixture-beta"), std::vector<std::string>{"main"});

  // Lists have been read by now, so a changed setting must also show in later calls.
  setNames("UITest.TerminalSessionsAddedElsewhere", "build");
  EXPECT_EQ(sessions->list("fixture-alpha"), (std::vector<std::string>{"main", "build"}));
  // Closing a name that comes from the added setting reports success, yet the name stays listed. A
  // name that is not listed reports false.
  EXPECT_TRUE(sessions->close("build", "fixture-alpha"));
  EXPECT_EQ(sessions->list("fixture-alpha"), (std::vector<std::string>{"main", "build"}));
  EXPECT_FALSE(sessions->close("missing", "fixture-alpha"));

  sessions->add("extra", "fixture-alpha");
  // Adding the same name twice lists it once.
  sessions->add("extra", "fixture-alpha");
  EXPECT_TRUE(sessions->close("main", "fixture-alpha"));
  EXPECT_EQ(sessions->list("fixture-alpha"), (std::vector<std::string>{"build", "extra"}));

  // A session closed elsewhere leaves the list even while its terminal is connected.
  auto backend = connected("logs", "fixture-work");
  EXPECT_EQ(sessions->list("fixture-work"), (std::vector<std::string>{"main", "build"}));
}

TEST_F(FixtureTerminalTest, SessionListBodyDecodes) {
  sessions->add("main", "fixture-alpha");
  sessions->add("a \"quoted\" name", "fixture-alpha");
  const std::string body = sessions->listJSON("fixture-alpha");
  // Quotation marks within a name are escaped in the body, and parsing must give back the original
  // name.
  EXPECT_EQ(body, R"({"sessions":[{"name":"main"},{"name":"a \"quoted\" name"}]})");
  EXPECT_EQ(TerminalSessionHost::parseSessionList(body), (std::vector<std::string>{"main", "a \"quoted\" name"}));
  EXPECT_EQ(TerminalSessionHost::parseSessionList(sessions->listJSON("fixture-beta")),
            std::vector<std::string>{});
  // A VM without sessions still sends the key, with an empty array.
  EXPECT_EQ(sessions->listJSON("fixture-beta"), R"({"sessions":[]})");
}
