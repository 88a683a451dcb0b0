// Real QtWebEngine views, offscreen: the MCP app bridge and the HTML output view.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "App/Rich/Cards/RichWebViews.h"
#include "App/WebEngine/WebEngineSchemes.h"
#include "TestSupport/HostileLinkClicks.h"
#include "TestSupport/HostileLinks.h"
#include "TestSupport/Pump.h"

namespace orvek {
namespace {

// WebEngine needs its scheme and shared GL contexts before the application object exists.
const bool kWebEngineReady = [] {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  webengine::registerSchemes();
  return true;
}();

// The page posts what it sees to its host; each test drives it by delivering messages.
const char kProbePage[] = R"HTML(<!DOCTYPE html><html><body><p id="p">probe</p>
<iframe srcdoc="<script>parent.postMessage('from-iframe', '*'); try { window.parent.postMessage({frame: true}, '*'); } catch (e) {}</script>"></iframe>
<script>
  window.addEventListener('message', function (e) {
    if (e.source !== window.parent || typeof e.data !== 'object') return;
    if (e.data.cmd === 'echo') window.parent.postMessage({echo: e.data.value, qt: typeof qt}, '*');
    if (e.data.cmd === 'fake-press') document.body.dispatchEvent(new MouseEvent('click', {bubbles: true}));
    if (e.data.cmd === 'navigate') { location.href = 'orvek-view://app/elsewhere'; window.open('https://example.com/'); }
    if (e.data.cmd === 'alive') window.parent.postMessage({alive: document.getElementById('p') !== null}, '*');
  });
  window.parent.postMessage({jsonrpc: '2.0', id: 1, method: 'ping'}, 'https://ignored.example');
</script></body></html>)HTML";

TEST(RichWebViews, McpAppPageBridgesTheMainFrameOnly) {
  ASSERT_TRUE(kWebEngineReady);
  std::vector<std::string> messages;
  int presses = 0;
  auto page = RichWebViews::mcpAppPageFactory([](const std::string&) {})(McpAppWebPageOptions{400, 300, "probe"});
  page->onMessage = [&](const std::string& text) { messages.push_back(text); };
  page->onPress = [&] { ++presses; };
  page->view()->resize(400, 300);
  page->view()->show();
  page->load(kProbePage);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !messages.empty(); }, 60000)) << "the page never posted";
  EXPECT_EQ(messages[0], R"({"jsonrpc":"2.0","id":1,"method":"ping"})");

  page->runScript(R"(window.__orvekMcpAppDeliver({"cmd":"echo","value":7}))");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return messages.size() >= 2; }, 30000));
  EXPECT_EQ(messages[1], R"({"echo":7,"qt":"undefined"})") << "the page world has no channel";

  page->runScript(R"(window.__orvekMcpAppDeliver({"cmd":"fake-press"}))");
  page->runScript(R"(window.__orvekMcpAppDeliver({"cmd":"navigate"}))");
  page->runScript(R"(window.__orvekMcpAppDeliver({"cmd":"alive"}))");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return messages.size() >= 3; }, 30000));
  testsupport::pumpPending();
  EXPECT_EQ(messages.back(), R"({"alive":true})") << "navigation after the load does nothing";
  EXPECT_EQ(presses, 0) << "a script's click is no press";
  for (const auto& m : messages) {
    EXPECT_EQ(m.find("from-iframe"), std::string::npos);
    EXPECT_EQ(m.find("frame"), std::string::npos);
  }
  page->close();
}

TEST(RichWebViews, HtmlOutputReportsHeights) {
  ASSERT_TRUE(kWebEngineReady);
  std::vector<double> heights;
  std::vector<QUrl> links;
  QWidget* view = RichWebViews::makeIframeWebView(
      // A standards-mode page: without the doctype the body's scroll height is the viewport's whenever that is
      // taller, and the viewport may not have taken the view's size yet when the script runs.
      "<!DOCTYPE html><html><body style='margin:0'><div style='height:345px'>tall</div>"
      "<script>window.webkit.messageHandlers.iframeHeight.postMessage('120');"
      "window.webkit.messageHandlers.iframeHeight.postMessage(true);"
      "window.webkit.messageHandlers.iframeHeight.postMessage(document.body.scrollHeight);</script></body></html>",
      [&](double h) { heights.push_back(h); }, [&](const QUrl& u) { links.push_back(u); }, nullptr);
  view->resize(400, 200);
  view->show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return heights.size() >= 2; }, 60000)) << "no height arrived";
  EXPECT_EQ(heights[0], 1.0) << "true arrives as 1; the text 120 is ignored";
  EXPECT_EQ(heights[1], 345.0);
  delete view;
}

// Both kinds of view keep every frame in the web: a link of another scheme, clicked in the main frame or in an iframe,
// directly or through a javascript: link, never reaches the desktop's handler, and the log names each refusal.
TEST(RichWebViews, LinksOfOtherSchemesNeverLeaveTheView) {
  ASSERT_TRUE(kWebEngineReady);
  struct Case {
    std::string view;
    std::function<QWidget*()> make;
  };
  std::unique_ptr<McpAppWebPage> mcp;
  const std::vector<Case> cases = {
      {"HTML output view",
       [] { return RichWebViews::makeIframeWebView(testsupport::hostileLinksPage(), nullptr, nullptr, nullptr); }},
      {"MCP app view",
       [&mcp] {
         mcp = RichWebViews::mcpAppPageFactory([](const std::string&) {})(McpAppWebPageOptions{400, 300, "hostile"});
         mcp->load(testsupport::hostileLinksPage());
         return mcp->view();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    hostiletest::DesktopHandlerProbe desktop;
    platform::LogCapture log;
    QWidget* widget = c.make();
    auto* view = qobject_cast<QWebEngineView*>(widget);
    ASSERT_NE(view, nullptr);
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return view->title() == "hostile-ready" && view->focusProxy(); }, 60000));
    QWidget* proxy = view->focusProxy();
    hostiletest::clickEveryHostileLink([&](QPoint at) { QTest::mouseClick(proxy, Qt::LeftButton, Qt::NoModifier, at); },
                                       proxy->size(), log, desktop);
    EXPECT_EQ(desktop.opened, std::vector<std::string>{});
    EXPECT_THAT(hostiletest::refusals(log), ::testing::IsSupersetOf(hostiletest::expectedRefusals(c.view)));
    for (const auto& line : hostiletest::refusals(log)) EXPECT_EQ(line.find("token"), std::string::npos) << line;
    if (mcp) {
      mcp->close();
      mcp.reset();
    } else {
      delete widget;
    }
  }
}

}  // namespace
}  // namespace orvek
