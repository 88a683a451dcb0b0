/*
 * Covers the path of browser activity from a page's message to the saved log. A JSON message is
 * decoded into a page event, filtered by the tracking rule, and placed on the recording's clock as
 * an activity event. The log then trims its events, corrects them against the media's length,
 * writes and reads its file, and sums itself up for a chat. The small logs built with kinds() let
 * a test tell events apart by their times.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppCore/BrowserActivityLog.h"
#include "Platform/Json.h"

using namespace orvek;
using platform::Instant;

namespace {

TEST(BrowserPageEvent, DecodesWholeMessagesOnly) {
  auto minimal = BrowserPageEvent::decode(R"({"type":"click","ts":1000})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->type, "click");
  EXPECT_EQ(minimal->ts, 1000);
  // Absent keys stay unset rather than turning into empty text or zero.
  EXPECT_FALSE(minimal->element || minimal->text || minimal->x || minimal->tracked);

  auto full = BrowserPageEvent::decode(
      R"({"type":"edit","ts":5,"html_before":"<b>a</b>","html_after":"<b>b</b>","unknown":[1],"tracked":true,
          "element":{"selector":"h1","tag":"H1","rect":{"x":1,"y":2,"width":3,"height":4},"attributes":{"a":"b"}}})");
  // An unknown key is ignored, whatever its value's type.
  ASSERT_TRUE(full);
  EXPECT_EQ(full->htmlBefore, "<b>a</b>");
  EXPECT_EQ(full->htmlAfter, "<b>b</b>");
  ASSERT_TRUE(full->element && full->element->rect);
  EXPECT_EQ(full->element->rect->height, 4);

  // Each of these has one flaw, such as a timestamp given as text or a rectangle without its
  // height. A flaw deep inside the element rejects the entire message; nothing is kept in part.
  for (const char* bad : {R"({"type":"click"})", R"({"ts":1})", R"({"type":"click","ts":"1"})",
                          R"({"type":"click","ts":1,"element":{"selector":"a"}})",
                          R"({"type":"click","ts":1,"element":{"selector":"a","tag":"A","rect":{"x":1,"y":1,"width":1}}})",
                          R"({"type":"click","ts":1,"x":"left"})", "not json", "[1]", ""}) {
    EXPECT_FALSE(BrowserPageEvent::decode(bad)) << bad;
  }
}

TEST(BrowserPageEvent, TrackingRule) {
  struct Case {
    const char* type;
    std::optional<bool> tracked;
    bool defaultFlag;
    bool logged;
  };
  // "hello" and "contextmenu" are not logged even when marked as tracked. For the other kinds, a
  // false mark wins over the default, a missing mark follows it, and a true mark does not lift a
  // false default: {"click", true, false} stays out.
  for (Case c : {Case{"hello", true, true, false}, Case{"contextmenu", true, true, false},
                 Case{"edit", false, true, false}, Case{"edit", true, false, true}, Case{"edit", std::nullopt, true, true},
                 Case{"page_editable", std::nullopt, false, false}, Case{"click", true, false, false},
                 Case{"click", std::nullopt, true, true}}) {
    BrowserPageEvent e;
    e.type = c.type;
    e.tracked = c.tracked;
    EXPECT_EQ(e.isTracked(c.defaultFlag), c.logged) << c.type;
  }
}

TEST(BrowserActivityEvent, PageMessagesAreTimedOnTheClock) {
  Instant start = Instant::fromUnix(1'700'000'000);
  RecordingClock clock(start);
  // The pause is never resumed here, so the clock stands at 10 for every later moment.
  clock.pause(start.addingSeconds(10));
  BrowserPageEvent page;
  page.type = "input";
  page.editing = true;
  page.tracked = true;
  page.text = "hi";

  // Page timestamps are Unix time in milliseconds, hence the factor of 1000.
  page.ts = (start.unixSeconds() - 5) * 1000;  // before the start
  BrowserActivityEvent before(page, clock, "https://a.example/p", std::nullopt, "tab1");
  // A moment before the start is held at 0 and marked as paused, not given a negative time.
  EXPECT_EQ(before.t, 0);
  EXPECT_EQ(before.paused, true);
  EXPECT_FALSE(before.title);
  EXPECT_EQ(before.text, "hi");
  EXPECT_EQ(before.tab, "tab1");

  page.ts = (start.unixSeconds() + 3.12345) * 1000;
  BrowserActivityEvent running(page, clock);
  // Times are rounded to milliseconds: 3.12345 becomes 3.123.
  EXPECT_DOUBLE_EQ(running.t, 3.123);
  // The mark is unset here, not set to false; EXPECT_FALSE on an optional tests whether it holds a
  // value.
  EXPECT_FALSE(running.paused);

  page.ts = (start.unixSeconds() + 50) * 1000;  // inside the open pause
  BrowserActivityEvent inPause(page, clock);
  // 50 seconds after the start lies 40 seconds into the pause, so the event gets the time at which
  // the clock stopped.
  EXPECT_DOUBLE_EQ(inPause.t, 10);
  EXPECT_EQ(inPause.paused, true);
}

// Gives each event its index as its time, so after trimming the times tell which inputs survived.
std::vector<BrowserActivityEvent> kinds(const std::vector<std::string>& types) {
  std::vector<BrowserActivityEvent> out;
  for (std::size_t i = 0; i < types.size(); ++i) out.emplace_back(static_cast<double>(i), types[i]);
  return out;
}

TEST(BrowserActivityLog, TrimDropsOldMinorKindsFirst) {
  std::vector<std::string> types(4003, "click");
  types[0] = types[2] = "title";
  auto trimmed = BrowserActivityLog::trimEvents(kinds(types), BrowserActivityLog::maxEvents);
  // Three of 4003 events must go: first the two titles at 0 and 2, then the oldest of the rest,
  // the click at 1. That leaves index 3 at the front.
  ASSERT_EQ(trimmed.size(), 4000u);
  EXPECT_EQ(trimmed.front().t, 3);  // the 4th entry of the input
  EXPECT_EQ(trimmed.back().t, 4002);

  auto few = kinds({"title", "click"});
  EXPECT_EQ(BrowserActivityLog::trimEvents(few, 2), few);
  EXPECT_TRUE(BrowserActivityLog::trimEvents(few, 0).empty());
  // Both titles and the scroll are dropped although the click is older than all of them, so
  // scrolls count as minor too. The survivors keep their order.
  auto mixed = BrowserActivityLog::trimEvents(kinds({"click", "title", "edit", "title", "scroll", "page"}), 3);
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].t, 0);
  EXPECT_EQ(mixed[1].t, 2);
  EXPECT_EQ(mixed[2].t, 5);
  // With nothing but minor kinds, the oldest go first.
  auto minor = BrowserActivityLog::trimEvents(kinds({"title", "title", "title", "scroll"}), 2);
  ASSERT_EQ(minor.size(), 2u);
  EXPECT_EQ(minor[0].t, 2);
  EXPECT_EQ(minor[1].t, 3);
}

TEST(BrowserActivityLog, ClockCorrectionThresholds) {
  struct Case {
    double media, clock;
    std::optional<double> correction;
    double firstT;
  };
  // A gap of 0.005 s is left alone and one of 0.0051 s is corrected, rounded to 0.005. Gaps of 3 s
  // and -1 s are not corrected, but 2.5 s is. The first case uses a clock of 0 because subtracting
  // 10 from 10.005 would not give exactly 0.005 in floating point.
  for (Case c : {Case{0.005, 0, std::nullopt, 1}, Case{10.0051, 10, 0.005, 1.005}, Case{13, 10, std::nullopt, 1},
                 Case{9, 10, std::nullopt, 1}, Case{12.5, 10, 2.5, 3.5}}) {
    BrowserActivityLog log("rec.mp4", Instant{0}, std::nullopt, std::nullopt, kinds({"page", "click"}));
    log.events[0].t = 1;
    log.applyClockCorrection(c.media, c.clock);
    SCOPED_TRACE(c.media);
    // The duration is set from the media's length in every case, also when no correction is
    // applied.
    EXPECT_EQ(log.duration, std::round(c.media * 1000) / 1000);
    EXPECT_EQ(log.clockCorrection, c.correction);
    EXPECT_DOUBLE_EQ(log.events[0].t, c.firstT);
  }
}

TEST(BrowserActivityLog, FileFormatAndRoundTrip) {
  EXPECT_EQ(BrowserActivityLog::fileURL("clips/rec.m4a"), std::filesystem::path("clips/rec.m4a.browser.json"));
  BrowserActivityEvent edit(1.5, "edit", "https://a.example/x/y");
  edit.element = BrowserElement{.selector = "h1.title", .tag = "H1"};
  edit.htmlBefore = "<i>";
  BrowserActivityEvent paused(2, "title", std::nullopt, "T");
  paused.paused = true;
  BrowserActivityEvent notPaused(3, "click");
  notPaused.paused = false;
  // The start has a fraction of a second on purpose: the file holds whole seconds, and .6 must be
  // cut off, not rounded up to the next second.
  BrowserActivityLog log("rec.mp4", Instant::fromUnix(1740824100.6), std::nullopt, std::nullopt,
                         {edit, paused, notPaused});
  std::string json = log.encodeJSON();
  EXPECT_NE(json.find("\"https://a.example/x/y\""), std::string::npos);
  EXPECT_NE(json.find("\"2025-03-01T10:15:00Z\""), std::string::npos);
  EXPECT_NE(json.find("\"html_before\""), std::string::npos);
  // Unset fields are left out altogether, and so is a paused mark of false.
  EXPECT_EQ(json.find("null"), std::string::npos);
  EXPECT_EQ(json.find("duration"), std::string::npos);
  EXPECT_EQ(json.find("false"), std::string::npos);
  // The keys come out in alphabetical order, which keeps the file's layout stable.
  EXPECT_LT(json.find("\"about\""), json.find("\"events\""));
  EXPECT_LT(json.find("\"events\""), json.find("\"recording\""));
  EXPECT_LT(json.find("\"recording\""), json.find("\"version\""));
  EXPECT_NE(json.find('\n'), std::string::npos);

  BrowserActivityLog back = BrowserActivityLog::decode(json);
  // The log holds its own copy of this event, so the reset changes only the expected result below.
  notPaused.paused.reset();  // written only as true
  BrowserActivityLog expected = log;
  expected.startedAt = Instant::fromUnix(1740824100);
  expected.events[2] = notPaused;
  EXPECT_EQ(back, expected);

  auto corrected = log;
  corrected.applyClockCorrection(3.25, 3);
  EXPECT_EQ(BrowserActivityLog::decode(corrected.encodeJSON()).clockCorrection, 0.25);

  auto infinite = log;
  infinite.events[0].t = std::numeric_limits<double>::infinity();
  // JSON has no notation for infinity, so encoding must fail instead of writing a file that cannot
  // be read back.
  EXPECT_THROW(infinite.encodeJSON(), platform::JsonError);
}

TEST(BrowserActivityLog, LoadToleratesOnlyWholeLogs) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("browser-log-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is fully on disk
    // before load() opens the file.
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const std::string good =
      R"({"version":2,"about":"a","recording":"r.mp4","started_at":"2025-03-01T10:15:00Z","extra":1,
          "events":[{"t":1,"type":"click","other":true}]})";
  auto loaded = BrowserActivityLog::load(write("good.json", good));
  ASSERT_TRUE(loaded);
  // A higher version number and unknown keys do not stop a log from loading. A missing required
  // field or a date of the wrong type does, and the result is then empty rather than an exception.
  EXPECT_EQ(loaded->version, 2);
  EXPECT_FALSE(loaded->duration);
  EXPECT_FALSE(BrowserActivityLog::load(dir / "missing.json"));
  EXPECT_FALSE(BrowserActivityLog::load(
      write("noabout.json", R"({"version":1,"recording":"r","started_at":"2025-03-01T10:15:00Z","events":[]})")));
  EXPECT_FALSE(BrowserActivityLog::load(
      write("baddate.json", R"({"version":1,"about":"a","recording":"r","started_at":12,"events":[]})")));
  EXPECT_FALSE(BrowserActivityLog::load(dir));  // a folder is not a log
  std::filesystem::remove_all(dir);
}

TEST(BrowserActivityLog, PageActivityAndChatSummary) {
  BrowserActivityLog empty("r", Instant{0}, std::nullopt, std::nullopt, {});
  EXPECT_FALSE(empty.hasPageActivity());
  EXPECT_EQ(empty.chatSummary("uploads/x.browser.json"),
            "Browser activity log, on the transcript's clock: [uploads/x.browser.json]");
  BrowserActivityLog pages("r", Instant{0}, std::nullopt, std::nullopt, kinds({"page", "navigate"}));
  // Opening and navigating between pages is not counted as activity on a page; one title event is
  // enough to change the answer.
  EXPECT_FALSE(pages.hasPageActivity());
  pages.events.emplace_back(3, "title");
  EXPECT_TRUE(pages.hasPageActivity());

  BrowserActivityEvent edit(12.34, "edit");
  edit.element = BrowserElement{.selector = "h1.title", .tag = "H1"};
  edit.before = "Hello";
  edit.after = "Hello there";
  BrowserActivityLog one("r", Instant{0}, std::nullopt, std::nullopt, {edit});
  // The time is shown with one decimal, 12.34 as 00:12.3, and the element's selector names the
  // place of the edit.
  EXPECT_EQ(one.chatSummary("uploads/x.browser.json"),
            "Browser activity log, on the transcript's clock: [uploads/x.browser.json]\n"
            "Text edited in the page (before \u2192 after):\n"
            "- 00:12.3 `h1.title`: \"Hello\" \u2192 \"Hello there\"");

  std::vector<BrowserActivityEvent> many;
  for (int i = 0; i < 13; ++i) {
    BrowserActivityEvent e(i, "edit", "https://a.example/p");
    e.after = "x";
    many.push_back(e);
    // A click between the edits must neither be listed nor use up one of the twelve places.
    many.emplace_back(i, "click");
  }
  std::string summary = BrowserActivityLog("r", Instant{0}, std::nullopt, std::nullopt, many).chatSummary("p");
  // The text has 15 lines: two headings, twelve edits and the closing line for the thirteenth,
  // hence 14 line breaks.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2 + 12);
  // Without an element the page's address takes the selector's place, and a missing text before
  // the edit is shown as empty quotes.
  EXPECT_NE(summary.find("\n- 00:00.0 on https://a.example/p: \"\" \u2192 \"x\"\n"), std::string::npos);
  EXPECT_TRUE(summary.ends_with("\n- \u2026and 1 more in the log"));
}

}  // namespace
