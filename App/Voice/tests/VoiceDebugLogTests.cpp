// The voice debug log's caps and export, and the session recorder's commits, cuts and transcript.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Voice/VoiceDebugLog.h"
#include "Platform/Instant.h"

namespace {

using namespace orvek;
using Kind = VoiceSession::Kind;

// 2025-01-31T09:05:07.042Z on a clock the test moves.
struct FixedClock {
  platform::Instant t = platform::Instant::fromUnix(1738314307.042);
};

// The log holds a callback into this fixture and the recorder is built on the log, so the members
// must stay declared in this order: clock, log, recorder.
class VoiceLogFixture : public ::testing::Test {
 protected:
  FixedClock clock;
  // The callback reads clock.t each time it is called, so moving the clock in a test changes later
  // timestamps without rebuilding the log.
  VoiceDebugLog log{[this] { return clock.t; }};
  VoiceSessionRecorder recorder{log};

  // Needs an open session, because current() is dereferenced unchecked. It returns a copy, so the
  // result does not follow later appends.
  std::vector<VoiceSession::Entry> entries() const { return recorder.current()->entries; }
};

TEST_F(VoiceLogFixture, LinesAndSessionsKeepOnlyTheNewest) {
  struct Case {
    std::size_t appended;
    std::size_t kept;
  };
  for (const Case c : {Case{499, 499}, Case{500, 500}, Case{501, 500}, Case{1200, 500}}) {
    VoiceDebugLog fresh([this] { return clock.t; });
    for (std::size_t i = 0; i < c.appended; ++i) fresh.log("audio", "line " + std::to_string(i));
    ASSERT_EQ(fresh.entries.peek().size(), c.kept) << c.appended;
    EXPECT_EQ(fresh.entries.peek().front().text, "line " + std::to_string(c.appended - c.kept));
    EXPECT_EQ(fresh.entries.peek().back().text, "line " + std::to_string(c.appended - 1));
  }
  // Ended sessions are capped at 20. After 45 of them the oldest left is number 45 - 20 = 25,
  // recognised by its "n=25" entry.
  for (const Case c : {Case{20, 20}, Case{21, 20}, Case{45, 20}}) {
    VoiceDebugLog fresh([this] { return clock.t; });
    VoiceSessionRecorder rec(fresh);
    for (std::size_t i = 0; i < c.appended; ++i) {
      rec.start("openai");
      rec.system("n=" + std::to_string(i));
      rec.end();
    }
    ASSERT_EQ(fresh.sessions.peek().size(), c.kept);
    EXPECT_EQ(fresh.sessions.peek().front().entries.at(0).text, "n=" + std::to_string(c.appended - c.kept));
  }
}

TEST_F(VoiceLogFixture, ExportWritesOneLinePerEntryInUtc) {
  EXPECT_EQ(log.exportText(), "");
  log.log("openai", "recv session.created", VoiceDebugLog::Level::info);
  log.log("audio", "two\nlines", VoiceDebugLog::Level::warn);
  log.log("", "", VoiceDebugLog::Level::error);
  // Entries are joined by newlines with none at the end. A newline inside a message is written as
  // it is, so the second entry takes two lines, and an empty category and message still leave the
  // brackets and the last space.
  EXPECT_EQ(log.exportText(),
            "2025-01-31T09:05:07.042Z [openai] [info] recv session.created\n"
            "2025-01-31T09:05:07.042Z [audio] [warn] two\nlines\n"
            "2025-01-31T09:05:07.042Z [] [error] ");
  // Both entries carry the same timestamp, so the time alone could not tell them apart.
  EXPECT_NE(log.entries.peek()[0].id, log.entries.peek()[1].id);
}

TEST_F(VoiceLogFixture, AssistantTextIsCommittedBeforeUserSpeechAndToolCalls) {
  recorder.assistantDelta("dropped while idle");
  recorder.user("also dropped");
  EXPECT_FALSE(recorder.current());
  recorder.start("openai");
  // The delta sent before start() must not leak into the new session.
  EXPECT_EQ(recorder.assistantBuffer(), "");

  recorder.assistantDelta("Hello");
  recorder.assistantDelta(" there");
  recorder.assistantDelta("\n");
  recorder.user(" \n\t ");  // blank: no entry, the assistant text stays pending
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(recorder.assistantBuffer(), "Hello there\n");
  recorder.system("voice=cedar");  // no commit: lands before the pending text
  // Commits the buffered "Hello there\n" as a trimmed entry, after the system line already
  // recorded.
  recorder.flushAssistant();
  recorder.assistantDelta("Looking it up");
  // The call first commits "Looking it up", and its empty arguments are recorded as "{}".
  recorder.toolCall("list_vms", "");
  recorder.toolResult("list_vms", "{\"vms\":[]}");
  recorder.assistantDelta("Found none.");
  recorder.user("  thanks \n");

  const std::vector<std::pair<Kind, std::string>> expected{
      {Kind::system, "voice=cedar"},     {Kind::assistant, "Hello there"},
      {Kind::assistant, "Looking it up"}, {Kind::toolCall, "list_vms {}"},
      {Kind::toolResult, "list_vms \u2192 {\"vms\":[]}"}, {Kind::assistant, "Found none."},
      {Kind::user, "thanks"}};
  const auto got = entries();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, expected[i].first) << i;
    EXPECT_EQ(got[i].text, expected[i].second) << i;
  }
}

TEST_F(VoiceLogFixture, EndStoresTheSessionOnceAndStartEndsAnOpenOne) {
  recorder.start("openai");
  recorder.assistantDelta("   ");
  // The duration drops the fraction, so 12.9 seconds reads as 12.
  clock.t = clock.t.addingSeconds(12.9);
  recorder.end();
  // No session is open by now, so this second call must add nothing to the log.
  recorder.end();
  ASSERT_EQ(log.sessions.peek().size(), 1u);
  const auto& stored = log.sessions.peek()[0];
  EXPECT_TRUE(stored.entries.empty());  // whitespace only: no assistant entry
  ASSERT_TRUE(stored.endedAt);
  EXPECT_EQ(stored.durationSeconds(clock.t), 12);
  EXPECT_FALSE(recorder.current());

  recorder.start("openai");
  recorder.assistantDelta("pending");
  // Starting over an open session ends it first: "pending" is committed to the old session, which
  // is stored, and the new one begins with an empty buffer and its own id.
  recorder.start("openai");
  ASSERT_EQ(log.sessions.peek().size(), 2u);
  ASSERT_TRUE(log.sessions.peek()[1].endedAt);
  ASSERT_EQ(log.sessions.peek()[1].entries.size(), 1u);
  EXPECT_EQ(log.sessions.peek()[1].entries[0].text, "pending");
  EXPECT_EQ(recorder.assistantBuffer(), "");
  EXPECT_NE(recorder.current()->id, log.sessions.peek()[1].id);
}

TEST_F(VoiceLogFixture, ToolResultsAreCutAtTwoThousandCharacters) {
  recorder.start("openai");
  const std::string e = "\u00E9";           // one character, two bytes
  const std::string flag = "\U0001F1E9\U0001F1EA";  // one character of two scalars
  struct Case {
    std::string result;
    std::string stored;
  };
  // 2000 characters but 4000 bytes, so a limit counted in bytes would wrongly cut this one.
  std::string exact;
  for (int i = 0; i < 2000; ++i) exact += e;
  std::string flags;
  // 2001 flags are 4002 scalars. The cut must fall after 2000 whole flags, never between the two
  // halves of one.
  for (int i = 0; i < 2001; ++i) flags += flag;
  std::string flagsKept;
  for (int i = 0; i < 2000; ++i) flagsKept += flag;
  for (const Case& c : {Case{exact, exact}, Case{exact + "x", exact + "\u2026[truncated]"},
                        Case{flags, flagsKept + "\u2026[truncated]"}, Case{"", ""}}) {
    recorder.toolResult("t", c.result);
    EXPECT_EQ(entries().back().text, "t \u2192 " + c.stored);
  }
}

TEST_F(VoiceLogFixture, TranscriptHasItsHeaderAndOneLinePerEntry) {
  recorder.start("openai");
  const auto id = recorder.current()->id.toString(QUuid::WithoutBraces).toUpper().toStdString();
  // Open: no "ended" line, the duration runs to now.
  EXPECT_EQ(recorder.current()->exportText(clock.t.addingSeconds(3.5)),
            "# Voice session " + id + "\nstarted: 2025-01-31T09:05:07.042Z\nprovider: openai\nduration_s: 3\n");
  recorder.user("hi");
  // The entry was stamped before this move, so it keeps 09:05:07 while the end becomes 09:06:08.
  clock.t = clock.t.addingSeconds(61);
  recorder.end();
  const auto& s = log.sessions.peek().back();
  // A blank line divides the header from the entries, and the last entry has no newline after it,
  // unlike the header of a session without entries.
  EXPECT_EQ(s.exportText(clock.t),
            "# Voice session " + id +
                "\nstarted: 2025-01-31T09:05:07.042Z\nended:   2025-01-31T09:06:08.042Z\nprovider: openai\n"
                "duration_s: 61\n\n[2025-01-31T09:05:07.042Z] USER: hi");
  const auto summary = s.summary(clock.t);
  // The date part is checked by length only, so the test does not depend on the time zone it is
  // written in.
  EXPECT_EQ(summary.size(), std::string("2025-01-31 09:05:07").size() + std::string("  \u00B7  61s  \u00B7  openai").size());
  EXPECT_NE(summary.find("  \u00B7  61s  \u00B7  openai"), std::string::npos);
}

}  // namespace
