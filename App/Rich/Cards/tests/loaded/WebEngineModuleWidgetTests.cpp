// The web engine module as the app loads it: from lib/orvek/ beside the program's folder (this test program's folder
// is a sibling of bin/ in the build folder), into a program that links none of the module's code, as the app does;
// and what a file that is no module of this program gives instead.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "App/Rich/Cards/McpAppWebPage.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/WebHost/WebEngineModule.h"
#include "TestSupport/NotAModule.h"
#include "TestSupport/Pump.h"

namespace orvek {
namespace {

// As the app's main: web views share GL contexts, which must be asked for before the application object exists.
const bool kSharedContexts = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();

TEST(WebEngineModule, LoadsOnceFromBesideTheProgramAndItsViewsWork) {
  ASSERT_TRUE(kSharedContexts);
  // The module stays loaded for the rest of the process: a repeated run of this test (--gtest_repeat) finds the one
  // its first run loaded, so only the first run sees what came before the first ask.
  static bool askedBefore = false;
  if (!askedBefore) {
    EXPECT_EQ(loadedWebEngineModule(), nullptr) << "nothing loads it before it is asked for";
  }
  askedBefore = true;
  std::string error;
  const WebEngineModule* web = webEngineModule(&error);
  ASSERT_NE(web, nullptr) << error;
  EXPECT_EQ(webEngineModule(), web);
  EXPECT_EQ(loadedWebEngineModule(), web);
  EXPECT_TRUE(webEngineModulePath().endsWith(QStringLiteral("/lib/orvek/liborvek-web.so")))
      << webEngineModulePath().toStdString();

  // An HTML output view of the module's reports its page's height; an MCP app page of it posts its page's message.
  double height = 0;
  QWidget* view = RichWebViews::makeIframeWebView(
      "<!DOCTYPE html><html><body style='margin:0'><div style='height:432px'>tall</div><script>"
      "window.webkit.messageHandlers.iframeHeight.postMessage(document.body.scrollHeight);</script></body></html>",
      [&](double h) { height = h; }, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->inherits("QWebEngineView"));
  view->resize(300, 200);
  view->show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return height > 0; }, 60000)) << "no height arrived";
  EXPECT_EQ(height, 432.0);
  delete view;

  std::vector<std::string> messages;
  auto page = RichWebViews::mcpAppPageFactory([](const std::string&) {})(McpAppWebPageOptions{300, 200, "probe"});
  page->onMessage = [&](const std::string& text) { messages.push_back(text); };
  EXPECT_TRUE(page->view()->inherits("QWebEngineView"));
  page->view()->show();
  page->load("<script>window.parent.postMessage({ready: true}, '*');</script>");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !messages.empty(); }, 60000)) << "the page never posted";
  EXPECT_EQ(messages[0], R"({"ready":true})");
  page->close();
}

// A missing file, a file that is no shared library and a shared library without the module's entry point are each
// refused with a reason that names the file; none of them is taken for the module.
TEST(WebEngineModule, AFileThatIsNoModuleIsRefusedWithTheReason) {
  testsupport::expectFilesThatAreNoModuleRefused("liborvek-web.so", [](const QString& path, std::string* error) {
    return loadWebEngineModuleFrom(path, error) != nullptr;
  });
}

TEST(WebEngineModule, WhereAWebViewCannotBeMadeItsPlaceSaysWhy) {
  QWidget parent;
  QWidget* view = webEngineUnavailableView("the web engine module could not be loaded: no such file", &parent);
  auto* label = qobject_cast<QLabel*>(view);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->parent(), &parent);
  EXPECT_EQ(label->objectName(), QStringLiteral("web-engine-unavailable"));
  EXPECT_TRUE(label->text().contains(QStringLiteral("could not be loaded: no such file"))) << label->text().toStdString();
  EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a reason is shown as it is, never as markup";
}

}  // namespace
}  // namespace orvek
