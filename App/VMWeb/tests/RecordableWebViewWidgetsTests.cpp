// The recordable web view on a real page from a loopback server: a main frame with a same-origin and a cross-origin
// sub-frame, clicked and edited in each, wrapped up and written as the recording's browser log.

#include <gtest/gtest.h>

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "App/VMWeb/RecordableWebView.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// The longest that one wait keeps the event loop turning: a minute, as each step goes through a
// real browser engine.
constexpr int kPageLimitMs = 60'000;

// A frame's own page script: on a word from the top frame it clicks its button or edits its field, as a user would.
const char* kFrameActions = R"(<script>
window.addEventListener('message', function (e) {
  if (e.data === 'click-now') document.getElementById('btn').click();
  if (e.data === 'edit-now') { var f = document.getElementById('field'); f.value = 'typed here';
    f.dispatchEvent(new Event('change', {bubbles: true})); }
  if (e.data === 'secret-now') { var p = document.getElementById('pw'); p.value = 'hunter2';
    p.dispatchEvent(new Event('change', {bubbles: true})); }
});
</script>)";

// The same ids occur in every frame, which works because each frame is a document of its own. The
// name serves as title and button label, so clicks in different frames can be told apart.
std::string framePage(const std::string& name) {
  return "<title>" + name + "</title><button id=btn>" + name + "</button><input id=field>"
         "<input id=pw type=password>" + kFrameActions;
}

// Turns the end of a coroutine into a flag that a plain test can wait for while it pumps. The task
// is taken by value so that it lives in this coroutine's frame until it ends; `done` must outlive
// it.
QCoro::Task<void> settle(QCoro::Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

// runJavaScript() answers later, through the event loop, so the loop is pumped until the callback
// has stored the result. To the caller it looks like an ordinary call.
QVariant runInPage(QWebEnginePage* page, const QString& script) {
  QVariant out;
  bool done = false;
  page->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  testsupport::pumpUntil([&] { return done; }, kPageLimitMs);
  return out;
}

// Two servers on different ports give two origins. The recorder is shared by the bridge and the
// checks, and the temporary folder takes the files that a recording writes.
struct RecordableWebViewTest : ::testing::Test {
  testsupport::TempDir dir;
  testsupport::LoopbackHttpServer site;
  testsupport::LoopbackHttpServer other;  // another origin
  BrowserActivityRecorder recorder{platform::mainExecutor()};

  void SetUp() override {
    // Comes before any test makes a view, because the engine reads its flags when its first
    // profile is made.
    prepareWebEngine();
    // The port is known only once the server runs, so the cross-origin frame's address is put into
    // the main page here.
    const std::string otherFrame = "http://127.0.0.1:" + std::to_string(other.port()) + "/other";
    site.route("GET", "/", testsupport::HttpReply::text(
                               200,
                               "<title>Main</title><p id=para>hello</p>" + framePage("Main") +
                                   "<iframe id=same src=\"/same\"></iframe><iframe id=cross src=\"" + otherFrame +
                                   "\"></iframe>",
                               "text/html"));
    site.route("GET", "/same", testsupport::HttpReply::text(200, framePage("Same"), "text/html"));
    other.route("GET", "/other", testsupport::HttpReply::text(200, framePage("Other"), "text/html"));
  }
  std::string mainURL() const { return "http://localhost:" + std::to_string(site.port()) + "/"; }
};

// Records one session from first load to written log: act in all three frames, edit an element
// through the menu, try a forged message, wrap up, then check the file.
TEST_F(RecordableWebViewTest, ClicksAndEditsInEveryFrameReachTheSidecar) {
  ASSERT_GT(RecordableWebView::pageScriptSource().size(), 1000) << "the page script and the channel library";
  QWidget window;
  window.resize(800, 600);
  const std::filesystem::path media = std::filesystem::path(dir.path()) / "rec-1.m4a";
  // Recording starts before the page loads, so the load itself is logged as the one navigate event
  // expected below.
  recorder.begin(media, platform::WallClock::now());
  // The view takes over the bridge and the window takes over the view; the test keeps only a
  // reference that lasts as long as the window does.
  auto* view = new RecordableWebView(std::make_unique<BrowserPageBridge>("vm1", recorder, platform::Scheduler::shared()),
                                     nullptr, &window);
  view->resize(800, 600);
  window.show();
  BrowserPageBridge& bridge = *view->bridge();
  view->load(QUrl(QString::fromStdString(mainURL())));
  // Three frames are the main page, "/same" and "/other". Acting before all have greeted could
  // lose events, since a frame's script might not be listening yet.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.frames().size() == 3; }, kPageLimitMs))
      << "frames greeted: " << bridge.frames().size();
  QWebEnginePage* page = view->page();

  // The page's own scripts act in each frame: clicks, a field edit, a password typed.
  runInPage(page, "document.getElementById('btn').click();"
                  "var f = document.getElementById('field'); f.value = 'main text';"
                  "f.dispatchEvent(new Event('change', {bubbles: true}));"
                  "var p = document.getElementById('pw'); p.value = 'hunter2';"
                  "p.dispatchEvent(new Event('change', {bubbles: true}));");
  // The top page may not reach into the cross-origin document, so both sub-frames are asked by
  // message and do the work in their own script.
  runInPage(page, "for (const id of ['same', 'cross']) { const w = document.getElementById(id).contentWindow;"
                  "w.postMessage('click-now', '*'); w.postMessage('edit-now', '*'); w.postMessage('secret-now', '*'); }");
  // An element edit through the context-menu commands.
  runInPage(page, "document.getElementById('para').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true}))");
  // The menu commands act on the frame that was last right-clicked, so the bridge must have heard
  // of the click before the menu is built.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.contextFrame().has_value(); }, kPageLimitMs));
  std::unique_ptr<QMenu> menu(view->buildContextMenu());
  ASSERT_NE(menu->findChild<QAction*>("recordable-browser-edit-text"), nullptr);
  bridge.run(BrowserPageBridge::MenuCommand::editText);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.editingFrame().has_value(); }, kPageLimitMs));
  // The text has to change between the editing frame being set and doneEditing, so that the edit
  // holds "hello" before and "changed" after.
  runInPage(page, "document.getElementById('para').innerText = 'changed'");
  bridge.run(BrowserPageBridge::MenuCommand::doneEditing);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !bridge.editingFrame().has_value(); }, kPageLimitMs));

  // A main-world script has no channel, and cannot pose as a sub-frame.
  EXPECT_EQ(runInPage(page, "typeof qt === 'undefined' || !qt.webChannelTransport").toBool(), true);
  // Copies the form of a relayed sub-frame message but is sent by the top page itself. The log is
  // checked later for having no "forged" event.
  runInPage(page, "window.postMessage({__orvekRB: 'post', body: JSON.stringify({type: 'forged', ts: Date.now()})},"
                  "'*')");

  // A frame of nullopt means the main frame; sub-frames are named by their address. The events are
  // held in a local so that both iterators come from one vector.
  const auto count = [&](const std::string& type, const std::optional<std::string>& frame) {
    const std::vector<BrowserActivityEvent> events = recorder.events();
    return std::count_if(events.begin(), events.end(),
                         [&](const BrowserActivityEvent& e) { return e.type == type && e.frame == frame; });
  };
  const std::string same = "http://localhost:" + std::to_string(site.port()) + "/same";
  const std::string cross = "http://127.0.0.1:" + std::to_string(other.port()) + "/other";
  // Events arrive from the frames at their own pace. Each sub-frame is told to click before it is
  // told to edit, so waiting for the inputs covers the clicks too.
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return count("input", same) == 1 && count("input", cross) == 1 && count("edit", std::nullopt) == 1; },
      kPageLimitMs));

  bool wrapped = false;
  // The returned task is kept in a variable until the flag is set, and finishing starts only after
  // that.
  auto wrap = settle(recorder.wrapUpPages(), &wrapped);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return wrapped; }, kPageLimitMs));
  bool finished = false;
  std::optional<std::filesystem::path> sidecar;
  // The captures live in the lambda object and not in the coroutine's frame, so the lambda is a
  // named variable that outlasts the task. Calling a temporary lambda would leave them dangling
  // after the first suspension.
  auto finishing = [&]() -> QCoro::Task<void> {
    sidecar = co_await recorder.finish(30.0, platform::WallClock::now());
    finished = true;
  };
  auto finishTask = finishing();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return finished; }, kPageLimitMs));
  ASSERT_TRUE(sidecar);
  // From here on the checks read the file back, so they cover what was written and not just what
  // the recorder held in memory.
  std::optional<BrowserActivityLog> log = BrowserActivityLog::load(*sidecar);
  ASSERT_TRUE(log);

  const auto logged = [&](const std::string& type, const std::optional<std::string>& frame) {
    return std::count_if(log->events.begin(), log->events.end(),
                         [&](const BrowserActivityEvent& e) { return e.type == type && e.frame == frame; });
  };
  for (const std::optional<std::string>& frame : {std::optional<std::string>(), std::optional(same), std::optional(cross)}) {
    SCOPED_TRACE(frame.value_or("main"));
    EXPECT_EQ(logged("click", frame), 1);
    // Two fields changed in each frame, the plain one and the password, yet only one input event
    // is expected.
    EXPECT_EQ(logged("input", frame), 1) << "the password field is never reported";
  }
  EXPECT_EQ(logged("forged", std::nullopt), 0);
  // The two sub-frames loaded pages as well, but they add no navigate event to the main frame.
  EXPECT_EQ(logged("navigate", std::nullopt), 1);
  const auto edit = std::find_if(log->events.begin(), log->events.end(),
                                 [](const BrowserActivityEvent& e) { return e.type == "edit"; });
  ASSERT_NE(edit, log->events.end());
  EXPECT_EQ(edit->before, "hello");
  EXPECT_EQ(edit->after, "changed");
  for (const BrowserActivityEvent& e : log->events) {
    // Events from sub-frames also carry the main page's address as their url; the sub-frame's own
    // address is in `frame`.
    EXPECT_EQ(e.url, mainURL());
    EXPECT_EQ(e.tab, "vm1");
    EXPECT_EQ(e.text.value_or("").find("hunter2"), std::string::npos);
  }
}

}  // namespace
