// The terminal view model with a scripted backend, on a virtual clock.
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "Platform/VirtualScheduler.h"

#include <gtest/gtest.h>

#include "TerminalTestScreen.h"

using namespace orvek;

namespace {

// A backend the test drives: it records what the model sends and delivers what the test says.
class ScriptedBackend : public TerminalAttachingBackend {
 public:
  // The handlers are public so that a test can call one directly or keep a copy that outlives
  // close().
  OutputHandler onOutput;
  DisconnectHandler onDisconnect;
  AttachedHandler onAttached;
  std::vector<std::string> sent;
  std::vector<std::pair<int, int>> resizes;
  bool connected = false;
  bool closed = false;
  bool pingAnswer = true;
  int pings = 0;

  void setOnOutput(OutputHandler h) override { onOutput = std::move(h); }
  void setOnDisconnect(DisconnectHandler h) override { onDisconnect = std::move(h); }
  void setOnAttached(AttachedHandler h) override { onAttached = std::move(h); }
  void connect() override { connected = true; }
  // Dropping the handlers turns output() and fail() into no-ops from here on. A test that wants a
  // late callback has to copy the handler before the model closes this backend.
  void close() override {
    closed = true;
    onOutput = nullptr;
    onDisconnect = nullptr;
    onAttached = nullptr;
  }
  void send(const std::string& text) override { sent.push_back(text); }
  void resize(std::uint16_t c, std::uint16_t r) override { resizes.emplace_back(c, r); }
  // Ignores the timeout and finishes without waiting, so a ping takes no virtual time. Set
  // pingAnswer before triggering the ping.
  QCoro::Task<bool> ping(platform::Duration) override {
    ++pings;
    co_return pingAnswer;
  }
  void output(const std::string& bytes) {
    if (onOutput) onOutput(bytes);
  }
  void fail(TerminalDisconnect reason) {
    if (onDisconnect) onDisconnect(reason);
  }
};

using terminaltest::rowText;

// Connects a real view model to scripted backends. No real time passes: queued work runs only when
// a test runs or advances the virtual clock, so forgetting to do so looks like a missing result.
class TerminalViewModelTest : public ::testing::Test {
 protected:
  // Member order matters. The scheduler is installed before the model is created, and because
  // members are destroyed in reverse, the model goes while its scheduler still exists.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Every backend the factory made, oldest first. The list holds them after the model has let go,
  // so its size tells how many connections were opened since it was last cleared.
  std::vector<std::shared_ptr<ScriptedBackend>> backends;
  std::shared_ptr<TerminalViewModel> model = TerminalViewModel::create("main");

  void SetUp() override {
    // Both kinds of connection share this factory, so machine backends land in the same list and
    // current() finds them too.
    auto factory = [this](const std::string&, const std::string&, TerminalViewModel::AuthProvider,
                          std::optional<TerminalGrid>) {
      backends.push_back(std::make_shared<ScriptedBackend>());
      return std::shared_ptr<TerminalBackend>(backends.back());
    };
    model->makeBackend = factory;
    model->makeMachineBackend = [factory](const TerminalMachine&, const std::optional<std::string>&,
                                          const TerminalEndpoints*, std::optional<TerminalGrid> grid) {
      return factory("", "", nullptr, grid);
    };
  }
  // Disconnecting can leave work queued, so the scheduler is drained while the model and the
  // backends still exist.
  void TearDown() override { model->disconnect(); vs.runUntilIdle(); }

  // The newest backend, which after a reconnect is not the one the test began with. Needs at least
  // one connect() since backends was last cleared, because back() on an empty vector is undefined.
  ScriptedBackend& current() { return *backends.back(); }
  // Carries output through to the screen: queued work first, then 20 ms, which is longer than the
  // flush interval, then whatever the drain queued. It moves the clock, so tests that count exact
  // times must allow for the 0.02 s.
  void settle() {
    vs.runUntilIdle();
    vs.advance(0.02);
    vs.runUntilIdle();
  }
};

TEST_F(TerminalViewModelTest, ChunksWithinTheFlushIntervalReachTheScreenInOneDrain) {
  model->connect("dev", nullptr);
  EXPECT_TRUE(model->isConnected.peek());
  for (int i = 0; i < 10; ++i) current().output(std::to_string(i));
  // The two steps bracket the flush interval: at 15 ms all ten bytes are still buffered, at 17 ms
  // they have been drained.
  vs.advance(0.015);
  EXPECT_EQ(model->outputBuffer().bufferedBytes(), 10u);
  vs.advance(0.002);
  vs.runUntilIdle();
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "0123456789");
  EXPECT_TRUE(model->hasAttached.peek());
  EXPECT_TRUE(model->lastInboundAt());
}

// A typed key's echo is shown on the next main-queue turn, not a flush interval later; output without input before
// it still waits for the interval, so a flood stays one drain per interval.
TEST_F(TerminalViewModelTest, TheEchoOfTypedInputReachesTheScreenWithoutWaitingForTheFlushInterval) {
  model->connect("dev", nullptr);
  vs.runUntilIdle();
  model->sendInput("a");
  ASSERT_EQ(current().sent.back(), "a");
  current().output("a");
  vs.runUntilIdle();  // no time passes
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "a");
  // Output that answers no input: buffered for the interval, as before.
  for (int i = 0; i < 5; ++i) current().output(std::to_string(i));
  vs.runUntilIdle();
  EXPECT_EQ(model->outputBuffer().bufferedBytes(), 5u);
  vs.advance(0.017);
  vs.runUntilIdle();
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "a01234");
}

TEST_F(TerminalViewModelTest, EmptyDrainChangesNothing) {
  model->connect("dev", nullptr);
  // A drain that finds no bytes must not count as inbound traffic, otherwise a silent connection
  // would look attached.
  model->drainOutput();
  vs.runUntilIdle();
  EXPECT_FALSE(model->hasAttached.peek());
  EXPECT_FALSE(model->lastInboundAt());
}

TEST_F(TerminalViewModelTest, FailureIsRetriedOnceOnlyForAnOldEnoughConnectionThatShowedOutput) {
  struct Case {
    double age;
    bool output;
    bool retried;
  };
  // The age limit lies above 2 s and at or below 3 s. The 5 s case is old enough but showed no
  // output, so age alone does not earn a retry.
  for (const Case& c : {Case{2.0, true, false}, Case{3.0, true, true}, Case{5.0, false, false}}) {
    SCOPED_TRACE(c.age);
    // Starts each case afresh: the backend count below must cover this case only, and hasAttached
    // must not carry over from the case before.
    model->disconnect();
    backends.clear();
    model->hasAttached.set(false);
    model->connect("dev", nullptr);
    if (c.output) {
      current().output("x");
      settle();
    }
    // settle() already used 0.02 s of the age when there was output. For the 3.0 case this
    // advances 2.98, so the connection is 3.0 s old when it fails.
    vs.advance(c.age - (c.output ? 0.02 : 0.0));
    vs.runUntilIdle();
    current().fail(TerminalDisconnect::failure);
    vs.runUntilIdle();
    // A retry shows up as a second backend, with the model still connected and no error set.
    // Without a retry the error is set and the count stays at one.
    EXPECT_EQ(backends.size(), c.retried ? 2u : 1u);
    EXPECT_EQ(model->connectionError.peek().has_value(), !c.retried);
    EXPECT_EQ(model->isConnected.peek(), c.retried);
    if (c.retried) {
      // The retried connection has shown nothing yet: its failure is reported.
      current().fail(TerminalDisconnect::failure);
      vs.runUntilIdle();
      EXPECT_EQ(model->connectionError.peek(), std::string(TerminalViewModel::kDisconnectedMessage));
    }
  }
}

TEST_F(TerminalViewModelTest, ShellExitEndsTheSessionAndTheNextConnectBlanksTheScreen) {
  model->connect("dev", nullptr);
  current().output("bye");
  settle();
  current().fail(TerminalDisconnect::shellExited);
  vs.runUntilIdle();
  EXPECT_TRUE(model->sessionEnded.peek());
  EXPECT_FALSE(model->connectionError.peek());
  // The last output stays readable after the exit. Only the next connect clears it, and since the
  // session had ended, that connect is a fresh start and not a reconnect.
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "bye");
  model->connect("dev", nullptr);
  EXPECT_FALSE(model->isReconnecting.peek());
  EXPECT_TRUE(model->screenState.peek().cells.empty());
}

TEST_F(TerminalViewModelTest, ReconnectHoldsTheOldScreenUntilOutputOrFourSeconds) {
  model->connect("dev", nullptr);
  current().output("old");
  settle();
  // Connecting again without a disconnect, while the session is still alive, is what makes this a
  // reconnect that keeps the old screen.
  model->connect("dev", nullptr);
  EXPECT_TRUE(model->isReconnecting.peek());
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "old");
  current().output("new");
  settle();
  EXPECT_FALSE(model->isReconnecting.peek());
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "new");

  model->connect("dev", nullptr);
  EXPECT_TRUE(model->isReconnecting.peek());
  // No output comes this time, so only the timer can end the hold. It is still on at 3.9 s and
  // gone at 4.1 s.
  vs.advance(3.9);
  EXPECT_TRUE(model->isReconnecting.peek());
  vs.advance(0.2);
  EXPECT_FALSE(model->isReconnecting.peek());
}

TEST_F(TerminalViewModelTest, CallbacksOfAReplacedBackendChangeNothing) {
  model->connect("dev", nullptr);
  auto old = backends.back();
  // Copied before the second connect, because close() clears the backend's own handler. Calling
  // the copy plays a disconnect report that arrives after its backend was replaced.
  auto stale = old->onDisconnect;
  model->connect("dev", nullptr);
  ASSERT_TRUE(old->closed);
  stale(TerminalDisconnect::failure);
  vs.runUntilIdle();
  EXPECT_TRUE(model->isConnected.peek());
  EXPECT_FALSE(model->connectionError.peek());
}

TEST_F(TerminalViewModelTest, InputTypedDuringAPingFollowsItsAnswer) {
  for (bool alive : {true, false}) {
    SCOPED_TRACE(alive);
    model->disconnect();
    backends.clear();
    model->connect("dev", nullptr);
    current().pingAnswer = alive;
    // Starts the ping. Its answer is not processed until the scheduler runs, so the keys typed
    // next fall into the gap and are held instead of sent.
    model->handleLiveness(TerminalLiveness::Trigger::networkChanged());
    model->sendInput("a");
    model->sendInput("b");
    model->handleLiveness(TerminalLiveness::Trigger::networkChanged());  // a ping already runs
    EXPECT_EQ(model->heldInput(), (std::vector<std::string>{"a", "b"}));
    vs.runUntilIdle();
    EXPECT_EQ(backends.front()->pings, 1);
    // A live answer keeps the first backend, a dead one makes the model open a second. current()
    // is the newest in either case, so the next check proves that the keys reach the right
    // connection, in order and once.
    EXPECT_EQ(backends.size(), alive ? 1u : 2u);
    EXPECT_EQ(current().sent, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(model->heldInput().empty());
  }
}

TEST_F(TerminalViewModelTest, InputTypedWhileLostIsDeliveredByTheReconnect) {
  model->connect("dev", nullptr);
  current().fail(TerminalDisconnect::failure);
  vs.runUntilIdle();
  ASSERT_TRUE(model->connectionError.peek());
  model->sendInput("l");
  model->sendInput("s");
  // Nothing has reconnected yet, so current() is still the failed backend. The keys must wait in
  // the model and not be sent to it.
  EXPECT_TRUE(current().sent.empty());
  model->handleLiveness(TerminalLiveness::Trigger::becameActive());  // lost with an error: reconnect
  vs.runUntilIdle();
  ASSERT_EQ(backends.size(), 2u);
  EXPECT_EQ(current().sent, (std::vector<std::string>{"l", "s"}));
  model->disconnect();
  model->sendInput("gone");  // no connection wanted: nothing is held
  EXPECT_TRUE(model->heldInput().empty());
}

TEST_F(TerminalViewModelTest, LivenessIsIgnoredWithoutAWishToConnect) {
  // connect() was never called, so even a wake must not open a backend.
  model->handleLiveness(TerminalLiveness::Trigger::wake(std::nullopt));
  vs.runUntilIdle();
  EXPECT_TRUE(backends.empty());
}

TEST_F(TerminalViewModelTest, PendingCommandIsTypedHalfASecondAfterStartOnce) {
  // The size is set before there is a connection. The model has to remember it and pass it to the
  // backend inside connect(), which is why the first resize is checked without running the
  // scheduler.
  model->resize(100, 30, 8, 16);
  vs.runUntilIdle();
  model->pendingInitialCommand.set("make test");
  model->connect("dev", nullptr);
  EXPECT_EQ(current().resizes, (std::vector<std::pair<int, int>>{{100, 30}}));
  // Brackets the half second: nothing has been sent at 0.49 s, and the command has been at 0.51 s.
  // The model adds the newline that makes the shell run it.
  vs.advance(0.49);
  EXPECT_TRUE(current().sent.empty());
  vs.advance(0.02);
  vs.runUntilIdle();
  EXPECT_EQ(current().sent, std::vector<std::string>{"make test\n"});
  EXPECT_EQ(current().resizes.back(), (std::pair<int, int>{100, 30}));
  // Cleared once typed, so a later reconnect does not run the command a second time.
  EXPECT_FALSE(model->pendingInitialCommand.peek());

  model->pendingInitialCommand.set("");
  model->connect("dev", nullptr);
  vs.advance(1.0);
  vs.runUntilIdle();
  EXPECT_TRUE(current().sent.empty());
  EXPECT_EQ(model->pendingInitialCommand.peek(), std::string());
}

TEST_F(TerminalViewModelTest, TitleBurstShowsTheFirstAtOnceAndTheLastAfterTheInterval) {
  model->updateTitle("A");
  EXPECT_EQ(model->title.peek(), "A");
  vs.advance(0.05);
  model->updateTitle("B");
  vs.advance(0.05);
  model->updateTitle("C");
  EXPECT_EQ(model->title.peek(), "A");
  // The interval runs from the first title and later ones do not restart it. C came at 100 ms; at
  // 249 ms A is still shown, at 251 ms C is. B was overwritten while it waited.
  vs.advance(0.149);
  EXPECT_EQ(model->title.peek(), "A");
  vs.advance(0.002);
  EXPECT_EQ(model->title.peek(), "C");
}

TEST(TerminalViewModelTitle, CleaningTable) {
  struct Case {
    std::string raw;
    std::optional<std::string> clean;
  };
  // Outer blanks are trimmed, and control characters and the zero-width space U+200B are removed,
  // while an emoji stays. A title with nothing left becomes nullopt, not an empty string. The
  // literal before "b" is split because b is a hex digit and would be read as part of the escape.
  for (const auto& c : std::vector<Case>{{"  vim  ", "vim"}, {" \x01\x1b \t", std::nullopt}, {"a\xe2\x80\x8b" "b", "ab"},
                                         {"", std::nullopt}, {"\xf0\x9f\x90\x8d py", "\xf0\x9f\x90\x8d py"}}) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(TerminalViewModel::cleanTitle(c.raw), c.clean);
  }
}

TEST_F(TerminalViewModelTest, PasteIsBracketedOnlyWhenTheProgramAskedAndCannotBreakOut) {
  model->connect("dev", nullptr);
  // The program has not switched on bracketed paste (mode 2004) yet, so this text is sent without
  // markers.
  model->paste("ls\n");
  vs.runUntilIdle();
  current().output("\x1b[?2004h");
  settle();
  // The pasted text holds the end marker itself. Without its ESC it is just the characters [201~,
  // so the paste ends only at the marker the model appends.
  model->paste("a\x1b[201~\x1b[2Jb");
  vs.runUntilIdle();
  EXPECT_EQ(current().sent, (std::vector<std::string>{"ls\n", "\x1b[200~a[201~[2Jb\x1b[201~"}));
}

TEST(TerminalViewModelPaste, EscapesAndC1ControlsGoWhileTextStays) {
  struct Case {
    std::string pasted;
    std::string kept;
  };
  // A byte in 80..9F is judged by its place, not its value. In C4 9B it completes a character and
  // stays. C0 can never start a sequence, so the 9B after it stands alone and goes, leaving C0. ED
  // does not allow A0 as its second byte, so ED A0 80 is broken: A0 lies above the C1 range and
  // stays, 80 goes. Literals are split where a hex digit follows an escape.
  for (const auto& c : std::vector<Case>{
           // Text whose UTF-8 holds the byte 9B as a continuation byte.
           {"p\xc4\x9bkn\xc3\xbd den", "p\xc4\x9bkn\xc3\xbd den"},
           {"\xe4\xb8\x9b", "\xe4\xb8\x9b"},
           {"\xf0\x9f\x98\x9b", "\xf0\x9f\x98\x9b"},
           {"\xe2\x80\x9b\xc2\xa0", "\xe2\x80\x9b\xc2\xa0"},
           // ESC, and the C1 controls U+0080..U+009F written as UTF-8 (CSI, OSC, ST, NEL), go.
           {"a\x1b[201~b", "a[201~b"},
           {"a\xc2\x9b" "201~b", "a201~b"},
           {"\xc2\x80\xc2\x85x\xc2\x9d" "0;t\xc2\x9c\xc2\x9f", "x0;t"},
           // A lone C1 byte outside any UTF-8 sequence goes too; other broken bytes stay for the UTF-8 check.
           {"a\x9b" "2Jb", "a2Jb"},
           {"\xc2", "\xc2"},
           {"\xe4\xb8", "\xe4\xb8"},
           {"\xc0\x9b", "\xc0"},
           {"\xed\xa0\x80", "\xed\xa0"},
           {"", ""},
       }) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(TerminalViewModel::withoutEscapes(c.pasted), c.kept);
  }
}

TEST_F(TerminalViewModelTest, BracketedPasteOfNonLatinTextArrivesWhole) {
  model->connect("dev", nullptr);
  current().output("\x1b[?2004h");
  settle();
  // Characters of two, three and four bytes here contain 9B as a continuation byte. A filter that
  // dropped 9B wherever it stood would break them inside the paste markers.
  model->paste("p\xc4\x9bkn\xc3\xbd den \xe4\xb8\x9b \xf0\x9f\x98\x9b");
  vs.runUntilIdle();
  EXPECT_EQ(current().sent,
            (std::vector<std::string>{"\x1b[200~p\xc4\x9bkn\xc3\xbd den \xe4\xb8\x9b \xf0\x9f\x98\x9b\x1b[201~"}));
}

TEST_F(TerminalViewModelTest, WriteBackGoesToTheProgram) {
  model->connect("dev", nullptr);
  // ESC[6n asks for the cursor position. The screen is still empty, so the terminal answers row 1,
  // column 1, and that answer must leave through the backend's send().
  current().output("\x1b[6n");
  settle();
  EXPECT_EQ(current().sent, std::vector<std::string>{"\x1b[1;1R"});
}

TEST_F(TerminalViewModelTest, SynchronizedOutputIsReleasedByTheLatestDeadline) {
  model->connect("dev", nullptr);
  current().output("a");
  settle();
  // Mode 2026 starts synchronized output and the sequence that ends it never arrives. The text is
  // held back from the visible screen until the deadline passes, then appears after the "a"
  // already there.
  current().output("\x1b[?2026hheld");
  settle();
  ASSERT_TRUE(model->synchronizedOutputDeadline());
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "a");
  vs.advance(1.0);
  vs.runUntilIdle();
  EXPECT_FALSE(model->synchronizedOutputDeadline());
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "aheld");
}

// The driver made for a new connection measures the hold on the model's clock, as the first one does: a model on a
// clock of its own (here one far behind the process's) releases held output by its own time after a reconnect.
TEST_F(TerminalViewModelTest, AReconnectedSessionHoldsOutputOnTheModelsClock) {
  platform::VirtualScheduler own;
  // Puts the two clocks 600 s apart, so a deadline taken from the wrong one would be far beyond
  // the 1 s limit checked below.
  vs.advance(600);
  auto timed = TerminalViewModel::create("timed", nullptr, platform::AppContext({.scheduler = &own}));
  timed->makeBackend = model->makeBackend;
  // Work finishing on one scheduler can queue work on the other, so both are run in turn several
  // times.
  const auto run = [&] {
    for (int i = 0; i < 3; ++i) {
      own.runUntilIdle();
      vs.runUntilIdle();
    }
  };
  timed->connect("dev", nullptr);
  run();
  // Ending the first connection and opening another makes the model build a second driver, the one
  // this test is about.
  timed->disconnect();
  timed->connect("dev", nullptr);
  run();
  current().output("\x1b[?2026hheld");
  // The output buffer flushes on the process's clock, the model keeps its own.
  for (int i = 0; i < 5; ++i) {
    own.advance(0.02);
    vs.advance(0.02);
    run();
  }
  ASSERT_TRUE(timed->synchronizedOutputDeadline());
  EXPECT_LE(platform::toSeconds(*timed->synchronizedOutputDeadline() - own.now()), 1.0);
  own.advance(1.0);
  run();
  EXPECT_FALSE(timed->synchronizedOutputDeadline());
  EXPECT_EQ(rowText(timed->screenState.peek(), 0), "held");
  // The model must finish its work on its own scheduler before that scheduler goes out of scope;
  // the fixture's TearDown does not know this model.
  timed->disconnect();
  run();
}

TEST_F(TerminalViewModelTest, ProgramStatusSequencesReachTheBoardAndTheNotifications) {
  bool viewed = false;
  std::vector<std::vector<ProgramStatusRecord>> notified;
  model->hooks.isViewed = [&](const TerminalViewModel&, const std::string& vm) { return viewed && vm == "dev"; };
  model->hooks.notify = [&](TerminalViewModel&, const std::vector<ProgramStatusRecord>& records,
                            const std::string& vm) {
    EXPECT_EQ(vm, "dev");
    notified.push_back(records);
  };
  model->connect("dev", nullptr);
  // One batch: a working build, a finished test run and a question; the query is answered on the socket.
  current().output("\x1b]7501;id=build:state=working:progress=10\x07"
                   "\x1b]7501;id=test:state=done\x07"
                   "\x1b]7501;id=ask:state=blocked:kind=question\x07"
                   "\x1b]7501;?\x07"
                   "\x1b]7501;state=nonsense\x07");
  settle();
  // Only the query is answered. Status reports produce no reply.
  EXPECT_EQ(current().sent, std::vector<std::string>{"\x1b]7501;?\x07"});
  // The whole batch yields one call. The working build is left out of it, since work in progress
  // needs no notice.
  ASSERT_EQ(notified.size(), 1u);
  ASSERT_EQ(notified[0].size(), 2u);  // most urgent first: blocked before done
  EXPECT_EQ(notified[0][0].id, "ask");
  EXPECT_EQ(notified[0][1].id, "test");
  ASSERT_TRUE(model->programStatus.peek());
  EXPECT_EQ(model->programStatus.peek()->id, "ask");
  // build, test and ask are on the board; the unknown state added no record.
  EXPECT_EQ(model->statusBoard.records().size(), 3u);

  // A new prompt drops what was unfinished; finished records stay.
  current().output("\x1b]133;A\x07");
  settle();
  // The working build and the blocked question are dropped, so the finished test becomes the
  // status shown.
  EXPECT_EQ(model->statusBoard.records().size(), 1u);
  EXPECT_EQ(model->programStatus.peek()->id, "test");

  // While the user looks at the session, finished statuses go at once and nothing is notified.
  viewed = true;
  current().output("\x1b]7501;id=lint:state=error\x07");
  settle();
  EXPECT_EQ(notified.size(), 1u);
  // The earlier "test" record goes as well as the new "lint", because both are finished and the
  // session is being viewed.
  EXPECT_FALSE(model->programStatus.peek());
  EXPECT_TRUE(model->statusBoard.records().empty());

  // The shell's exit ends whatever was still running.
  viewed = false;
  current().output("\x1b]7501;id=deploy:state=working\x07\x1b]7501;id=old:state=done\x07");
  settle();
  current().fail(TerminalDisconnect::shellExited);
  vs.runUntilIdle();
  EXPECT_TRUE(model->sessionEnded.peek());
  // viewed is false again, so the finished "old" stays while the unfinished "deploy" is dropped.
  ASSERT_TRUE(model->programStatus.peek());
  EXPECT_EQ(model->programStatus.peek()->id, "old");
  EXPECT_EQ(model->statusBoard.records().size(), 1u);
}

TEST_F(TerminalViewModelTest, ScrollFollowsTheScrollPolicyOfTheProgramsModes) {
  model->connect("dev", nullptr);
  struct Case {
    const char* modes;
    int lines;
    std::vector<std::string> sent;
  };
  // The cases share one connection and their modes add up, so the order matters: the second relies
  // on the alternate screen switched on by the first, the third on alternate scroll from the
  // second. Negative lines scroll up.
  const Case cases[] = {
      {"\x1b[?1049h", -2, {}},                                     // alternate screen, no alternate scroll
      {"\x1b[?1007h", -2, {"\x1b[A\x1b[A"}},                       // alternate scroll: cursor keys
      {"\x1b[?1h", 1, {"\x1bOB"}},                                 // in application-cursor form
      {"\x1b[?1000h\x1b[?1006h", -1, {"\x1b[<64;3;2M"}},           // mouse reporting wins: a wheel event
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    current().output(c.modes);
    settle();
    current().sent.clear();
    // Column 2 and row 1 count from zero, while the mouse report counts from one, hence 3;2 in the
    // last case. Button 64 is wheel up.
    model->scroll(c.lines, 2, 1);
    vs.runUntilIdle();
    EXPECT_EQ(current().sent, c.sent);
  }
}

TEST_F(TerminalViewModelTest, OutputFloodIsCutBehindTheMarkerBeforeTheScreen) {
  model->connect("dev", nullptr);
  // With the newline each chunk is 1024 bytes, so 5 * 1024 chunks make 5 MiB. No time passes in
  // the loop, so nothing drains and the buffer must stop at its limit.
  const std::string line(1023, 'x');
  for (int i = 0; i < 5 * 1024; ++i) current().output(line + "\n");
  EXPECT_EQ(model->outputBuffer().bufferedBytes(), TerminalOutputBuffer::kMaxBufferedBytes);
  // Arrives when the buffer is already full. It can only reach the top row if the cut drops older
  // bytes and keeps the newest.
  current().output("\x1b[2J\x1b[Hend");
  settle();
  EXPECT_EQ(rowText(model->screenState.peek(), 0), "end");
  EXPECT_EQ(model->outputBuffer().bufferedBytes(), 0u);
}

TEST_F(TerminalViewModelTest, TitlesFromTheProgramGoThroughTheModelsThrottle) {
  model->connect("dev", nullptr);
  current().output("\x1b]2;one\x07");
  settle();
  EXPECT_EQ(model->title.peek(), "one");
  current().output("\x1b]2;two\x07");
  settle();
  current().output("\x1b]2;three\x07");
  settle();
  EXPECT_EQ(model->title.peek(), "one");
  EXPECT_TRUE(model->titleThrottle.armed);
  // Only the latest title waits: "three" has replaced "two", which is never shown.
  EXPECT_EQ(model->titleThrottle.pending, std::optional<TerminalTitleThrottle::Title>("three"));
  vs.advance(0.25);
  vs.runUntilIdle();
  EXPECT_EQ(model->title.peek(), "three");
  EXPECT_FALSE(model->titleThrottle.armed);
}

TEST_F(TerminalViewModelTest, ExecTabTakesTheAttachedTerminalIdAsItsName) {
  auto tab = TerminalSessionTab::create("shell", TerminalMachine{"http://127.0.0.1:1", "c1", "dev", "/w"}, nullptr,
                                        std::nullopt);
  EXPECT_FALSE(tab->isListedOnServer.peek());
  EXPECT_EQ(tab->viewModel->sessionName.peek(), "shell");
  // The tab has a view model of its own. Giving it the fixture's factory makes its backend appear
  // in current().
  tab->viewModel->makeMachineBackend = model->makeMachineBackend;
  tab->viewModel->connect("dev", nullptr);
  // Plays the server's report of the attached terminal. One id has to reach the tab's name, the id
  // used to attach again and the session name, or they would disagree.
  current().onAttached("t-42");
  EXPECT_EQ(tab->name.peek(), "t-42");
  EXPECT_EQ(tab->viewModel->execTermID, "t-42");
  EXPECT_EQ(tab->viewModel->sessionName.peek(), "t-42");
  // TearDown disconnects only the fixture's model, so this one is ended here.
  tab->viewModel->disconnect();
}

TEST(TerminalSessionTabLabels, SharedLabelsFallBackToNames) {
  struct Case {
    std::vector<std::optional<std::string>> titles;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> names = {"A", "B", "C"};
  // A title is used only if no other tab would show the same label. Two tabs titled X become A and
  // C. In the last case the title B equals the name the untitled second tab falls back to, so the
  // first tab shows A.
  for (const auto& c : std::vector<Case>{{{"X", std::nullopt, "X"}, {"A", "B", "C"}},
                                         {{"X", "Y", std::nullopt}, {"X", "Y", "C"}},
                                         {{"B", std::nullopt, std::nullopt}, {"A", "B", "C"}}}) {
    EXPECT_EQ(TerminalSessionTab::labels(c.titles, names), c.expected);
  }
}

}  // namespace
