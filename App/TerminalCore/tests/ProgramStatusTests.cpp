#include <gtest/gtest.h>

#include <string>

#include "App/TerminalCore/ProgramStatus.h"
#include "App/TerminalCore/ProgramStatusNotifyGate.h"
#include "App/TerminalCore/ProgramStatusText.h"

using namespace orvek;

namespace {

ProgramStatusReport makeReport(std::string id, ProgramStatusState state, std::optional<int> progress = std::nullopt,
                               std::optional<ProgramStatusKind> kind = std::nullopt,
                               std::optional<std::string> app = std::nullopt) {
  ProgramStatusReport report;
  report.id = std::move(id);
  report.state = state;
  report.progress = progress;
  report.kind = kind;
  report.app = std::move(app);
  return report;
}

}  // namespace

TEST(ProgramStatusStateValues, RawValuesUrgencyAndAttention) {
  struct Case {
    ProgramStatusState state;
    const char* raw;
    int urgency;
    bool attention;
  };
  const Case cases[] = {
      {ProgramStatusState::idle, "idle", 0, false},      {ProgramStatusState::working, "working", 2, false},
      {ProgramStatusState::done, "done", 1, true},       {ProgramStatusState::blocked, "blocked", 4, true},
      {ProgramStatusState::error, "error", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.state), c.raw);
    EXPECT_EQ(programStatusStateFromRaw(c.raw), c.state);
    EXPECT_EQ(urgency(c.state), c.urgency) << c.raw;
    EXPECT_EQ(needsAttention(c.state), c.attention) << c.raw;
  }
  EXPECT_EQ(programStatusStateFromRaw("clear"), std::nullopt);
  EXPECT_EQ(programStatusStateFromRaw("Working"), std::nullopt);
  EXPECT_EQ(programStatusKindFromRaw("question"), ProgramStatusKind::question);
  EXPECT_EQ(programStatusKindFromRaw("other"), std::nullopt);
}

TEST(ProgramStatusBoardApply, ProgressAndKindAreKeptOnlyWhereTheStateTakesThem) {
  struct Case {
    ProgramStatusState state;
    std::optional<int> progress;
    std::optional<ProgramStatusKind> kind;
    std::optional<int> storedProgress;
    std::optional<ProgramStatusKind> storedKind;
  };
  const Case cases[] = {
      {ProgramStatusState::working, 150, std::nullopt, std::nullopt, std::nullopt},
      {ProgramStatusState::working, -1, std::nullopt, std::nullopt, std::nullopt},
      {ProgramStatusState::working, 0, ProgramStatusKind::question, 0, std::nullopt},
      {ProgramStatusState::working, 100, std::nullopt, 100, std::nullopt},
      {ProgramStatusState::done, 50, std::nullopt, std::nullopt, std::nullopt},
      {ProgramStatusState::blocked, 20, ProgramStatusKind::question, 20, ProgramStatusKind::question},
      {ProgramStatusState::error, 20, ProgramStatusKind::auth, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ProgramStatusBoard board;
    board.apply(makeReport("a", c.state, c.progress, c.kind));
    const auto& record = board.records().at("a");
    EXPECT_EQ(record.progress, c.storedProgress) << rawValue(c.state);
    EXPECT_EQ(record.kind, c.storedKind) << rawValue(c.state);
  }
}

TEST(ProgramStatusBoardApply, NotifiesOnlyWhenAnAttentionStateIsEntered) {
  ProgramStatusBoard board;
  const auto first = board.apply(makeReport("x", ProgramStatusState::done));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, ProgramStatusState::done);
  EXPECT_EQ(first->updated, 1u);
  EXPECT_FALSE(board.apply(makeReport("x", ProgramStatusState::done)));
  EXPECT_FALSE(board.apply(makeReport("x", ProgramStatusState::working)));
  const auto failed = board.apply(makeReport("x", ProgramStatusState::error));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, ProgramStatusState::error);
  // working -> done -> working -> done notifies twice.
  EXPECT_FALSE(board.apply(makeReport("y", ProgramStatusState::working)));
  EXPECT_TRUE(board.apply(makeReport("y", ProgramStatusState::done)));
  EXPECT_FALSE(board.apply(makeReport("y", ProgramStatusState::working)));
  EXPECT_TRUE(board.apply(makeReport("y", ProgramStatusState::done)));
  EXPECT_FALSE(board.apply(makeReport("z", ProgramStatusState::idle)));
  EXPECT_EQ(board.counter(), 9u);
}

TEST(ProgramStatusBoardApply, ANewReportReplacesTheRecordAndTheAppComesFromTheNearestAncestor) {
  ProgramStatusBoard board;
  board.apply(makeReport("", ProgramStatusState::idle, std::nullopt, std::nullopt, "root-app"));
  board.apply(makeReport("x", ProgramStatusState::blocked, std::nullopt, ProgramStatusKind::permission, "x-app"));
  const auto done = board.apply(makeReport("x", ProgramStatusState::done));
  ASSERT_TRUE(done);
  EXPECT_EQ(board.records().at("x").app, std::nullopt);  // the stored record keeps its own missing app
  EXPECT_EQ(board.records().at("x").kind, std::nullopt);
  EXPECT_EQ(done->app, "root-app");

  // Nearest ancestor wins; a missing middle level is skipped.
  board.apply(makeReport("p", ProgramStatusState::idle, std::nullopt, std::nullopt, "p-app"));
  const auto deep = board.apply(makeReport("p/q/r", ProgramStatusState::error));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->app, "p-app");
  board.apply(makeReport("p/q", ProgramStatusState::idle, std::nullopt, std::nullopt, "q-app"));
  board.remove("x");
  board.apply(makeReport("", ProgramStatusState::idle));  // root without an app
  const auto current = board.current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, "p/q/r");
  EXPECT_EQ(current->app, "q-app");
  board.remove("p");
  board.apply(makeReport("lonely", ProgramStatusState::done));
  EXPECT_EQ(board.current()->app, std::nullopt);
}

TEST(ProgramStatusBoardApply, TextsAreCleanedAndBounded) {
  ProgramStatusBoard board;
  ProgramStatusReport report = makeReport("t", ProgramStatusState::working);
  report.app = std::string(40, 'a');
  report.title = "  line one\nline\ttwo  ";
  report.message = std::string(250, 'm');
  report.message->append("\x1b[31m");
  board.apply(report);
  const auto& record = board.records().at("t");
  EXPECT_EQ(record.app, std::string(31, 'a') + "\u2026");
  EXPECT_EQ(record.title, "line one line two");
  EXPECT_EQ(record.message, std::string(199, 'm') + "\u2026");
}

TEST(ProgramStatusBoardRemove, ClearWithdrawsTheIdAndItsDescendantsOnly) {
  ProgramStatusBoard board;
  for (const char* id : {"a", "a/b", "a/b/c", "ab", "b"}) board.apply(makeReport(id, ProgramStatusState::working));
  EXPECT_FALSE(board.apply(ProgramStatusReport::clear("a")));
  std::vector<std::string> left;
  for (const auto& [id, record] : board.records()) left.push_back(id);
  EXPECT_EQ(left, (std::vector<std::string>{"ab", "b"}));
  board.apply(ProgramStatusReport::clear(""));
  EXPECT_TRUE(board.records().empty());
  EXPECT_EQ(board.current(), std::nullopt);
}

TEST(ProgramStatusBoardApply, TheLeastRecentlyUpdatedRecordMakesRoomAtTheCap) {
  ProgramStatusBoard board;
  for (std::size_t i = 0; i < ProgramStatusBoard::kMaxRecords; ++i) {
    board.apply(makeReport("id" + std::to_string(i), ProgramStatusState::working));
  }
  board.apply(makeReport("id0", ProgramStatusState::working));  // refreshes id0; evicts nothing
  EXPECT_EQ(board.records().size(), ProgramStatusBoard::kMaxRecords);
  board.apply(makeReport("fresh", ProgramStatusState::working));
  EXPECT_EQ(board.records().size(), ProgramStatusBoard::kMaxRecords);
  EXPECT_TRUE(board.records().contains("id0"));
  EXPECT_FALSE(board.records().contains("id1"));
  EXPECT_TRUE(board.records().contains("fresh"));
}

TEST(ProgramStatusBoardCurrent, MostUrgentThenNewest) {
  ProgramStatusBoard board;
  board.apply(makeReport("blocked", ProgramStatusState::blocked));
  board.apply(makeReport("error", ProgramStatusState::error));
  EXPECT_EQ(board.current()->id, "blocked");

  ProgramStatusBoard working;
  working.apply(makeReport("old", ProgramStatusState::working));
  working.apply(makeReport("new", ProgramStatusState::working));
  working.apply(makeReport("done", ProgramStatusState::done));
  EXPECT_EQ(working.current()->id, "new");
}

TEST(ProgramStatusBoardPrompt, DropUnfinishedAndClearFinishedSplitTheStates) {
  const auto filled = [] {
    ProgramStatusBoard board;
    for (const auto state : kAllProgramStatusStates) board.apply(makeReport(std::string(rawValue(state)), state));
    return board;
  };
  const auto ids = [](const ProgramStatusBoard& board) {
    std::vector<std::string> out;
    for (const auto& [id, record] : board.records()) out.push_back(id);
    return out;
  };
  auto prompt = filled();
  prompt.dropUnfinished();
  EXPECT_EQ(ids(prompt), (std::vector<std::string>{"done", "error"}));
  auto viewed = filled();
  viewed.clearFinished();
  EXPECT_EQ(ids(viewed), (std::vector<std::string>{"blocked", "idle", "working"}));
}

TEST(ProgramStatusTextClean, Table) {
  struct Case {
    std::optional<std::string> text;
    std::size_t maxLength;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, 10, std::nullopt},
      {"", 10, std::nullopt},
      {"  a\tb  ", 10, "a b"},
      {"     ", 10, std::nullopt},
      {"\x1b[31mred", 10, "[31mred"},
      {"a\u2028b\u200Bc", 10, "abc"},                         // line separator and a format character vanish
      {"a\u00A0\u3000b", 10, "a b"},                            // space separators fold into one space
      {"\U0001F468\u200D\U0001F469", 10, "\U0001F468\u200D\U0001F469"},  // the joiner stays
      {"a\uE000b\U000E0001", 10, "ab"},                         // private use and a tag character vanish
      {std::string(40, 'x'), 32, std::string(31, 'x') + "\u2026"},
      {std::string(32, 'x'), 32, std::string(32, 'x')},
      {"abcdefgh jklmnop", 10, "abcdefgh\u2026"},              // the cut is trimmed before the ellipsis
      {"e\u0301e\u0301e\u0301", 2, "e\u0301\u2026"},           // characters, not scalars, are counted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgramStatusText::clean(c.text, c.maxLength), c.expected) << c.text.value_or("<none>");
  }
}

TEST(ProgramStatusNotifyGate, SpacesPostsPerKey) {
  ProgramStatusNotifyGate gate(5);
  const auto at = [](double s) { return platform::Instant::fromReference(1000 + s); };
  EXPECT_TRUE(gate.shouldPost("k", at(0)));
  EXPECT_FALSE(gate.shouldPost("k", at(4.9)));
  EXPECT_TRUE(gate.shouldPost("other", at(4.9)));
  EXPECT_TRUE(gate.shouldPost("k", at(5)));
  EXPECT_FALSE(gate.shouldPost("k", at(9.99)));
  EXPECT_TRUE(gate.shouldPost("k", at(10)));
}
