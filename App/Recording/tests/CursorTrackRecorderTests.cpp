// The pointer track of a screen recording on the virtual clock: sampling, presses read from the buttons, pauses,
// the file beside the media, and the recorder's use of it.

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <memory>
#include <vector>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/CursorTrackRecorder.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "PrivateXServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

// A pointer source whose answers the test writes. The source itself is moved into the recorder, so
// its state, read count and handler sit behind shared pointers that the test copies first. With
// events false the recorder has to find presses by comparing button states; with true it is told
// of them through the handler.
struct ScriptedPointer final : public PointerSource {
  explicit ScriptedPointer(std::shared_ptr<PointerState> state, bool events = false)
      : state(std::move(state)), events(events) {}
  std::optional<PointerState> read() override {
    ++*reads;
    return *state;
  }
  bool reportsEvents() const override { return events; }
  void setEventHandler(std::function<void(const PointerEvent&)> handler) override {
    *this->handler = std::move(handler);
  }
  std::shared_ptr<PointerState> state;
  bool events;
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  // An empty function until the recorder sets one. Tests call it as the source would, and check
  // that it is empty before the start and after the stop.
  std::shared_ptr<std::function<void(const PointerEvent&)>> handler =
      std::make_shared<std::function<void(const PointerEvent&)>>();
};

// Screen, recorded area and video have the same size and origin, so a pointer at (200, 150) is
// also at (200, 150) in the track.
CaptureGeometry fullScreen() {
  return CaptureGeometry({0, 0, 1280, 800}, {0, 0, 1280, 800}, {1280, 800});
}

class CursorFixture : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::shared_ptr<PointerState> pointer = std::make_shared<PointerState>(PointerState{{100, 100}, 0});

  // Describes a recording without making its media file. The name decides where the track is
  // written, so a name inside a folder that does not exist makes the write fail.
  ComposerRecording recordingIn(const char* name) {
    ComposerRecording r;
    r.file = std::filesystem::path(dir.path()) / name;
    r.info.mode = ComposerRecordingMode::screen;
    r.info.startedAt = vs.nowWall();
    return r;
  }
};

TEST_F(CursorFixture, SamplesFifteenTimesASecondAndReadsClicksFromTheButtons) {
  auto source = std::make_unique<ScriptedPointer>(pointer);
  auto reads = source->reads;
  CursorTrackRecorder cursor(std::move(source), fullScreen(), vs.nowWall(), vs);
  cursor.start();
  cursor.start();  // one timer
  // Samples fall at 0, 1/15, 2/15 and so on up to 15/15 s, which makes 16. The extra 0.01 s keeps
  // the last one clear of rounding, and a second timer from the repeated start would show as a
  // higher count.
  vs.advance(1.01);
  EXPECT_EQ(*reads, 16);  // one at once, then fifteen a second
  pointer->point = {200, 150};
  pointer->buttons = 1u << 1;  // left down
  // At fifteen samples a second, 0.2 s holds about three, so both the press and the release are
  // seen. Without reported events a press that fits between two samples would be missed.
  vs.advance(0.2);
  pointer->buttons = 0;
  vs.advance(0.2);
  // Paused: what happens meanwhile is not in the track.
  cursor.builder().pause(vs.nowWall());
  pointer->point = {900, 700};
  vs.advance(2.0);
  cursor.builder().resume(vs.nowWall());
  // Reads the pointer at once after the resume, so the move to (900, 700) made during the pause
  // enters the track here, as its last position.
  cursor.sample();
  cursor.stop();
  const int afterStop = *reads;
  vs.advance(1.0);
  EXPECT_EQ(*reads, afterStop);

  const auto made = recordingIn("rec-20260101-000000.mp4");
  // Track time leaves the pause out: 1.01 + 0.2 + 0.2 = 1.41 s, which fits under the 1.45 s passed
  // here. Had the 2 s pause counted, the last position would stand at 3.41 s and fail the bound
  // below.
  const auto file = testsupport::runTask(vs, cursor.finish(made, 1.45, vs.nowWall()));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, std::filesystem::path(dir.path()) / "rec-20260101-000000.mp4.cursor.json");
  const auto track = CursorTrack::load(*file);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->recording, "rec-20260101-000000.mp4");
  EXPECT_EQ(track->video, (CursorTrack::Size{1280, 800}));
  ASSERT_EQ(track->events.size(), 1u);
  EXPECT_EQ(track->events[0].type, "click");
  EXPECT_EQ(track->events[0].x, 200);
  ASSERT_FALSE(track->positions.empty());
  for (const auto& position : track->positions) EXPECT_LE(position.t, 1.45 + 0.01);
  EXPECT_EQ(track->positions.back().x, 900);  // the resume's own sample
}

TEST_F(CursorFixture, NothingRecordedOrCancelledLeavesNoFile) {
  // A recorder without a source can still be started and finished; it just has nothing to write.
  CursorTrackRecorder idle(nullptr, fullScreen(), vs.nowWall(), vs);
  idle.start();
  vs.advance(1.0);
  EXPECT_FALSE(testsupport::runTask(vs, idle.finish(recordingIn("a.mp4"), std::nullopt, vs.nowWall())));
  CursorTrackRecorder cancelled(std::make_unique<ScriptedPointer>(pointer), fullScreen(), vs.nowWall(), vs);
  cancelled.start();
  vs.advance(1.0);
  cancelled.cancel();
  EXPECT_FALSE(testsupport::runTask(vs, cancelled.finish(recordingIn("b.mp4"), std::nullopt, vs.nowWall())));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A track that cannot be written (its folder is gone) is reported, without the path, and gives no file.
  platform::SerialExecutor logQueue("cursor-log-test");
  auto remote = RemoteLog::create(logQueue);
  CursorTrackRecorder unwritable(std::make_unique<ScriptedPointer>(pointer), fullScreen(), vs.nowWall(), vs);
  // A plain pointer that does not own the log. remote is declared before the recorder, so it is
  // destroyed after it.
  unwritable.remoteLog = remote.get();
  unwritable.start();
  vs.advance(0.5);
  auto gone = recordingIn("gone/c.mp4");
  EXPECT_FALSE(testsupport::runTask(vs, unwritable.finish(gone, std::nullopt, vs.nowWall())));
  const auto entries = testsupport::runTask(vs, remote->bufferedEntries());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  EXPECT_EQ(entries[0].msg, "[Recorder] couldn't save the recording's cursor track");
  ASSERT_TRUE(entries[0].attrs);
  ASSERT_EQ(entries[0].attrs->count("error"), 1u);
  EXPECT_FALSE(entries[0].attrs->at("error").empty());
  EXPECT_EQ(entries[0].attrs->at("error").find(dir.path()), std::string::npos);
}

// Serves as both the voice and the screen source of a recorder. The file has its content from the
// start on, so stop() has nothing left to do.
class FileCapture final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "movie";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
};

TEST(X11CaptureGeometry, ThePointerLandsInTheRecordedAreaOrTheWholeScreen) {
  struct Case {
    const char* name;
    std::optional<ScreenArea> area;
    RecordingPoint pointer;
    std::optional<RecordingPoint> expected;
  };
  // In the scaled case an area 3840 wide becomes a video 1920 wide, a factor of one half. The
  // pointer at (1664, 216) lies (384, 216) from the area's corner (1280, 0), which gives (192,
  // 108) in the video.
  const std::vector<Case> cases = {
      {"whole screen", std::nullopt, {300, 200}, RecordingPoint{300, 200}},
      {"a window's area", ScreenArea{700, 400, 360, 280}, {710, 420}, RecordingPoint{10, 20}},
      {"outside the area", ScreenArea{700, 400, 360, 280}, {300, 200}, std::nullopt},
      {"a display wider than 1920 is scaled", ScreenArea{1280, 0, 3840, 2160}, {1280 + 384, 216},
       RecordingPoint{192, 108}},
  };
  for (const Case& c : cases) {
    const auto geometry = x11CaptureGeometry({1280, 800}, c.area);
    ASSERT_TRUE(geometry) << c.name;
    const auto point = geometry->videoPoint(c.pointer);
    ASSERT_EQ(point.has_value(), c.expected.has_value()) << c.name;
    if (point) {
      EXPECT_NEAR(point->x, c.expected->x, 0.01) << c.name;
      EXPECT_NEAR(point->y, c.expected->y, 0.01) << c.name;
    }
  }
  // An area this small gives no geometry at all, so the result has to be checked before use.
  EXPECT_FALSE(x11CaptureGeometry({1280, 800}, ScreenArea{0, 0, 2, 1}));
}

TEST_F(CursorFixture, AScreenRecordingKeepsItsTrackBesideTheMediaAndADiscardLeavesNone) {
  const auto folder = std::filesystem::path(dir.path()) / "Recordings";
  // The fourth argument is the factory for screen sources; with it, screen mode can start.
  ComposerRecorder recorder(folder, [] { return std::make_unique<FileCapture>(); }, vs,
                            [] { return std::make_unique<FileCapture>(); });
  // Called for a recording with its start time and area. The area is ignored here because the
  // geometry is fixed to the whole screen, and the scripted pointer is shared with the fixture.
  recorder.cursorTracker = [this](platform::Instant startedAt, std::optional<ScreenArea>) {
    return std::make_unique<CursorTrackRecorder>(std::make_unique<ScriptedPointer>(pointer), fullScreen(), startedAt,
                                                 vs);
  };
  int owner = 0;
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(2.0);
  testsupport::runTask(vs, recorder.stopRecording());
  // Taken before the discard, because the path is still needed to check that the track went with
  // the media.
  const auto media = recorder.recording.peek()->file;
  EXPECT_TRUE(std::filesystem::exists(cursorTrackURL(media)));
  testsupport::runTask(vs, recorder.discardCurrent());
  EXPECT_FALSE(std::filesystem::exists(cursorTrackURL(media)));

  // A voice recording has no track; a discarded screen recording writes none.
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(1.0);
  const auto second = recorder.recording.peek()->file;
  // Discarded while it still records, with no stop in between, so the track exists only in memory
  // and must not be written on the way out.
  testsupport::runTask(vs, recorder.discardCurrent());
  EXPECT_FALSE(std::filesystem::exists(cursorTrackURL(second)));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace

namespace {

TEST(ClickCounter, PressesOfOneButtonCloseInTimeAndPlaceCountOn) {
  struct Step {
    int button;
    std::uint32_t time;
    RecordingPoint point;
    int count;
  };
  const std::vector<Step> steps{
      {0, 1000, {10, 10}, 1},
      {0, 1400, {12, 9}, 2},        // a double click
      {0, 1800, {12, 9}, 3},        // a triple click
      {0, 2400, {12, 9}, 1},        // too late
      {1, 2500, {12, 9}, 1},        // another button
      {0, 2600, {12, 9}, 1},
      {0, 2700, {30, 9}, 1},        // too far
      {0, 0xFFFFFF00u, {0, 0}, 1},
      {0, 0x00000050u, {0, 0}, 2},  // across the server clock's wrap
  };
  // One counter runs through the whole table, so a step's count depends on the steps before it and
  // their order matters. Gaps of 400 count on and 600 does not; a move from (10, 10) to (12, 9)
  // counts on and one of 18 to the side does not. Button 0 at 2600 starts again at 1 because
  // button 1 came between. Across the wrap the unsigned difference is 0x50 - 0xFFFFFF00 = 0x150,
  // or 336.
  ClickCounter counter;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.time);
    EXPECT_EQ(counter.press(step.button, step.time, step.point), step.count);
  }
}

TEST_F(CursorFixture, EventsOfTheSourceBecomeClicksAndScrollsAndASampleEndsALostPress) {
  auto source = std::make_unique<ScriptedPointer>(pointer, true);
  auto handler = source->handler;
  CursorTrackRecorder cursor(std::move(source), fullScreen(), vs.nowWall(), vs);
  // Splits the screen at x = 300: the click at 200 gets a name, while the drag that begins at 400
  // gets none.
  cursor.appAt = [](RecordingPoint at) -> std::optional<std::string> {
    if (at.x < 300) return "Editor";
    return std::nullopt;
  };
  EXPECT_FALSE(*handler);
  cursor.start();
  ASSERT_TRUE(*handler);
  vs.advance(0.2);
  // Event button 0 corresponds to bit 1 of the state, and button 1 to bit 2. The state has to
  // agree with the reported press, since a sample that finds the button up ends the press as a
  // lost one.
  pointer->buttons = 1u << 1;
  (*handler)(PointerEvent{PointerEvent::Kind::press, 0, 1, 0, 0, {200, 150}});
  vs.advance(0.05);  // shorter than a sample: still a click
  pointer->buttons = 0;
  (*handler)(PointerEvent{PointerEvent::Kind::release, 0, 1, 0, 0, {200, 150}});
  vs.advance(0.2);
  (*handler)(PointerEvent{PointerEvent::Kind::scroll, 0, 1, 0, -10, {300, 300}});
  // Held buttons alone press nothing when the source reports its events.
  pointer->buttons = 1u << 2;
  // Several samples see the right button down here, yet no event was reported, so the track must
  // gain nothing. The count of three events below depends on it.
  vs.advance(0.2);
  pointer->buttons = 0;
  // A right press whose release nobody reported ends at the next sample, where the pointer is then.
  (*handler)(PointerEvent{PointerEvent::Kind::press, 1, 1, 0, 0, {400, 400}});
  pointer->buttons = 1u << 2;
  vs.advance(0.2);
  pointer->point = {420, 400};
  pointer->buttons = 0;
  // Longer than the 1/15 s between samples, so at least one sample finds the right button up, with
  // the pointer at 420. That sample closes the press.
  vs.advance(0.1);
  cursor.stop();
  EXPECT_FALSE(*handler);  // no events after the stop

  const auto file = testsupport::runTask(vs, cursor.finish(recordingIn("rec-20260101-000001.mp4"), std::nullopt,
                                                           vs.nowWall()));
  ASSERT_TRUE(file);
  const auto track = CursorTrack::load(*file);
  ASSERT_TRUE(track);
  ASSERT_EQ(track->events.size(), 3u);
  EXPECT_EQ(track->events[0].type, "click");
  EXPECT_EQ(track->events[0].button, "left");
  EXPECT_EQ(track->events[0].x, 200);
  EXPECT_EQ(track->events[1].type, "scroll");
  EXPECT_EQ(track->events[1].dy, -10);
  EXPECT_EQ(track->events[2].button, "right");
  EXPECT_EQ(track->events[2].type, "drag");  // pressed at 400, let go at 420
  EXPECT_EQ(track->events[2].toX, 420);
  // The app under the click; none where no window of an app was.
  EXPECT_EQ(track->events[0].app, "Editor");
  EXPECT_FALSE(track->events[2].app);
}

TEST_F(CursorFixture, ALookupStillRunningWhenTheRecorderIsCancelledOrGoneChangesNothing) {
  // A lookup that has begun on its thread and answers once the test lets it.
  struct Gate {
    std::promise<void> entered, open;
    // Must stay below open, whose future it takes while the Gate is being built. entered can be
    // set once, so a gate serves a single lookup.
    std::shared_future<void> opened = open.get_future().share();
  };
  // The lookup holds the gate through its own shared pointer, so it can go on waiting on it after
  // the recorder that asked has been destroyed.
  auto slowApps = [](std::shared_ptr<Gate> gate) {
    return [gate](RecordingPoint) -> std::optional<std::string> {
      gate->entered.set_value();
      gate->opened.wait();
      return "Late";
    };
  };
  auto click = [](CursorTrackRecorder& cursor) {
    cursor.handle(PointerEvent{PointerEvent::Kind::press, 0, 1, 0, 0, {200, 150}});
    cursor.handle(PointerEvent{PointerEvent::Kind::release, 0, 1, 0, 0, {200, 150}});
  };
  auto first = std::make_shared<Gate>();
  CursorTrackRecorder cancelled(std::make_unique<ScriptedPointer>(pointer, true), fullScreen(), vs.nowWall(), vs);
  cancelled.appAt = slowApps(first);
  cancelled.start();
  click(cancelled);
  vs.pump();
  // The lookup runs on a real thread that the virtual clock does not drive, so this waits in real
  // time. Going on before the lookup has begun would test a cancel with nothing running.
  ASSERT_EQ(first->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  cancelled.cancel();
  first->open.set_value();
  EXPECT_FALSE(testsupport::runTask(vs, cancelled.finish(recordingIn("d.mp4"), std::nullopt, vs.nowWall())));

  auto second = std::make_shared<Gate>();
  {
    // Leaves its scope with neither stop nor cancel while the lookup is still blocked. The gate
    // opens only after the block, so a destructor that waited for the lookup would hang the test.
    CursorTrackRecorder gone(std::make_unique<ScriptedPointer>(pointer, true), fullScreen(), vs.nowWall(), vs);
    gone.appAt = slowApps(second);
    gone.start();
    click(gone);
    vs.pump();
    ASSERT_EQ(second->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  second->open.set_value();  // it answers after its recorder went
  // Gives work queued on the scheduler its turn, so an answer that comes back that way meets a
  // recorder that no longer exists.
  vs.runUntilIdle();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Windows of a private X server without a window manager, named by their class: the topmost shown one under the
// point, passing over hidden windows and an overlay of the whole screen.
TEST(X11AppUnderPoint, NamesTheClassOfTheTopmostShownWindowUnderThePoint) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb missing";
  xcb_connection_t* c = x.connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Creates a window on top of those made before it, so the order of the calls below is the
  // stacking order. An empty class leaves WM_CLASS unset, and map false leaves the window hidden.
  auto window = [&](std::int16_t wx, std::int16_t wy, std::uint16_t w, std::uint16_t h, const std::string& wmClass,
                    bool map, bool overrideRedirect = false) {
    const xcb_window_t id = xcb_generate_id(c);
    const std::uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, wx, wy, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    if (!wmClass.empty()) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    }
    if (map) xcb_map_window(c, id);
  };
  using std::string_literals::operator""s;
  // WM_CLASS holds two strings, the instance and the class, each ended by a NUL. The s suffix
  // keeps the embedded NULs, where a conversion from a plain literal would stop at the first one.
  // The second string is the name expected back.
  window(0, 0, 800, 600, "editor\0Editor\0"s, true);
  window(100, 100, 400, 300, "term\0Terminal\0"s, true);
  window(600, 400, 300, 300, "hidden\0Hidden\0"s, false);    // not shown
  window(900, 0, 300, 300, ""s, true);                        // no class
  window(0, 0, 1280, 800, "shade\0Overlay\0"s, true, true);  // covers the whole screen
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all of it is done

  const auto appAt = x11AppUnderPoint(x.display());
  struct Case {
    RecordingPoint point;
    std::optional<std::string> app;
  };
  // (150, 150) lies in both Editor and Terminal, and Terminal is higher. (700, 500) also lies in
  // the hidden window, which is passed over for Editor. (950, 50) hits the window without a class,
  // and (1000, 700) has nothing but the overlay above the root, so neither gives a name.
  const std::vector<Case> cases{
      {{150, 150}, "Terminal"s}, {{700, 500}, "Editor"s}, {{950, 50}, std::nullopt}, {{1000, 700}, std::nullopt},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.point.x);
    EXPECT_EQ(appAt(c2.point), c2.app);
  }
}

// The X server's own input: XTEST moves and clicks as a device would, and the source hears them through XInput2.
TEST(X11PointerSource, HearsPressesReleasesAndWheelTurnsOfTheWholeServer) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb missing";
  auto source = x11PointerSource(x.display());
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->reportsEvents());
  std::vector<PointerEvent> heard;
  source->setEventHandler([&](const PointerEvent& event) { heard.push_back(event); });

  xcb_connection_t* c = x.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Queues one XTEST request. The position matters for motion; the button requests leave it at 0
  // and act where the pointer already is.
  auto fake = [&](std::uint8_t type, std::uint8_t detail, std::int16_t px = 0, std::int16_t py = 0) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, px, py, XCB_NONE);
  };
  using Kind = PointerEvent::Kind;
  struct Expected {
    Kind kind;
    int button;
    double dx, dy;
  };
  // Raw events carry no position: each step is heard before the pointer moves on, so it is where they happened.
  struct Step {
    std::int16_t x, y;
    std::vector<std::uint8_t> buttons;  // each pressed and let go
    std::vector<Expected> heard;
  };
  // X numbers the buttons from 1: 1, 3 and 8 are heard as 0, 1 and 3. Buttons 4 and 7 are wheel
  // turns, heard as one scroll of 10 without a separate release. The first step therefore sends
  // six button requests but expects four events.
  const std::vector<Step> steps{
      {300, 200, {1, 4, 7}, {{Kind::press, 0, 0, 0}, {Kind::release, 0, 0, 0}, {Kind::scroll, 0, 0, -10},
                             {Kind::scroll, 0, 10, 0}}},  // left, a wheel notch up, one right
      {640, 400, {3, 8}, {{Kind::press, 1, 0, 0}, {Kind::release, 1, 0, 0}, {Kind::press, 3, 0, 0},
                          {Kind::release, 3, 0, 0}}},  // right, back
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.x);
    heard.clear();
    fake(XCB_MOTION_NOTIFY, 0, step.x, step.y);
    for (const auto button : step.buttons) {
      fake(XCB_BUTTON_PRESS, button);
      fake(XCB_BUTTON_RELEASE, button);
    }
    // xcb keeps requests in a buffer; without the flush the server might not get them and the wait
    // below would run out.
    xcb_flush(c);
    // Waits for at least the expected number, so the exact comparison that follows can still catch
    // surplus events that have arrived.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.size() >= step.heard.size(); }, 15'000));
    ASSERT_EQ(heard.size(), step.heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(heard[i].kind, step.heard[i].kind);
      EXPECT_EQ(heard[i].button, step.heard[i].button);
      EXPECT_EQ(heard[i].dx, step.heard[i].dx);
      EXPECT_EQ(heard[i].dy, step.heard[i].dy);
      EXPECT_EQ(heard[i].point.x, step.x);
      EXPECT_EQ(heard[i].point.y, step.y);
    }
  }
  // The handler refers to heard, which is declared after source and so destroyed before it.
  // Clearing it here keeps a late event from reaching a dead vector.
  source->setEventHandler({});
}

}  // namespace
