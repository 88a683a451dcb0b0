// The transcript's rich cards in fixture mode: the counter MCP app loading and ready, its consent bar and its full
// screen, and a tool's HTML output card; each pictured in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtGui/QWheelEvent>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <QtGui/QTextDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#include <unistd.h>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/ComposerTextView.h"
#include "App/Rich/Cards/McpAppCard.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Rich/Cards/OutputIframeCard.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/WebEngine/WebEngineSchemes.h"
#include "App/Rich/Views/ViewerTabModel.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "App/Transcript/TranscriptCardModels.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/Layouts.h"
#include "WebPageUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// WebEngine takes its scheme and shared GL contexts only before the application object exists.
const bool kWebEngineReady = [] {
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  orvek::webengine::registerSchemes();
  return true;
}();

class RichCardsUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto& defaults = orvek::uitest::appServices().defaults();
    for (const char* key : {"UITest.McpApp", "UITest.IframeBodies", "UITest.RichTranscript", "app.colorScheme"}) defaults.removeObject(key);
  }
  orvek::uitest::FixtureLaunch launch_;
};

using webpageui::waitForPage;

// The web views shown in the app's windows whose pages always take the app's colour scheme, each with its picture
// as it shows now. An HTML output page whose text sits on a light background of its own keeps the light scheme.
std::vector<std::pair<QPointer<QWebEngineView>, QImage>> shownWebViews() {
  std::vector<std::pair<QPointer<QWebEngineView>, QImage>> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (auto* view : top->findChildren<QWebEngineView*>()) {
      if (view->objectName() == "iframe-web-view" || view->objectName() == "mac-viewer-html") continue;
      if (view->isVisible()) out.emplace_back(view, view->grab().toImage());
    }
  }
  return out;
}

// What the page of a web view answers to a script, run in the page's world.
QString pageAnswer(UITestDriver& app, QWebEngineView* view, const QString& script);

// Whether the picture shows the page's background as the page's style now has it, at the middle of its foot (a
// picture drawn before the page took its latest style shows the one before).
bool showsPageBackground(UITestDriver& app, QWebEngineView* view, const QImage& picture) {
  const QString css = pageAnswer(app, view, "getComputedStyle(document.body).backgroundColor");
  const auto parts = QString(css).remove("rgba(").remove("rgb(").remove(")").split(",");
  if (parts.size() < 3) return false;
  if (parts.size() == 4 && parts[3].trimmed().toDouble() < 1) return true;  // see-through: nothing to compare
  const QColor background(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
  return !picture.isNull() && picture.pixelColor(picture.width() / 2, picture.height() - 3) == background;
}

// Sets the colour scheme (none: the app's own choice again). Web pages redraw in their own process after a switch:
// when the app's palette really changes, waits until every web view shown before the switch whose page takes the
// scheme shows a new picture drawn with the page's new style (a new picture alone may still be one the page drew
// before the switch, coming late), so that the next switch starts from pages drawn in this one.
void switchScheme(UITestDriver& app, const char* scheme) {
  const auto before = shownWebViews();
  const QColor window = QApplication::palette().color(QPalette::Window);
  auto& defaults = orvek::uitest::appServices().defaults();
  if (scheme) {
    defaults.set("app.colorScheme", std::string(scheme));
  } else {
    defaults.removeObject("app.colorScheme");
  }
  app.settle();
  if (QApplication::palette().color(QPalette::Window) == window) return;
  std::string kept;
  EXPECT_TRUE(waitForPage(app, [&] {
    for (const auto& [view, picture] : before) {
      if (!view || !view->isVisible()) continue;
      const QImage now = view->grab().toImage();
      if (now == picture || !showsPageBackground(app, view, now)) {
        kept.clear();
        for (QWidget* w = view; w; w = w->parentWidget()) kept += w->objectName().toStdString() + "<";
        kept += " " + std::to_string(view->width()) + "x" + std::to_string(view->height());
        return false;
      }
    }
    return true;
  })) << "a web page showed no picture in its new style after the switch to "
      << (scheme ? scheme : "the app's own scheme") << ": " << kept;
}

void richCardPicturesInBothSchemes(UITestDriver& app, const std::string& name) {
  for (const char* scheme : {"light", "dark"}) {
    switchScheme(app, scheme);
    app.savePicture(name + "-" + scheme);
  }
  switchScheme(app, nullptr);
}

// The shown `T` of the transcript's rows, looked up afresh (rows are rebuilt as the transcript settles).
template <typename T>
T* shownCard(UITestDriver& app, const std::string& conversation) {
  auto* channel = homefeedui::visibleChannel(app, conversation);
  if (!channel) return nullptr;
  for (auto* card : channel->findChildren<T*>()) {
    if (card->isVisible()) return card;
  }
  return nullptr;
}

// Opens the conversation and scrolls its transcript to the first row holding a shown `T`.
template <typename T>
T* openAndFind(UITestDriver& app, const std::string& conversation) {
  return static_cast<T*>(homefeedui::openAndFindInRows(app, conversation, [](QWidget* row) -> QWidget* {
    for (auto* found : row->findChildren<T*>()) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }));
}

TEST_F(RichCardsUITest, McpAppCardLoadsAsksAndGoesFullScreen) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.McpApp", true);
  ASSERT_NE(openAndFind<orvek::McpAppCard>(app, "conv-alpha-1"), nullptr);
  app.settle();
  auto* found = shownCard<orvek::McpAppCard>(app, "conv-alpha-1");
  ASSERT_NE(found, nullptr);
  const auto session = found->session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(app.waitUntil([&] { return session->phase.peek() != orvek::McpAppSession::Phase::loading(); }));
  ASSERT_EQ(session->phase.peek(), orvek::McpAppSession::Phase::ready()) << session->phase.peek().message;
  // The counter page initialises and reports its size.
  ASSERT_TRUE(waitForPage(app, [&] { return session->host() && session->host()->initialized(); }));
  waitForPage(app, [&] { return session->height.peek() != 300; });
  app.settle();
  richCardPicturesInBothSchemes(app, "mcp-app-card-ready");
  {
    // The page is clipped to the card's rounded corners: the corner layer covers the card, above the web view.
    auto* shown = shownCard<orvek::McpAppCard>(app, "conv-alpha-1");
    ASSERT_NE(shown, nullptr);
    auto* frame = shown->findChild<QWidget*>("mcp-app-card-frame");
    auto* corners = shown->findChild<QWidget*>("mcp-app-corners");
    ASSERT_TRUE(frame && corners);
    EXPECT_TRUE(corners->isVisible());
    EXPECT_EQ(corners->geometry(), frame->rect());
    EXPECT_EQ(frame->children().last(), corners) << "stacked above the slot holding the web view";
    EXPECT_TRUE(frame->isAncestorOf(session->webView()));
  }

  // A save request from the view puts the consent bar under it; its buttons arm after half a second.
  session->pageMessage(R"({"jsonrpc":"2.0","id":90,"method":"ui/download-file","params":{"contents":[)"
                       R"({"type":"resource","resource":{"uri":"ui://counter/count.txt","text":"count=3"}},)"
                       R"({"type":"resource_link","uri":"https://example.com/counter-report.pdf"}]}})");
  ASSERT_TRUE(app.waitUntil([&] { return session->consentReady.peek(); }));
  auto* card = shownCard<orvek::McpAppCard>(app, "conv-alpha-1");
  ASSERT_NE(card, nullptr);
  auto* allow = card->findChild<QPushButton*>("mcp-app-consent-allow");
  ASSERT_TRUE(allow && allow->isVisible() && allow->isEnabled());
  EXPECT_EQ(allow->text(), "Save");
  richCardPicturesInBothSchemes(app, "mcp-app-consent");
  card->findChild<QPushButton*>("mcp-app-consent-cancel")->click();
  app.settle();

  session->setDisplayMode(orvek::McpAppHost::DisplayMode::fullscreen);
  app.settle();
  QDialog* sheet = nullptr;
  for (auto* d : app.window().findChildren<QDialog*>("mcp-app-fullscreen")) {
    if (d->isVisible()) {
      EXPECT_EQ(sheet, nullptr) << "one sheet at a time";
      sheet = d;
    }
  }
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(session->webView());
  EXPECT_EQ(session->webView()->parentWidget()->objectName(), "mcp-app-fullscreen-slot");
  richCardPicturesInBothSchemes(app, "mcp-app-card-fullscreen-placeholder");
  for (const char* scheme : {"light", "dark"}) {
    switchScheme(app, scheme);
    sheet->grab().save(QString::fromStdString((orvek::uitest::picturesFolder() /
                                               (std::string("mcp-app-fullscreen-sheet-") + scheme + ".png"))
                                                  .string()));
  }
  // The round close button returns the view to the card, as Escape does.
  auto* close = sheet->findChild<QAbstractButton*>("mcp-app-fullscreen-close");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  EXPECT_EQ(close->accessibleName(), "Close");
  close->click();
  app.settle();
  EXPECT_EQ(session->displayMode.peek(), orvek::McpAppHost::DisplayMode::inlineMode);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(session->webView()->parentWidget()->objectName(), "mcp-app-slot");
  session->setDisplayMode(orvek::McpAppHost::DisplayMode::fullscreen);
  app.settle();
  ASSERT_TRUE(sheet->isVisible());
  sheet->reject();
  app.settle();
  EXPECT_EQ(session->displayMode.peek(), orvek::McpAppHost::DisplayMode::inlineMode);
}

TEST_F(RichCardsUITest, HtmlOutputCardShowsThePreparedPage) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.IframeBodies", true);
  ASSERT_NE(openAndFind<orvek::OutputIframeCard>(app, "conv-alpha-1"), nullptr);
  auto card = [&] { return shownCard<orvek::OutputIframeCard>(app, "conv-alpha-1"); };
  ASSERT_TRUE(app.waitUntil([&] { return card() && (card()->isPrepared() || card()->failed()); }));
  EXPECT_TRUE(card()->isPrepared());
  EXPECT_TRUE(waitForPage(app, [&] {
    return card() && card()->contentHeight() != orvek::OutputIframeCard::kInitialHeight;
  })) << "the page reports its height";
  // The view takes the page's height at once; the page draws at that height in its own time (the tall fixture page
  // is opaque down to the view's foot once it has).
  EXPECT_TRUE(waitForPage(app, [&] {
    auto* view = card() ? card()->findChild<QWebEngineView*>("iframe-web-view") : nullptr;
    if (!view) return false;
    const QImage picture = view->grab().toImage();
    return !picture.isNull() && qAlpha(picture.pixel(10, picture.height() - 4)) == 255;
  })) << "the page is drawn down to its view's foot";
  app.settle();
  richCardPicturesInBothSchemes(app, "html-output-card");
  {
    // The inline page keeps the card's rounded corners: the corner layer covers the card, above the page.
    auto* frame = card()->findChild<QWidget*>("tool-html-output-corners");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), frame->parentWidget()->rect());
    EXPECT_EQ(frame->parentWidget()->children().last(), frame);
    homefeedui::savePalettePictures(card(), "html-output-card-alone");
  }

  // The header opens the prepared page in a viewer tab of the window (the window offers tabs), not in a sheet.
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto& tabs = feed->model().workspace().tabs();
  const std::string page = card()->currentPage();
  auto* header = card()->findChild<QPushButton*>("tool-html-output-header");
  ASSERT_NE(header, nullptr);
  const QString label = header->accessibleName();
  QTest::mouseClick(header, Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] {
    const auto selected = tabs.selectedTab();
    return selected && selected->kind == orvek::TabKind::viewer;
  }));
  const auto viewer = *tabs.selectedTab();
  EXPECT_EQ(label, QString::fromStdString("Open " + viewer.title + " in a new tab"));
  ASSERT_TRUE(viewer.content);
  const auto* html = std::get_if<orvek::ViewedContent::Html>(&viewer.content->value);
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->key, orvek::ViewerFiles::contentKey(page)) << "the stored document is the prepared page";
  EXPECT_EQ(card() ? card()->fullScreenSheet() : nullptr, nullptr) << "no full-screen sheet";
  for (QWidget* top : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(top->isVisible() && top->objectName() == "tool-html-output-fullscreen");
  }
  // The tab reads the stored page back and shows it as the card does, in a web view that lays out and draws it.
  auto viewerPage = [&]() -> QWebEngineView* {
    auto* shown = app.window().findChild<QWidget*>("mac-viewer-html");
    return shown && shown->isVisible() ? qobject_cast<QWebEngineView*>(shown) : nullptr;
  };
  ASSERT_TRUE(app.waitUntil([&] { return app.window().findChild<QWidget*>("mac-viewer-html") != nullptr; }));
  ASSERT_NE(viewerPage(), nullptr) << "the viewer tab shows the page in a web view";
  EXPECT_TRUE(waitForPage(app, [&] {
    auto* view = viewerPage();
    return view && webpageui::drawn(*view);
  })) << "the page is drawn";
  QString text;
  viewerPage()->page()->toPlainText([&](const QString& t) { text = t; });
  EXPECT_TRUE(waitForPage(app, [&] { return text.contains("Fixture iframe top"); })) << text.toStdString();
  richCardPicturesInBothSchemes(app, "html-output-viewer-tab");
}

// What the page of a web view answers to a script, run in the page's world.
QString pageAnswer(UITestDriver& app, QWebEngineView* view, const QString& script) {
  QString answer;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& value) {
    answer = value.toString();
    done = true;
  });
  EXPECT_TRUE(waitForPage(app, [&] { return done; })) << script.toStdString();
  return answer;
}

// The relative luminance of a CSS colour "rgb(r, g, b)" (0 black to 1 white).
double luminance(const QString& css) {
  const auto parts = QString(css).remove("rgba(").remove("rgb(").remove(")").split(",");
  if (parts.size() < 3) return -1;
  auto channel = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(parts[0].toDouble()) + 0.7152 * channel(parts[1].toDouble()) +
         0.0722 * channel(parts[2].toDouble());
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// A page drawn straight on its card in a 900-pixel window: its heading and caption read in the dark scheme as in the
// light one (the page takes the window's scheme, also when it changes while shown), and it fits the card's width.
TEST_F(RichCardsUITest, AnHtmlOutputPageReadsInBothSchemesAndFitsTheCard) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  app.window().resize(900, 700);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.RichTranscript", true);
  defaults.set("app.colorScheme", std::string("dark"));
  const QString title = QStringLiteral("orveklet VM networking: today vs. stateless sidecar");
  auto findCard = [&]() -> orvek::OutputIframeCard* {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    if (!channel) return nullptr;
    for (auto* card : channel->findChildren<orvek::OutputIframeCard*>()) {
      auto* header = card->findChild<QPushButton*>("tool-html-output-header");
      if (card->isVisible() && header && header->accessibleName().contains(title)) return card;
    }
    return nullptr;
  };
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  // The transcript comes in from the fixture's stream: its rows are walked until the card's row shows, each step
  // looked at once the rows it brought into view are made, as the user sees them (a row made later may take another
  // height). The list makes no row ahead and gives a row brought into view no time, as on a busy machine: each comes
  // in with its first piece made, and the rounds that make the rest run with the test's clock.
  ASSERT_TRUE(app.waitUntil([&] {
    auto* messages = homefeedui::shownMessages(app, "conv-alpha-1");
    if (!messages) return false;
    auto* list = messages->list();
    list->setAheadBudget(std::chrono::nanoseconds(0));
    const auto items = list->items();  // a copy: rows may come in while the walk settles
    for (const auto& item : items) {
      list->scrollToRow(item.id);
      app.settle();
      if (!app.waitUntil([&] { return !homefeedui::partlyMadeRowShown(list); })) return false;
      if (findCard()) return true;
    }
    return false;
  }, platform::seconds(30)));
  ASSERT_TRUE(app.waitUntil([&] { return findCard() && findCard()->isPrepared(); }));
  auto view = [&]() -> QWebEngineView* {
    auto* card = findCard();
    return card ? card->findChild<QWebEngineView*>("iframe-web-view") : nullptr;
  };
  ASSERT_TRUE(waitForPage(app, [&] { return view() && webpageui::drawn(*view()); }));
  ASSERT_TRUE(waitForPage(app, [&] {
    return pageAnswer(app, view(), "document.readyState") == "complete";
  }));
  for (const char* scheme : {"dark", "light"}) {
    SCOPED_TRACE(scheme);
    switchScheme(app, scheme);
    // The switch leaves the reading position where it was: the card is still in view.
    ASSERT_NE(findCard(), nullptr) << "the card left the view when the scheme changed";
    // What shows through the page: the card's colour, read off its header's free stretch.
    auto* header = findCard()->findChild<QPushButton*>("tool-html-output-header");
    const QImage picture = findCard()->grab().toImage();
    const QColor fill = picture.pixelColor(header->mapTo(findCard(), QPoint(header->width() * 3 / 4, 4)));
    const double behind = luminance(QString("rgb(%1, %2, %3)").arg(fill.red()).arg(fill.green()).arg(fill.blue()));
    for (const char* part : {"h2", "p"}) {
      SCOPED_TRACE(part);
      double text = -1;
      EXPECT_TRUE(waitForPage(app, [&] {
        text = luminance(pageAnswer(app, view(), QString("getComputedStyle(document.querySelector('%1')).color").arg(part)));
        return contrast(text, behind) >= 4.5;
      })) << "contrast " << contrast(text, behind) << " on " << fill.name().toStdString();
    }
    EXPECT_EQ(pageAnswer(app, view(), "String(document.documentElement.scrollWidth <= window.innerWidth)"), "true")
        << "the page scrolls sideways in a " << view()->width() << "-pixel card";
    app.savePicture(std::string("html-output-page-900-") + scheme);
  }
}

}  // namespace

namespace {

// The wheel over an HTML output card whose page has nothing more to scroll moves the transcript, as it does beside
// the card.
TEST_F(RichCardsUITest, TheWheelOverAnHtmlCardScrollsTheTranscript) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.IframeBodies", true);
  ASSERT_NE(openAndFind<orvek::OutputIframeCard>(app, "conv-alpha-1"), nullptr);
  auto card = [&] { return shownCard<orvek::OutputIframeCard>(app, "conv-alpha-1"); };
  ASSERT_TRUE(app.waitUntil([&] { return card() && card()->isPrepared(); }));
  ASSERT_TRUE(waitForPage(app, [&] { return card() && card()->contentHeight() != orvek::OutputIframeCard::kInitialHeight; }));
  app.settle();
  auto* list = card()->window()->findChild<orvek::VirtualTranscriptList*>();
  ASSERT_NE(list, nullptr);
  auto* bar = list->verticalScrollBar();
  // Somewhere in the middle, so the transcript can move both ways.
  bar->setValue(std::max(0, card()->mapTo(list->viewport(), QPoint(0, 0)).y() + bar->value() - 100));
  app.settle();
  const int before = bar->value();
  QWidget* page = card()->findChild<QWidget*>("tool-html-output-corners");
  ASSERT_NE(page, nullptr);
  QWidget* target = page->parentWidget();
  for (QWidget* w : target->findChildren<QWidget*>()) {
    if (w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->metaObject()->className() != QStringLiteral("QWidget")) target = w;
  }
  const QPoint at = target->rect().center();
  // The user turns the wheel on until the transcript moves: the page takes each wheel in its own process and hands
  // back, after a few wheels of a run, what it cannot use, with no sign of each one taken.
  int wheels = 0;
  EXPECT_TRUE(waitForPage(app, [&] {
    if (bar->value() > before) return true;
    QWheelEvent wheel(at, target->mapToGlobal(QPointF(at)), QPoint(0, -120), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    ++wheels;
    return false;
  })) << "the wheel over " << target->metaObject()->className() << " stayed in the card after " << wheels
         << " wheels";
}

}  // namespace

namespace {

// The tool details of a call whose result is an HTML page show that page in the transcript's own HTML output view,
// not a note about it; pictured over the window at its smallest and a large size, in both schemes.
TEST_F(RichCardsUITest, TheToolDetailsOfAnHtmlOutputShowItsPage) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  app.window().resize(900, 700);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.IframeBodies", true);
  ASSERT_NE(openAndFind<orvek::OutputIframeCard>(app, "conv-alpha-1"), nullptr);
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);

  // The HTML call and its result, as the transcript holds them.
  const auto& derivation = channel->model()->transcript().derivation();
  std::optional<orvek::MessageSnapshot> call;
  for (const auto& m : derivation.transcriptMessages().messages) {
    if (m.isToolUse() && m.toolName() == "output_html") call = m;
  }
  ASSERT_TRUE(call.has_value());
  const auto result = derivation.toolResults().find(call->messageID());
  ASSERT_NE(result, derivation.toolResults().end());
  ASSERT_TRUE(result->second.outputIframe().has_value());

  // The call's details, asked for as a transcript row asks.
  auto* list = channel->findChild<orvek::VirtualMessageList*>();
  ASSERT_NE(list, nullptr);
  list->sheets().toolDetail.set(orvek::ToolUseModel::detailRequest(*call, result->second));
  orvek::ToolDetailSheet* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "tool-detail-sheet" && top->isVisible()) sheet = qobject_cast<orvek::ToolDetailSheet*>(top);
    }
    return sheet != nullptr;
  }));
  EXPECT_EQ(sheet->content(), orvek::ToolDetailSheet::Content::call);
  EXPECT_EQ(sheet->findChild<QWidget*>("tool-detail-html-placeholder"), nullptr);
  auto* page = sheet->findChild<orvek::OutputIframeCard*>();
  ASSERT_NE(page, nullptr) << "the sheet shows the HTML output view";
  ASSERT_TRUE(app.waitUntil([&] { return page->isPrepared() || page->failed(); }));
  EXPECT_TRUE(page->isPrepared());
  EXPECT_NE(page->currentPage().find("Fixture iframe top"), std::string::npos) << "the output's own page";
  EXPECT_EQ(orvek::OutputIframeCard::displayTitle(*result->second.outputIframe()), QStringLiteral("Fixture tall page"));
  EXPECT_TRUE(waitForPage(app, [&] { return page->contentHeight() != orvek::OutputIframeCard::kInitialHeight; }))
      << "the page is drawn and reports its height";
  // The output text still follows the page.
  EXPECT_NE(sheet->findChild<QWidget*>("tool-detail-block-Output"), nullptr);

  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      defaults.set("app.colorScheme", std::string(scheme));
      app.settle();
      // The sheet's page keeps its own colours; what takes the new scheme is the sheet and the window around it.
      EXPECT_TRUE(testsupport::pictureSettled(*sheet));
      EXPECT_TRUE(testsupport::pictureSettled(app.window()));
      const std::string suffix = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "-" + scheme;
      app.savePicture("tool-detail-html-sheet-" + suffix, "tool-detail-sheet");
      app.savePicture("tool-detail-html-window-" + suffix);
    }
  }
  defaults.removeObject("app.colorScheme");
  sheet->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !list->sheets().toolDetail.peek(); }));
}

}  // namespace

namespace {

// The composer's field and the label of the offer above it, as the user reads them.
struct ComposerOfferView {
  std::string field;
  std::optional<std::string> label;  // none while no label shows
};

ComposerOfferView composerOffer(UITestDriver& app) {
  ComposerOfferView view;
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  if (!channel) return view;
  for (auto* field : channel->findChildren<orvek::ComposerTextView*>(QStringLiteral("composer"))) {
    if (field->isVisible()) view.field = field->toPlainText().toStdString();
  }
  for (auto* label : channel->findChildren<QLabel*>(QStringLiteral("view-draft"))) {
    if (label->isVisible()) view.label = label->text().toStdString();
  }
  return view;
}

// conv-alpha-1 opened with the counter app, whose page has started; none when it never did.
std::shared_ptr<orvek::McpAppSession> openCounterApp(UITestDriver& app) {
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.McpApp", true);
  if (!openAndFind<orvek::McpAppCard>(app, "conv-alpha-1")) return nullptr;
  auto* card = shownCard<orvek::McpAppCard>(app, "conv-alpha-1");
  auto session = card ? card->session() : nullptr;
  if (!session || !waitForPage(app, [&] { return session->host() && session->host()->initialized(); })) return nullptr;
  return session;
}

// The user clicks in the counter's view and its "Tell the agent" button asks to put the count into the composer
// (the page's message is sent as its button sends it, once the view has had the click it asks for).
bool tellTheAgent(UITestDriver& app, orvek::McpAppSession& session, int count) {
  static int id = 90;
  QWidget* view = session.webView();
  if (!view) return false;
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, 6));
  const std::string text = "The counter is at " + std::to_string(count) + ".";
  return app.waitUntil([&] {
    if (composerOffer(app).field == text) return true;
    session.pageMessage(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                        R"(,"method":"ui/message","params":{"role":"user","content":[{"type":"text","text":")" + text +
                        R"("}]}})");
    return false;
  }, platform::seconds(20), platform::seconds(0.2));
}

// The sidebar's VM list and back, as the icons at its top switch it: the conversation's composer row is built anew.
void toTheVMListAndBack(UITestDriver& app) {
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  app.settle();
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-alpha-1") != nullptr; }));
  app.settle();
}

// The counter app tells the agent its count: the offer fills the composer under "From counter.show_counter", and a
// composer row built anew at a sidebar switch holds it still, until the user sends it.
TEST_F(RichCardsUITest, AnMcpAppsOfferInTheComposerOutlastsASidebarSwitch) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  const auto session = openCounterApp(app);
  ASSERT_TRUE(session);
  ASSERT_TRUE(tellTheAgent(app, *session, 1))
      << "the offer never reached the field: \"" << composerOffer(app).field << "\"";
  const auto label = composerOffer(app).label;
  ASSERT_TRUE(label && label->find("counter.show_counter") != std::string::npos);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("switch " + std::to_string(round));
    toTheVMListAndBack(app);
    EXPECT_TRUE(app.waitUntil([&] { return composerOffer(app).field == "The counter is at 1."; }))
        << "the field reads \"" << composerOffer(app).field << "\" under the label";
    EXPECT_EQ(composerOffer(app).label, label);
  }
  app.savePicture("mcp-app-offer-after-sidebar-switch");

  // Sent from the row that came back: the offer is settled and its label goes.
  auto* field = homefeedui::visibleChannel(app, "conv-alpha-1")->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(app.waitUntil([&] { return !composerOffer(app).label && composerOffer(app).field.empty(); }))
      << "after the send the field reads \"" << composerOffer(app).field << "\"";
}

// An offer the user erased in the row that came back is declined: its label goes, and stays gone at the next switch.
TEST_F(RichCardsUITest, AnOfferErasedInTheRowThatCameBackIsDeclined) {
  ASSERT_TRUE(kWebEngineReady);
  UITestDriver app;
  const auto session = openCounterApp(app);
  ASSERT_TRUE(session);
  ASSERT_TRUE(tellTheAgent(app, *session, 1));
  toTheVMListAndBack(app);
  ASSERT_TRUE(app.waitUntil([&] { return composerOffer(app).field == "The counter is at 1."; }));
  // The user erases the offer: declined, the label goes, and it stays gone after another switch.
  auto* field = homefeedui::visibleChannel(app, "conv-alpha-1")->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(app.waitUntil([&] { return !composerOffer(app).label; })) << "the erased offer keeps its label";
  toTheVMListAndBack(app);
  EXPECT_FALSE(composerOffer(app).label);
  EXPECT_EQ(composerOffer(app).field, "");
}

}  // namespace
