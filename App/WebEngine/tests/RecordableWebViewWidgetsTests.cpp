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
#include "App/WebEngine/RecordableWebView.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// One minute, the ceiling for each wait on a page, a frame or the recorder. The closing pause of
// the second test has its own, shorter figure.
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

// Every frame gets the same element ids, so one listener script and one set of messages work in
// all of them. The name shows up in the title and on the button.
std::string framePage(const std::string& name) {
  return "<title>" + name + "</title><button id=btn>" + name + "</button><input id=field>"
         "<input id=pw type=password>" + kFrameActions;
}

// Lets a plain test body, which cannot co_await, see when a task ends: the flag is set only after
// the awaited task has completed. The flag must outlive the returned task, and the caller has to
// keep that task.
QCoro::Task<void> settle(QCoro::Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

// Turns the asynchronous runJavaScript into a blocking call by pumping events until the callback
// has stored the result. The script runs in the main frame and in the page's own script world, so
// sub-frames are reached from it through postMessage.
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

// Members are destroyed in reverse order, so the recorder goes before the servers and the
// directory. The tests' windows are locals and go earlier still, while the recorder their bridges
// were given is alive.
struct RecordableWebViewTest : ::testing::Test {
  testsupport::TempDir dir;
  testsupport::LoopbackHttpServer site;
  testsupport::LoopbackHttpServer other;  // another origin
  BrowserActivityRecorder recorder{platform::mainExecutor()};

  void SetUp() override {
    prepareWebEngine();
    // The second server is addressed by IP and the first as localhost, so the frames differ in
    // host and not merely in port. That makes them different sites as well as different origins.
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
  // The trailing slash matters: this string is compared with the address stored in each logged
  // event.
  std::string mainURL() const { return "http://localhost:" + std::to_string(site.port()) + "/"; }
};

// Acts in three frames, adds one element edit, then ends the recording and reads the file back.
// The live events only tell the test when to go on; the final checks are made on what was written
// to disk.
TEST_F(RecordableWebViewTest, ClicksAndEditsInEveryFrameReachTheSidecar) {
  // A missing script would otherwise show up only as a frame wait that runs out.
  ASSERT_GT(RecordableWebView::pageScriptSource().size(), 1000) << "the page script and the channel library";
  QWidget window;
  window.resize(800, 600);
  const std::filesystem::path media = std::filesystem::path(dir.path()) / "rec-1.m4a";
  // Recording starts before the load, so that the navigation is part of it; the log is later
  // expected to hold exactly one.
  recorder.begin(media, platform::WallClock::now());
  // The window is the view's parent and deletes it. The bridge moves into the view, so from here
  // on it is reached through view->bridge().
  auto* view = new RecordableWebView(std::make_unique<BrowserPageBridge>("vm1", recorder, platform::Scheduler::shared()),
                                     nullptr, &window);
  view->resize(800, 600);
  window.show();
  BrowserPageBridge& bridge = *view->bridge();
  view->load(QUrl(QString::fromStdString(mainURL())));
  // Three frames are the main one, the same-origin one and the cross-origin one. Acting before all
  // have greeted could lose the activity of a late frame.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.frames().size() == 3; }, kPageLimitMs))
      << "frames greeted: " << bridge.frames().size();
  QWebEnginePage* page = view->page();

  // The page's own scripts act in each frame: clicks, a field edit, a password typed.
  runInPage(page, "document.getElementById('btn').click();"
                  "var f = document.getElementById('field'); f.value = 'main text';"
                  "f.dispatchEvent(new Event('change', {bubbles: true}));"
                  "var p = document.getElementById('pw'); p.value = 'hunter2';"
                  "p.dispatchEvent(new Event('change', {bubbles: true}));");
  // The page cannot touch the cross-origin frame's document, but it may post messages to its
  // window, so both sub-frames are driven the same way. The '*' target is needed because their
  // origins differ.
  runInPage(page, "for (const id of ['same', 'cross']) { const w = document.getElementById(id).contentWindow;"
                  "w.postMessage('click-now', '*'); w.postMessage('edit-now', '*'); w.postMessage('secret-now', '*'); }");
  // An element edit through the context-menu commands.
  runInPage(page, "document.getElementById('para').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true}))");
  // The context-menu event reaches the bridge asynchronously, and the menu commands that follow
  // depend on the frame it reports.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.contextFrame().has_value(); }, kPageLimitMs));
  // The menu is built but never shown: the test checks that the edit action is there and then runs
  // the command on the bridge directly.
  std::unique_ptr<QMenu> menu(view->buildContextMenu());
  ASSERT_NE(menu->findChild<QAction*>("recordable-browser-edit-text"), nullptr);
  bridge.run(BrowserPageBridge::MenuCommand::editText);
  // The text may change only once editing is under way, so that "hello" is taken as the text
  // before and "changed" as the text after.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.editingFrame().has_value(); }, kPageLimitMs));
  runInPage(page, "document.getElementById('para').innerText = 'changed'");
  bridge.run(BrowserPageBridge::MenuCommand::doneEditing);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !bridge.editingFrame().has_value(); }, kPageLimitMs));

  // A main-world script has no channel, and cannot pose as a sub-frame.
  EXPECT_EQ(runInPage(page, "typeof qt === 'undefined' || !qt.webChannelTransport").toBool(), true);
  // The message has the shape of a sub-frame's post but comes from the page itself. No other event
  // uses the type "forged", so a single count at the end shows whether it got in.
  runInPage(page, "window.postMessage({__orvekRB: 'post', body: JSON.stringify({type: 'forged', ts: Date.now()})},"
                  "'*')");

  // An empty frame stands for the main frame: two empty optionals compare equal, so std::nullopt
  // matches main-frame events only. The events are taken once so that begin and end belong to the
  // same container.
  const auto count = [&](const std::string& type, const std::optional<std::string>& frame) {
    const std::vector<BrowserActivityEvent> events = recorder.events();
    return std::count_if(events.begin(), events.end(),
                         [&](const BrowserActivityEvent& e) { return e.type == type && e.frame == frame; });
  };
  const std::string same = "http://localhost:" + std::to_string(site.port()) + "/same";
  const std::string cross = "http://127.0.0.1:" + std::to_string(other.port()) + "/other";
  // The counts must be exactly one. A password edit reported as a second "input" would make the
  // count two.
  ASSERT_TRUE(testsupport::pumpUntil(
      [&] { return count("input", same) == 1 && count("input", cross) == 1 && count("edit", std::nullopt) == 1; },
      kPageLimitMs));

  bool wrapped = false;
  // The pages are wrapped up before finish() is called. The task stays in a local so that it lives
  // through the wait.
  auto wrap = settle(recorder.wrapUpPages(), &wrapped);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return wrapped; }, kPageLimitMs));
  bool finished = false;
  std::optional<std::filesystem::path> sidecar;
  // The closure is a named local because the coroutine reaches its captures through it: a
  // temporary closure would be gone by the time the body resumes after co_await.
  auto finishing = [&]() -> QCoro::Task<void> {
    sidecar = co_await recorder.finish(30.0, platform::WallClock::now());
    finished = true;
  };
  auto finishTask = finishing();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return finished; }, kPageLimitMs));
  ASSERT_TRUE(sidecar);
  std::optional<BrowserActivityLog> log = BrowserActivityLog::load(*sidecar);
  ASSERT_TRUE(log);

  // The same count as above, but over the log loaded from disk, so it also covers writing and
  // parsing.
  const auto logged = [&](const std::string& type, const std::optional<std::string>& frame) {
    return std::count_if(log->events.begin(), log->events.end(),
                         [&](const BrowserActivityEvent& e) { return e.type == type && e.frame == frame; });
  };
  // The empty optional is the main frame, traced as "main". Each frame was clicked once and had
  // one ordinary field edited, hence one of each.
  for (const std::optional<std::string>& frame : {std::optional<std::string>(), std::optional(same), std::optional(cross)}) {
    SCOPED_TRACE(frame.value_or("main"));
    EXPECT_EQ(logged("click", frame), 1);
    EXPECT_EQ(logged("input", frame), 1) << "the password field is never reported";
  }
  EXPECT_EQ(logged("forged", std::nullopt), 0);
  EXPECT_EQ(logged("navigate", std::nullopt), 1);
  const auto edit = std::find_if(log->events.begin(), log->events.end(),
                                 [](const BrowserActivityEvent& e) { return e.type == "edit"; });
  // Stops the test before the iterator is dereferenced if no edit was logged.
  ASSERT_NE(edit, log->events.end());
  EXPECT_EQ(edit->before, "hello");
  EXPECT_EQ(edit->after, "changed");
  for (const BrowserActivityEvent& e : log->events) {
    EXPECT_EQ(e.url, mainURL());
    EXPECT_EQ(e.tab, "vm1");
    EXPECT_EQ(e.text.value_or("").find("hunter2"), std::string::npos);
  }
}

// A hostile top page and another site in its iframe: the page cannot switch on the other site's tracking nor read what
// its frame reports, and cannot pass off activity of its own iframe as another site's.
TEST_F(RecordableWebViewTest, AHostilePageNeitherReadsAnotherSitesFrameNorForgesActivity) {
  testsupport::LoopbackHttpServer hostile;
  const std::string bankFrame = "http://127.0.0.1:" + std::to_string(other.port()) + "/login";
  // dispatchEvent runs the change handlers synchronously, so "typed" is posted only after they
  // have returned. The listener ignores other messages, including the tagged ones the top page
  // sends.
  other.route("GET", "/login", testsupport::HttpReply::text(
                                   200, "<title>Bank</title><input id=field><script>"
                                        "window.addEventListener('message', function (e) {"
                                        "  if (e.data !== 'type-now') return;"
                                        "  var f = document.getElementById('field'); f.value = 'account 12345678';"
                                        "  f.dispatchEvent(new Event('change', {bubbles: true})); parent.postMessage('typed', '*'); });</script>",
                                   "text/html"));
  // The page keeps every tagged message it receives in window.stolen. attack() sends two tracking
  // messages, then waits 200 ms before asking the frame to type, so that they are handled first.
  // forge() has a blank iframe greet under a made-up address and post a click, then posts the same
  // click from the page's own window.
  hostile.route("GET", "/", testsupport::HttpReply::text(
                                200,
                                "<title>Hostile</title><iframe id=bank src=\"" + bankFrame + "\"></iframe><script>"
                                "window.stolen = []; window.typed = 0;"
                                "window.addEventListener('message', function (e) {"
                                "  if (e.data === 'typed') window.typed += 1;"
                                "  if (e.data && typeof e.data === 'object' && e.data.__orvekRB) "
                                "    window.stolen.push(JSON.stringify(e.data)); });"
                                "function attack() { var w = document.getElementById('bank').contentWindow;"
                                "  w.postMessage({__orvekRB: 'call', name: 'setTracking', args: [true]}, '*');"
                                "  w.postMessage({__orvekRB: 'tracking', on: true}, '*');"
                                "  setTimeout(function () { w.postMessage('type-now', '*'); }, 200); }"
                                "function forge() { var f = document.createElement('iframe'); document.body.appendChild(f);"
                                "  var hello = JSON.stringify({type: 'hello', ts: Date.now()});"
                                "  var click = JSON.stringify({type: 'click', ts: Date.now(), element: {selector: '#go',"
                                "    tag: 'button', text: 'Confirm transfer of $10,000'}});"
                                "  f.contentWindow.eval('parent.postMessage(' + JSON.stringify({__orvekRB: 'hello', body: hello,"
                                "    url: 'https://bank.example/transfer'}) + \", '*'); parent.postMessage(\" +"
                                "    JSON.stringify({__orvekRB: 'post', body: click}) + \", '*');\");"
                                "  window.postMessage({__orvekRB: 'post', body: click}, '*'); }"
                                "</script>",
                                "text/html"));
  QWidget window;
  window.resize(800, 600);
  auto* view = new RecordableWebView(std::make_unique<BrowserPageBridge>("vm1", recorder, platform::Scheduler::shared()),
                                     nullptr, &window);
  view->resize(800, 600);
  window.show();
  BrowserPageBridge& bridge = *view->bridge();
  view->load(QUrl(QString::fromStdString("http://localhost:" + std::to_string(hostile.port()) + "/")));
  // Two frames: the top page and the bank frame, which is then expected at index 1.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return bridge.frames().size() == 2; }, kPageLimitMs))
      << "frames greeted: " << bridge.frames().size();
  ASSERT_EQ(bridge.frames()[1].url, bankFrame) << "the frame's address is the one its own script saw";
  QWebEnginePage* page = view->page();

  // No recording runs: the page tries to switch the bank frame's tracking on, and the user types there.
  runInPage(page, "attack()");
  // The bank frame tells the page once it has typed: what its handlers of the change posted to the page came first.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return runInPage(page, "window.typed").toInt() > 0; }, kPageLimitMs));
  // The one thing the page may see is a sub-frame's tag, which lets the top frame's script find its window.
  const std::string stolen = runInPage(page, "window.stolen.join('\\n')").toString().toStdString();
  EXPECT_EQ(stolen.find("account 12345678"), std::string::npos) << stolen;
  // Page messages carry their content in a "body" field, so the word turning up here would mean
  // that one had passed through the page's window.
  EXPECT_EQ(stolen.find("body"), std::string::npos) << "no page message passes through the page: " << stolen;

  // A recording runs: the page passes a click off as the bank's, through a blank iframe of its own.
  const std::filesystem::path media = std::filesystem::path(dir.path()) / "rec-2.m4a";
  // Recording starts only now, so the typing that attack() set off came before it and the frame
  // has to type again below.
  recorder.begin(media, platform::WallClock::now());
  runInPage(page, "forge()");
  runInPage(page, "document.getElementById('bank').contentWindow.postMessage('type-now', '*')");
  const auto events = [&] { return recorder.events(); };
  // Waiting for the genuine input shows that recording works in this frame. Without it, the checks
  // that follow could pass on an empty list.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    for (const BrowserActivityEvent& e : events()) {
      if (e.type == "input" && e.frame == bankFrame) return true;
    }
    return false;
  }, kPageLimitMs)) << "the bank frame's own input is recorded, against its own address";
  // The condition never holds, so this pumps events for the full 500 ms and gives late forged
  // messages time to arrive. The result is ignored on purpose.
  testsupport::pumpUntil([] { return false; }, 500);
  for (const BrowserActivityEvent& e : events()) {
    EXPECT_NE(e.frame, std::optional<std::string>("https://bank.example/transfer")) << e.type;
    // A click event is not a failure in itself; one that carries the made-up button text is. A
    // click without an element stops the test before it is dereferenced.
    if (e.type == "click") {
      ASSERT_TRUE(e.element);
      EXPECT_EQ(e.element->text.value_or("").find("Confirm transfer"), std::string::npos);
    }
  }
}

}  // namespace
