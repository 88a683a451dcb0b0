// The activity recorder and the page bridge on the virtual clock, with a scripted page host in place of the web view.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
namespace fs = std::filesystem;

// A web view with an address and title; records every script it is asked to run and answers wrap-ups per frame.
class ScriptedHost final : public BrowserPageHost {
 public:
  std::optional<std::string> url, title;
  // One evaluate call: the script text and the id of the frame it was meant for.
  struct Run {
    std::string script;
    int frame;
  };
  // Scripts in the order they were asked for, kept even when the caller wanted no answer, so
  // runs.back() is the latest command a test caused.
  std::vector<Run> runs;
  // Frame id → wrap-up answer; a frame missing here never answers.
  std::map<int, std::vector<std::string>> answers;
  int focused = 0;

  std::optional<std::string> currentURL() const override { return url; }
  std::optional<std::string> currentTitle() const override { return title; }
  // The run is logged before any answer, and an answer is given synchronously, inside this call.
  // For a frame with no entry in answers, done is dropped uncalled, which is how the tests play a
  // page that hangs.
  void evaluate(const std::string& script, const BrowserFrame& frame, Result done) override {
    runs.push_back({script, frame.id});
    if (!done) return;
    if (auto it = answers.find(frame.id); it != answers.end()) done(it->second);
  }
  void focusPage() override { ++focused; }
};

// Builds the JSON a page would send. extra is pasted in directly after the ts number, so it must
// bring its own leading comma, as in ,"tracked":true, or the result does not parse.
std::string message(const std::string& type, double ts, const std::string& extra = "") {
  return "{\"type\":\"" + type + "\",\"ts\":" + std::to_string(ts) + extra + "}";
}

class RecorderTest : public ::testing::Test {
 protected:
  // Declaration order matters here. The scheduler is installed through scoped before the recorder
  // asks for its executor, and bridge comes last so that it is destroyed first, while the recorder
  // and host it was given still exist.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scoped{vs};
  testsupport::TempDir dir;
  BrowserActivityRecorder recorder{platform::mainExecutor()};
  ScriptedHost host;
  std::unique_ptr<BrowserPageBridge> bridge;

  // With an address on the host and the bridge attached, begin() logs one page event, so in most
  // tests entry 0 is that page and the events under test start at index 1. Tests that want an
  // empty log clear host.url or destroy the bridge first.
  void SetUp() override {
    bridge = std::make_unique<BrowserPageBridge>("vm1", recorder, vs);
    host.url = "http://127.0.0.1/a";
    host.title = "A";
    bridge->attach(&host);
  }
  fs::path media() const { return fs::path(dir.path()) / "rec-1.m4a"; }
  platform::Instant now() const { return vs.nowWall(); }
  // Page messages carry wall time in milliseconds since the Unix epoch, while event times are
  // seconds from the start of the recording.
  double tsNow() const { return now().unixSeconds() * 1000.0; }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : recorder.events()) out.push_back(e.type);
    return out;
  }
  // Drives the finish coroutine to its end on the virtual clock. The result is the sidecar's path,
  // or nullopt when none was written.
  std::optional<fs::path> finish(std::optional<double> duration) {
    return testsupport::runTask(vs, recorder.finish(duration, now()));
  }
};

TEST_F(RecorderTest, BeginLogsEachOpenPageOnceAndStartsTrackingInGreetedFrames) {
  // The greeting has to come before begin(): it makes frame 0 known to the bridge, and begin()
  // sends the tracking script to known frames. Clearing the runs afterwards leaves just what
  // begin() itself sends to be counted.
  bridge->receive(message("hello", tsNow()), BrowserFrame{0});
  host.runs.clear();
  recorder.begin(media(), now());
  ASSERT_EQ(types(), std::vector<std::string>{"page"});
  const BrowserActivityEvent page = recorder.events()[0];
  EXPECT_EQ(page.t, 0);
  EXPECT_EQ(page.url, "http://127.0.0.1/a");
  EXPECT_EQ(page.title, "A");
  EXPECT_EQ(page.tab, "vm1");
  EXPECT_EQ(recorder.eventCount.get(), 1u);
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].script, "window.__orvekRB && window.__orvekRB.setTracking(true)");

  // Tracking off tells the pages only; on again logs the page at that moment; while idle nothing changes.
  vs.advance(2.0);
  recorder.setTrackingEnabled(false);
  EXPECT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.setTracking(false)");
  recorder.setTrackingEnabled(true);
  ASSERT_EQ(types(), (std::vector<std::string>{"page", "page"}));
  EXPECT_EQ(recorder.events()[1].t, 2);
  // Reset also tells the page to stop tracking. The next call then arrives while idle and is
  // ignored, which is why isTrackingEnabled still reads true after a call with false.
  recorder.reset();
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.setTracking(false)");
  recorder.setTrackingEnabled(false);
  EXPECT_TRUE(recorder.isTrackingEnabled.get());
  EXPECT_FALSE(recorder.isRecording.get());
}

// Media time stands still during a pause. The pause starts at 3 s and lasts 5 s, so a click inside
// it gets t = 3 and the paused mark. The click 1 s after the resume comes 9 s after the start and
// gets 9 - 5 = 4, with paused left unset rather than false.
TEST_F(RecorderTest, PausedEventsKeepTheFrozenTimeAndAreMarked) {
  recorder.begin(media(), now());
  vs.advance(3.0);
  recorder.pause(now());
  EXPECT_TRUE(recorder.isPaused.get());
  vs.advance(5.0);
  bridge->receive(message("click", tsNow()), BrowserFrame{0});
  recorder.resume(now());
  EXPECT_FALSE(recorder.isPaused.get());
  vs.advance(1.0);
  bridge->receive(message("click", tsNow()), BrowserFrame{0});
  ASSERT_EQ(recorder.events().size(), 3u);
  EXPECT_EQ(recorder.events()[1].t, 3);
  EXPECT_EQ(recorder.events()[1].paused, true);
  EXPECT_EQ(recorder.events()[2].t, 4);
  EXPECT_EQ(recorder.events()[2].paused, std::nullopt);
}

TEST_F(RecorderTest, The8001stEventCutsTheLogTo4000) {
  host.url.reset();  // no page event
  recorder.begin(media(), now());
  // Even numbers are clicks and odd ones scrolls, 4000 of each. The log may hold 8000 entries
  // uncut; one more scroll triggers the cut, and dropping all 4001 scrolls leaves exactly the 4000
  // clicks, with times 0 to 7998.
  for (int i = 0; i < 8000; ++i) recorder.append(BrowserActivityEvent(i, i % 2 ? "scroll" : "click"));
  EXPECT_EQ(recorder.eventCount.get(), 8000u);
  recorder.append(BrowserActivityEvent(8000, "scroll"));
  EXPECT_EQ(recorder.eventCount.get(), 4000u);
  EXPECT_EQ(recorder.events().size(), 4000u);
  // The minor kind goes first, the newest entry included; the clicks stay.
  EXPECT_EQ(recorder.events().front().t, 0);
  EXPECT_EQ(recorder.events().back().t, 7998);
  // One named copy, so that begin and end below are sure to belong to the same vector.
  const std::vector<BrowserActivityEvent> kept = recorder.events();
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                          [](const BrowserActivityEvent& e) { return e.type == "click"; }),
            4000);
}

TEST_F(RecorderTest, TheCutKeepsWhatTheLogsOwnTrimKeeps) {
  host.url.reset();
  recorder.begin(media(), now());
  std::vector<BrowserActivityEvent> all;
  const char* kinds[] = {"scroll", "click", "hover", "navigate", "scroll", "edit", "focus"};
  // The bound is inclusive, giving 8001 entries, so the recorder cuts once, on the last append,
  // and its log can be compared with a single trim of the full list. 1715 of the entries are
  // scrolls; dropping those alone would still leave 6286, above the 4000 allowed.
  for (int i = 0; i <= 8000; ++i) {
    // Minor kinds thin out towards the end, so the cut needs both of its steps.
    BrowserActivityEvent e(i, i > 6000 ? "click" : kinds[i % 7]);
    all.push_back(e);
    recorder.append(e);
  }
  EXPECT_EQ(recorder.events(), BrowserActivityLog::trimEvents(all, 4000));
}

TEST_F(RecorderTest, FinishWritesTheSidecarOnceWithItsClockCorrection) {
  struct Case {
    double mediaDuration;
    std::optional<double> correction;
  };
  // Each round records 4 + 6 = 10 s. A media length of 11.2 s is 1.2 s longer and yields a
  // correction of 1.2, moving the click from 4 to 5.2. A difference of 0.004 s or of 3 s yields no
  // correction, and the click stays at 4.
  for (const Case& c : {Case{11.2, 1.2}, Case{10.004, std::nullopt}, Case{13.0, std::nullopt}}) {
    SCOPED_TRACE(c.mediaDuration);
    recorder.begin(media(), now());
    vs.advance(4.0);
    bridge->receive(message("click", tsNow()), BrowserFrame{0});
    vs.advance(6.0);
    std::optional<fs::path> sidecar = finish(c.mediaDuration);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(*sidecar, fs::path(dir.path()) / "rec-1.m4a.browser.json");
    std::optional<BrowserActivityLog> log = BrowserActivityLog::load(*sidecar);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->recording, "rec-1.m4a");
    // The media's own length is stored in every case, whether or not the times were corrected.
    EXPECT_EQ(log->duration, c.mediaDuration);
    ASSERT_EQ(log->clockCorrection.has_value(), c.correction.has_value());
    if (c.correction) {
      // The correction comes from subtracting floating point values such as 11.2 and 10, so it is
      // compared with a tolerance.
      EXPECT_NEAR(*log->clockCorrection, *c.correction, 1e-9);
    }
    ASSERT_EQ(log->events.size(), 2u);
    EXPECT_NEAR(log->events[1].t, 4 + c.correction.value_or(0), 1e-9);
    EXPECT_FALSE(recorder.isRecording.get());
    EXPECT_EQ(finish(c.mediaDuration), std::nullopt);  // already reset
  }
}

TEST_F(RecorderTest, FinishWithoutEventsOrRecordingWritesNothing) {
  // Nothing is being recorded yet, so there is no log to write. The second finish below covers the
  // other way to get nothing: a recording that ran but collected no events, because without a
  // bridge begin() has no page to log.
  EXPECT_EQ(finish(1.0), std::nullopt);
  bridge.reset();  // no pane open
  recorder.begin(media(), now());
  EXPECT_EQ(finish(1.0), std::nullopt);
  EXPECT_FALSE(fs::exists(BrowserActivityLog::fileURL(media())));
}

TEST_F(RecorderTest, FinishThatCannotWriteReportsNothing) {
  // The folder "missing" is not created, so the sidecar cannot be opened for writing. The log does
  // hold the page event, so the empty result comes from the failed write and not from an empty
  // log. The recording is still ended.
  recorder.begin(fs::path(dir.path()) / "missing" / "rec.m4a", now());
  EXPECT_EQ(finish(1.0), std::nullopt);
  EXPECT_FALSE(recorder.isRecording.get());
}

TEST_F(RecorderTest, UploadSkipsPageOnlyLogsAndNamesTheSidecarAfterTheStoredMedia) {
  struct Case {
    std::vector<std::string> kinds;
    std::string uploadedPath;
    std::optional<std::string> name;  // none: not uploaded
  };
  // A log of just page and navigate entries is not uploaded, while a title or a click is enough to
  // make it worth sending. The last two paths end in ".." or in nothing, which gives no file name
  // to build the sidecar's name from, so these are skipped too.
  const std::vector<Case> cases = {
      {{"page", "navigate"}, "uploads/x/rec-1.m4a", std::nullopt},
      {{"page", "title"}, "uploads/x/rec-1.m4a", "rec-1.m4a.browser.json"},
      {{"click"}, "rec-1.m4a", "rec-1.m4a.browser.json"},
      {{"click"}, "uploads/..", std::nullopt},
      {{"click"}, "uploads/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploadedPath);
    // Without the bridge begin() adds no page event, so the log holds exactly the kinds of the
    // case.
    bridge.reset();
    recorder.begin(media(), now());
    for (const std::string& kind : c.kinds) recorder.append(BrowserActivityEvent(0, kind));
    // The sidecar is written even for logs that will not be uploaded; the choice is made at upload
    // time. This must finish first, because the upload callback expects the file on disk. No media
    // length is given here.
    ASSERT_TRUE(finish(std::nullopt));
    std::vector<std::string> uploaded;
    // The parameters are taken by value so that the coroutine keeps its own copies in its frame.
    // The captured list is a local that outlives the task, since runTask completes it within this
    // round.
    auto upload = [&uploaded](std::string name, std::string type, fs::path file) -> QCoro::Task<std::string> {
      EXPECT_EQ(type, "application/json");
      EXPECT_TRUE(fs::exists(file));
      uploaded.push_back(name);
      co_return "stored/" + name;
    };
    std::optional<std::string> text =
        testsupport::runTask(vs, recorder.uploadBrowserActivityLog(media(), c.uploadedPath, upload));
    if (!c.name) {
      EXPECT_EQ(text, std::nullopt);
      EXPECT_TRUE(uploaded.empty());
      continue;
    }
    ASSERT_EQ(uploaded, std::vector<std::string>{*c.name});
    ASSERT_TRUE(text);
    // The text links to the name the upload returned, with its "stored/" prefix, not to the name
    // that was sent.
    EXPECT_TRUE(text->starts_with("Browser activity log, on the transcript's clock: [stored/" + *c.name + "]"));
  }
}

TEST(RecordingMessageText, JoinsPresentPartsWithBlankLines) {
  using Parts = std::vector<std::optional<std::string>>;
  // Absent and empty parts are both skipped, so no stray blank lines appear between "hi" and
  // "log". An empty message likewise leaves no blank lines in front of the first part.
  EXPECT_EQ(BrowserActivityRecorder::recordingMessageText("hi", Parts{std::nullopt, "", "log"}), "hi\n\nlog");
  EXPECT_EQ(BrowserActivityRecorder::recordingMessageText("", Parts{std::nullopt}), "");
  EXPECT_EQ(BrowserActivityRecorder::recordingMessageText("", Parts{"only"}), "only");
  EXPECT_EQ(BrowserActivityRecorder::recordingMessageText("a", Parts{"b", "c"}), "a\n\nb\n\nc");
}

// The bridge.

TEST_F(RecorderTest, HelloAnswersByTrackingStateAndSubFramesAreBounded) {
  // The answer to a greeting tells the page whether to track: false while idle, true while
  // recording with tracking on, false again once tracking is turned off. A message that cannot be
  // parsed has no answer at all, hence nullopt.
  EXPECT_EQ(bridge->receive(message("hello", tsNow()), BrowserFrame{0}), false);
  recorder.begin(media(), now());
  EXPECT_EQ(bridge->receive(message("hello", tsNow()), BrowserFrame{1, "http://127.0.0.1:2/f"}), true);
  recorder.setTrackingEnabled(false);
  EXPECT_EQ(bridge->receive(message("hello", tsNow()), BrowserFrame{2}), false);
  EXPECT_EQ(bridge->receive("not json", BrowserFrame{3}), std::nullopt);
  // Frames 0, 1 and 2 are already known, and ids 3 to 63 add 61 more, which fills the list to
  // exactly 64.
  for (int id = 3; id <= 63; ++id) bridge->receive(message("hello", tsNow()), BrowserFrame{id});
  ASSERT_EQ(bridge->frames().size(), 64u);
  bridge->receive(message("hello", tsNow()), BrowserFrame{64});  // the 65th frame
  ASSERT_EQ(bridge->frames().size(), 64u);
  // Making room for frame 64 removed frame 1, the oldest sub-frame. The main frame stays although
  // it greeted first.
  EXPECT_EQ(bridge->frames()[0].id, 0);
  EXPECT_EQ(bridge->frames()[1].id, 2);
  EXPECT_EQ(bridge->frames().back().id, 64);
  EXPECT_EQ(types(), std::vector<std::string>{"page"});  // greetings are never logged

  // A new document starts the list afresh and ends every edit.
  bridge->setPageEditable(true);
  bridge->receive(message("edit_start", tsNow()), BrowserFrame{5});
  // A greeting from frame 0 stands for a newly loaded document, so the old sub-frames, the editing
  // frame and the page edit mode all go with it.
  bridge->receive(message("hello", tsNow()), BrowserFrame{0});
  EXPECT_EQ(bridge->frames(), std::vector<BrowserFrame>{BrowserFrame{0}});
  EXPECT_FALSE(bridge->pageEditable());
  EXPECT_EQ(bridge->editingFrame(), std::nullopt);
}

TEST_F(RecorderTest, NavigationsAndTitlesFromTheWebView) {
  bridge->urlChanged("http://127.0.0.1/b");  // not recording: remembered, not logged
  EXPECT_EQ(bridge->lastLoggedURL(), "http://127.0.0.1/b");
  recorder.begin(media(), now());
  host.url = "http://127.0.0.1/c";
  // Of these three address reports two are logged: the repeat of the same address is dropped, and
  // the changed one counts as a new navigation.
  bridge->urlChanged(host.url);
  bridge->urlChanged(host.url);  // same address again
  host.url = "http://127.0.0.1/d";
  bridge->urlChanged(host.url);  // a redirect's next address
  bridge->titleChanged("");
  bridge->titleChanged(std::nullopt);
  bridge->titleChanged("T");
  bridge->titleChanged("T");
  EXPECT_EQ(types(), (std::vector<std::string>{"page", "navigate", "navigate", "title", "title"}));
}

TEST_F(RecorderTest, TrackedRuleAndStateOfPageMessages) {
  struct Case {
    const char* type;
    std::string extra;
    bool trackingOn;
    bool logged;
  };
  // The tracked field of a message outweighs the recorder's setting in both directions: true logs
  // an edit with tracking off, false keeps an edit_start out with tracking on. Without the field
  // the setting decides. A contextmenu message is not logged even with tracking on; it just marks
  // a frame.
  const std::vector<Case> cases = {
      {"click", "", false, false},
      {"click", "", true, true},
      {"edit", ",\"tracked\":true", false, true},
      {"edit", "", false, false},
      {"edit", "", true, true},
      {"edit_start", ",\"tracked\":false", true, false},
      {"contextmenu", "", true, false},
      {"scroll", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + c.extra);
    recorder.begin(media(), now());
    if (!c.trackingOn) recorder.setTrackingEnabled(false);
    // begin() has already logged the page, so the check is on growth from here and not on an
    // absolute count.
    const std::size_t before = recorder.events().size();
    bridge->receive(message(c.type, tsNow(), c.extra), BrowserFrame{3, "http://127.0.0.1:9/f"});
    ASSERT_EQ(recorder.events().size(), before + (c.logged ? 1 : 0));
    if (c.logged) {
      // The event carries both addresses: frame is that of the sub-frame that sent the message,
      // url that of the page around it.
      EXPECT_EQ(recorder.events().back().frame, "http://127.0.0.1:9/f");
      EXPECT_EQ(recorder.events().back().url, "http://127.0.0.1/a");
      EXPECT_EQ(recorder.events().back().tab, "vm1");
    }
    // The next round starts with tracking on again, even when this one turned it off. The second
    // case depends on that, as it expects its click to be logged without switching tracking on
    // itself.
    recorder.reset();
  }

  // Context frames and editing frames.
  bridge->receive(message("contextmenu", tsNow()), BrowserFrame{2});
  // The recorder is idle from here on, yet the bridge still follows which frame was last
  // right-clicked or edited. A contextmenu sent while editing does not replace the context frame,
  // so it stays 2.
  EXPECT_EQ(bridge->contextFrame()->id, 2);
  bridge->receive(message("contextmenu", tsNow(), ",\"editing\":true"), BrowserFrame{4});
  EXPECT_EQ(bridge->contextFrame()->id, 2);
  bridge->receive(message("edit_start", tsNow()), BrowserFrame{4});
  EXPECT_EQ(bridge->editingFrame()->id, 4);
  // An edit in page mode does not end the element edit in frame 4; the edit_cancel in element mode
  // below does.
  bridge->receive(message("edit", tsNow(), ",\"mode\":\"page\""), BrowserFrame{4});
  EXPECT_EQ(bridge->editingFrame()->id, 4);
  bridge->receive(message("edit_cancel", tsNow(), ",\"mode\":\"element\""), BrowserFrame{4});
  EXPECT_EQ(bridge->editingFrame(), std::nullopt);
  // Page edit mode follows the main frame only.
  bridge->receive(message("page_editable", tsNow(), ",\"text\":\"on\""), BrowserFrame{4});
  EXPECT_FALSE(bridge->pageEditable());
  bridge->receive(message("page_editable", tsNow(), ",\"text\":\"on\""), BrowserFrame{0});
  EXPECT_TRUE(bridge->pageEditable());
  // A page_editable message without the text "on" switches the mode off.
  bridge->receive(message("page_editable", tsNow()), BrowserFrame{0});
  EXPECT_FALSE(bridge->pageEditable());
}

TEST_F(RecorderTest, EditCommandsRunInTheirFrames) {
  bridge->receive(message("hello", tsNow()), BrowserFrame{0});
  // No frame is editing yet, so the command goes to the main frame. After an edit_start from frame
  // 7 the same call goes there instead.
  bridge->finishEditing(false);
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.finishEditing(false)");
  EXPECT_EQ(host.runs.back().frame, 0);
  bridge->receive(message("edit_start", tsNow()), BrowserFrame{7});
  bridge->finishEditing(true);
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.finishEditing(true)");
  EXPECT_EQ(host.runs.back().frame, 7);
  bridge->receive(message("contextmenu", tsNow()), BrowserFrame{3});
  bridge->editContextTarget();
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.editContextTarget()");
  EXPECT_EQ(host.runs.back().frame, 3);
  bridge->setPageEditable(true);
  EXPECT_TRUE(bridge->pageEditable());
  EXPECT_EQ(host.runs.back().script, "window.__orvekRB && window.__orvekRB.setPageEditable(true)");
  EXPECT_EQ(host.focused, 2);  // after editing the element and after making the page editable

  // Without a web view nothing runs.
  bridge->detach();
  const std::size_t runs = host.runs.size();
  // With no host attached the calls are dropped whole: no script runs, and the page edit flag
  // keeps its earlier value of true instead of taking the new one.
  bridge->setPageEditable(false);
  bridge->finishEditing(true);
  bridge->setTracking(true, true);
  EXPECT_EQ(host.runs.size(), runs);
  EXPECT_TRUE(bridge->pageEditable());
}

TEST_F(RecorderTest, WrapUpCollectsEveryFrameAndAHangingFrameCostsItsTimeLimit) {
  bridge->receive(message("hello", tsNow()), BrowserFrame{0});
  bridge->receive(message("hello", tsNow()), BrowserFrame{1, "http://127.0.0.1:2/one"});
  bridge->receive(message("hello", tsNow()), BrowserFrame{2, "http://127.0.0.1:3/two"});
  recorder.begin(media(), now());
  bridge->receive(message("edit_start", tsNow()), BrowserFrame{2});
  // The unreadable second entry is skipped without losing the click before it.
  host.answers[0] = {message("click", tsNow()), "garbage"};
  host.answers[2] = {message("input", tsNow())};  // frame 1 hangs
  const platform::ContinuousInstant started = vs.now();
  // The task starts working at the call and is held here while the clock moves. Frames are asked
  // one after another: frame 0 answers at once, frame 1 uses up its limit of 1 s, and frame 2 is
  // asked after that. So at 0.999 s its input is still absent, and at 1 s it is logged.
  QCoro::Task<void> wrap = recorder.wrapUpPages();
  vs.advance(platform::seconds(0.999));
  EXPECT_EQ(types(), (std::vector<std::string>{"page", "edit_start", "click"}));
  vs.advance(platform::seconds(0.001));
  testsupport::runTask(vs, std::move(wrap));
  EXPECT_EQ(vs.now() - started, platform::seconds(1));
  ASSERT_EQ(types(), (std::vector<std::string>{"page", "edit_start", "click", "input"}));
  EXPECT_EQ(recorder.events().back().frame, "http://127.0.0.1:3/two");
  // Frame 2 began an edit and sent no message ending it, so it is the wrap-up that clears the
  // editing frame.
  EXPECT_EQ(bridge->editingFrame(), std::nullopt);
  EXPECT_FALSE(bridge->pageEditable());
}

TEST_F(RecorderTest, ABridgeGoneDuringTheWrapUpIsSkipped) {
  ScriptedHost other;
  other.url = "http://127.0.0.1/other";
  auto second = std::make_unique<BrowserPageBridge>("vm2", recorder, vs);
  second->attach(&other);
  bridge->receive(message("hello", tsNow()), BrowserFrame{0});  // hangs
  second->receive(message("hello", tsNow()), BrowserFrame{0});
  other.answers[0] = {message("click", tsNow())};
  recorder.begin(media(), now());
  // The first bridge is asked first and hangs, so the wrap-up is suspended when both bridges are
  // destroyed. When the time limit passes it must go on without touching either one. The second
  // bridge's ready click is not logged, which shows that it had not been asked before it went
  // away.
  QCoro::Task<void> wrap = recorder.wrapUpPages();
  bridge.reset();
  second.reset();
  vs.advance(1.0);
  testsupport::runTask(vs, std::move(wrap));
  EXPECT_EQ(recorder.bridgeCount(), 0u);
  EXPECT_EQ(types(), (std::vector<std::string>{"page", "page"}));
}

}  // namespace

namespace {

TEST(RecordableMenu, CommandsForEveryState) {
  using C = orvek::BrowserPageBridge::MenuCommand;
  struct Case {
    bool r, e, p;
    std::vector<C> commands;
  };
  // The eight rows cover every combination of the three flags. The expected lists are compared in
  // order, so they fix the order of the menu as well as its contents.
  const std::vector<Case> cases = {
      {true, false, false, {C::editText, C::makePageEditable}},
      {true, false, true, {C::stopEditingPage}},
      {true, true, false, {C::doneEditing, C::cancelEditing, C::makePageEditable}},
      {false, true, false, {C::doneEditing, C::cancelEditing, C::makePageEditable}},
      {true, true, true, {C::doneEditing, C::cancelEditing, C::stopEditingPage}},
      {false, true, true, {C::doneEditing, C::cancelEditing, C::stopEditingPage}},
      {false, false, false, {}},
      {false, false, true, {C::stopEditingPage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << c.e << c.p);
    EXPECT_EQ(orvek::BrowserPageBridge::menuCommands(c.r, c.e, c.p), c.commands);
  }
  // The identifiers are compared as literal strings, so renaming one in the bridge has to be
  // matched here.
  const std::vector<std::pair<C, std::string>> ids = {
      {C::doneEditing, "recordable-browser-done-editing"},
      {C::cancelEditing, "recordable-browser-cancel-editing"},
      {C::editText, "recordable-browser-edit-text"},
      {C::makePageEditable, "recordable-browser-make-page-editable"},
      {C::stopEditingPage, "recordable-browser-stop-editing-page"},
  };
  for (const auto& [command, id] : ids) EXPECT_EQ(orvek::BrowserPageBridge::menuIdentifier(command), id);
}

}  // namespace
