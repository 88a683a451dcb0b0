/*
 * Tests what chat links offer and do, from the pure rules up to real mouse clicks on shown text.
 * The first tests call the menu and action functions directly with callbacks that record into
 * local vectors. The later ones use fixtures that prewarm a markdown cache, show a view and search
 * it for points where linkAt() reports a link, then click there. A virtual scheduler is installed
 * wherever work may be queued, and a test pumps it when it needs the result. Prewarming has to use
 * the same text and key as the view, because the view draws its links from that cached parse.
 */
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/ChatLink.h"
#include "App/Transcript/CommitLinkHandler.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/SelectableTextView.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

using orvek::ChatLinkContext;
using Action = orvek::ChatLink::Action;

// The menu as "title" per item and "-" per separator.
std::vector<std::string> describeMenu(QMenu* menu) {
  // Flattens a menu so that one comparison checks titles, order and separators together. Submenus
  // and the enabled state do not show up in the result.
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

// Each row states the actions for a link and the menu made from them, and both are checked. The
// two lists differ where share is among the actions, as it produces no menu entry: three actions
// for a plain web link become two entries and a separator.
TEST(ChatLinkMenus, FourMenusByKindOfLink) {
  const std::function<bool(const QUrl&)> isConversation = [](const QUrl& u) {
    return u.host() == QLatin1String("agent.example") && u.path().startsWith(QLatin1String("/c/"));
  };
  const struct {
    const char* url;
    std::optional<std::string> webHost;
    std::vector<Action> actions;
    std::vector<std::string> menu;
  } cases[] = {
      // Other web link: Browser, Copy (the share item has no desktop counterpart).
      {"https://docs.example/page", std::nullopt, {Action::openInBrowser, Action::copy, Action::share},
       {"Open Link in Browser", "-", "Copy Link"}},
      // In-app web link: the VM's own web host in other letter case, or an agent conversation link.
      {"https://VM1.web.example/x", std::string("vm1.WEB.example"),
       {Action::openInNewTab, Action::openInSplit, Action::openInBrowser, Action::copy, Action::share},
       {"Open Link in New Tab", "Open Link in Split View", "Open Link in Browser", "-", "Copy Link"}},
      {"https://agent.example/c/conv-1", std::nullopt,
       {Action::openInNewTab, Action::openInSplit, Action::openInBrowser, Action::copy, Action::share},
       {"Open Link in New Tab", "Open Link in Split View", "Open Link in Browser", "-", "Copy Link"}},
      // An empty web host never makes a link in-app.
      {"https://docs.example/page", std::string(""), {Action::openInBrowser, Action::copy, Action::share},
       {"Open Link in Browser", "-", "Copy Link"}},
      // In-app link without a web scheme.
      {"src/main.cpp", std::nullopt, {Action::openInNewTab, Action::openInSplit, Action::copy},
       {"Open Link in New Tab", "Open Link in Split View", "-", "Copy Link"}},
      {"sandbox:/home/u/a.txt", std::nullopt, {Action::openInNewTab, Action::openInSplit, Action::copy},
       {"Open Link in New Tab", "Open Link in Split View", "-", "Copy Link"}},
      {"orvek-commit:abc1234", std::nullopt, {Action::openInNewTab, Action::openInSplit, Action::copy},
       {"Open Link in New Tab", "Open Link in Split View", "-", "Copy Link"}},
      // Any other scheme.
      {"mailto:me@example.com", std::nullopt, {Action::open, Action::copy}, {"Open Link", "-", "Copy Link"}},
  };
  for (const auto& c : cases) {
    const QUrl url(QString::fromUtf8(c.url));
    EXPECT_EQ(orvek::ChatLink::actions(url, c.webHost, isConversation), c.actions) << c.url;
    // The context is filled by position: the web host comes first, the callback that opens a URL
    // second and the conversation check last.
    ChatLinkContext context{c.webHost, {}, {}, isConversation};
    // The menu is made without a parent, so the unique_ptr is its owner and frees it after each
    // case.
    std::unique_ptr<QMenu> menu(orvek::makeChatLinkMenu(url, context, nullptr));
    EXPECT_EQ(describeMenu(menu.get()), c.menu) << c.url;
  }
}

// Checks the rule in two places: the menu item is disabled for a refused scheme, and performing
// the action directly, without the menu, opens nothing either.
TEST(ChatLinkMenus, OpenLinkLeavesTheAppOnlyForWebAndMail) {
  const struct {
    const char* url;
    bool enabled;
  } cases[] = {{"mailto:me@example.com", true}, {"javascript:alert(1)", false}, {"file:///etc/passwd", false}};
  for (const auto& c : cases) {
    // Declared inside the loop so that each case counts only its own openings.
    std::vector<QUrl> opened;
    ChatLinkContext context{{}, [&](const QUrl& u) { opened.push_back(u); }, {}, {}};
    std::unique_ptr<QMenu> menu(orvek::makeChatLinkMenu(QUrl(QString::fromUtf8(c.url)), context, nullptr));
    // The item has to exist even for a refused link, where it is disabled but not left out.
    auto* open = menu->findChild<QAction*>("link-open");
    ASSERT_NE(open, nullptr) << c.url;
    EXPECT_EQ(open->isEnabled(), c.enabled) << c.url;
    orvek::performChatLinkAction(Action::open, QUrl(QString::fromUtf8(c.url)), context);
    EXPECT_EQ(opened.size(), c.enabled ? 1u : 0u) << c.url;
  }
}

TEST(ChatLinkMenus, SplitGoesThroughTheTabActionsOrFallsBackToAPlainOpen) {
  platform::VirtualScheduler vs;
  // Installed for the whole test so that the copy action at the end is queued on vs and runs when
  // the test pumps it.
  platform::ScopedScheduler installed{vs};
  const QUrl url("sandbox:/a.txt");
  std::vector<std::string> log;
  ChatLinkContext plain{{}, [&](const QUrl& u) { log.push_back("open " + u.toString().toStdString()); }, {}, {}};
  orvek::performChatLinkAction(Action::openInSplit, url, plain);
  EXPECT_EQ(log, (std::vector<std::string>{"open sandbox:/a.txt"}));

  log.clear();
  // The copied callback still refers to the same log, so wrapper and opening are recorded in one
  // sequence.
  ChatLinkContext tabs = plain;
  // The wrapper receives the place and a body that does the opening; the link opens only because
  // body() is called. The braces in the log prove that the opening happens inside the wrapper and
  // not before or after it.
  tabs.opening = [&](orvek::ChatLink::Place place, const std::function<void()>& body) {
    log.push_back(place == orvek::ChatLink::Place::split ? "split{" : "tab{");
    body();
    log.push_back("}");
  };
  orvek::performChatLinkAction(Action::openInSplit, url, tabs);
  orvek::performChatLinkAction(Action::openInNewTab, url, tabs);
  EXPECT_EQ(log, (std::vector<std::string>{"split{", "open sandbox:/a.txt", "}", "tab{", "open sandbox:/a.txt", "}"}));

  // Copy puts the absolute string on the clipboard (on the clipboard queue, a turn later).
  orvek::performChatLinkAction(Action::copy, QUrl("https://x.example/a b"), plain);
  // Runs the queued clipboard work; the text is read only after this. The space in "a b" arrives
  // percent-encoded as "a%20b".
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://x.example/a%20b"));
}

// Feeds five links through one handler. They vary the letter case of the scheme, the "//" form and
// the length of the hash, and one is an ordinary web link. Exactly one may ask for a diff, and the
// other four must reach the inherited action, so none is lost or handled twice.
TEST(CommitLinkHandling, CommitLinksShowTheDiffAndOthersPassOn) {
  std::vector<orvek::GitInfoDiffRequest> diffs;
  std::vector<std::string> inherited;
  orvek::CommitLinkHandler handler{
      true, orvek::EnvironmentAction<orvek::GitInfoDiffRequest>{orvek::ActionId(std::string("diff")),
                                                               [&](orvek::GitInfoDiffRequest r) { diffs.push_back(r); }},
      [&](const QUrl& u) { inherited.push_back(u.toString().toStdString()); }};
  for (const char* u : {"orvek-commit:abc1234", "ORVEK-COMMIT:abc1234", "orvek-commit://abc1234", "orvek-commit:abc123",
                        "https://x.example"}) {
    handler.open(QString::fromUtf8(u));
  }
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0], (orvek::GitInfoDiffRequest{"abc1234", std::nullopt}));
  EXPECT_EQ(inherited.size(), 4u);

  // Without a show-diff action commit links reach the inherited action unchanged.
  orvek::CommitLinkHandler bare{true, std::nullopt, handler.inheritedOpenURL};
  // The bare handler copied the inherited callback, which appends to the same vector, so back() is
  // the link opened here.
  bare.open(QStringLiteral("orvek-commit:abc1234"));
  EXPECT_EQ(inherited.back(), "orvek-commit:abc1234");
}

class ChatLinkClicks : public ::testing::Test {
 protected:
  // The measuring function returns 7 for each byte and ignores its flag, so "guide" measures 35
  // whatever fonts the machine has.
  ChatLinkClicks() : caches(vs, [](std::string_view t, bool) { return 7.0 * static_cast<double>(t.size()); }) {}

  // A view of text already parsed, shown, with the point of its first link and a point on plain text.
  void show(const std::string& text) {
    // Must come before the view is created, with the same text and key, so that the parse is ready
    // when the view looks it up.
    caches.prewarm(text, std::string("k"));
    view = std::make_unique<orvek::FormattedTextView>(text, std::string("k"), orvek::AppFont::body(), caches);
    view->resize(500, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (auto* p : view->findChildren<orvek::SelectableTextView*>()) {
      const int y = static_cast<int>(p->textLayout().lineAt(0).rect().center().y());
      // Walks along the middle of a piece's first line in steps of 2 pixels and stops at the first
      // hit. Once piece is set the condition also fails for every later piece, so the first link
      // found is kept. A link that starts on a second line would not be found.
      for (int x = 1; x < p->width() && !piece; x += 2) {
        const QPoint at(x, y);
        if (!p->linkAt(at).isEmpty()) {
          piece = p;
          onLink = at;
        }
      }
    }
    ASSERT_NE(piece, nullptr);
    // The leftmost pixel of the same line, so the text passed to show() has to begin with plain
    // words and not with a link. The check below enforces that.
    offLink = QPoint(1, onLink.y());
    ASSERT_TRUE(piece->linkAt(offLink).isEmpty());
  }

  // The order of these members matters, as they are destroyed in reverse: the view goes before the
  // caches it reads, and the caches before the scheduler they were given.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  orvek::MarkdownCaches caches;
  std::unique_ptr<orvek::FormattedTextView> view;
  orvek::SelectableTextView* piece = nullptr;
  QPoint onLink;
  QPoint offLink;
};

// Separates the two reactions to a click on a link: a plain left click emits linkActivated and
// makes no menu, while a right click or Ctrl-click shows the menu and emits nothing. The signal
// count stays at 1 to the end.
TEST_F(ChatLinkClicks, PlainClicksPassThroughWhileRightAndCtrlClicksOpenTheMenu) {
  show("Read the [guide](https://docs.example/guide) first.");
  std::vector<QString> activated;
  QObject::connect(view.get(), &orvek::FormattedTextView::linkActivated,
                   [&](const QString& url) { activated.push_back(url); });

  QTest::mouseClick(piece, Qt::LeftButton, {}, onLink);
  EXPECT_EQ(activated, (std::vector<QString>{"https://docs.example/guide"}));
  EXPECT_EQ(view->linkMenu(), nullptr);

  // A right-click beside the link is not taken.
  QTest::mouseClick(piece, Qt::RightButton, {}, offLink);
  EXPECT_EQ(view->linkMenu(), nullptr);

  for (const auto& [button, modifiers] : {std::pair{Qt::RightButton, Qt::KeyboardModifiers()},
                                          std::pair{Qt::LeftButton, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
    QTest::mouseClick(piece, button, modifiers, onLink);
    QMenu* menu = view->linkMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(describeMenu(menu), (std::vector<std::string>{"Open Link in Browser", "-", "Copy Link"}));
    // Closed here so that the visibility check in the second round can pass only if the Ctrl-click
    // showed a menu itself.
    menu->close();
  }
  // The Ctrl-click did not also follow the link.
  EXPECT_EQ(activated.size(), 1u);
}

TEST_F(ChatLinkClicks, TheMenuCopiesAndOpensInAppLinksWithTheContext) {
  show("Open [the VM](https://vm1.web.example/app) now.");
  std::vector<std::string> log;
  // The web host equals the link's host, which makes the link an in-app one and gives its menu the
  // split item. No tab wrapper is set, so choosing split falls back to the plain open callback,
  // and the log gets the bare URL.
  view->setLinkContext({std::string("vm1.web.example"),
                        [&](const QUrl& u) { log.push_back(u.toString().toStdString()); },
                        {},
                        {}});
  QTest::mouseClick(piece, Qt::RightButton, {}, onLink);
  ASSERT_NE(view->linkMenu(), nullptr);
  view->linkMenu()->findChild<QAction*>("link-open-split")->trigger();
  EXPECT_EQ(log, (std::vector<std::string>{"https://vm1.web.example/app"}));
}

// Where each link is drawn in a view's text pieces: the piece and a point on it, by link.
std::map<QString, std::pair<orvek::SelectableTextView*, QPoint>> shownLinkPoints(QWidget* view) {
  std::map<QString, std::pair<orvek::SelectableTextView*, QPoint>> out;
  for (auto* piece : view->findChildren<orvek::SelectableTextView*>()) {
    for (int y = 1; y < piece->height(); y += 3) {
      for (int x = 1; x < piece->width(); x += 2) {
        const QString link = piece->linkAt(QPointF(x, y));
        if (!link.isEmpty() && !out.count(link)) out[link] = {piece, QPoint(x, y)};
      }
    }
  }
  return out;
}

// Shared setup for tests that click links in whole views. The caches are declared after the
// scheduler they are built on, so they are destroyed first.
class ShownLinks : public ::testing::Test {
 protected:
  // A shown view of `text` from prewarmed caches.
  template <typename Make>
  QWidget* shown(const std::string& text, const std::string& key, Make make) {
    caches.prewarm(text, key);
    QWidget* view = make(text, key);
    view->resize(900, 200);
    view->show();
    // EXPECT is used here because the ASSERT macros need a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    return view;
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  orvek::MarkdownCaches caches{vs};
};

// Follows file links from the parsed message to the message's file handler. Of the four links in
// the body only the two file links are drawn, and clicking them must yield two download decisions
// and no call to openURL.
TEST_F(ShownLinks, VMFileLinksReachTheMessagesFileHandler) {
  const std::string body = "Saved [the log](sandbox:/home/u/run.log), [notes](docs/notes.md), [chat](irc://h/x) "
                           "and [top](#top).";
  auto context = std::make_shared<orvek::MessageGroupContext>();
  // A plain pointer to the fixture's caches, which outlive the context and the view made in this
  // test.
  context->caches = &caches;
  // The download URLs are built on this address, which is why the host checked below is
  // vm.example.com.
  context->tools.drevanURL = "https://vm.example.com";
  std::vector<orvek::MessageFileLinks::Decision> files;
  std::vector<std::string> web;
  context->openFileLink = [&](const orvek::MessageFileLinks::Decision& d, QWidget*) { files.push_back(d); };
  context->openURL = [&](const QUrl& url) { web.push_back(url.toString().toStdString()); };
  orvek::MessageSnapshot::Fields f;
  f.messageID = "m1";
  f.conversationID = "c1";
  f.type = "agent";
  f.displayText = body;
  // The fields are moved into the message, so f must not be read after this.
  const orvek::MessageSnapshot message(std::move(f));
  // The key is derived from the message because MessageContentView is given no key: the prewarmed
  // entry has to be the one that the view works out for itself.
  std::unique_ptr<QWidget> view(shown(body, orvek::MessageGroupRules::countedCacheKey(message),
                                      [&](const std::string&, const std::string&) -> QWidget* {
                                        return new orvek::MessageContentView(
                                            message, nullptr, orvek::MessageContentView::Mode::text, context);
                                      }));
  const auto links = shownLinkPoints(view.get());
  // The parser keeps links to VM files; other schemes and in-page anchors keep their text only.
  ASSERT_EQ(links.size(), 2u);
  for (const char* link : {"sandbox:/home/u/run.log", "docs/notes.md"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(links.count(QString::fromLatin1(link)));
    const auto& [piece, point] = links.at(QString::fromLatin1(link));
    QTest::mouseClick(piece, Qt::LeftButton, {}, point);
  }
  ASSERT_EQ(files.size(), 2u);
  // The decisions arrive in click order, so index 0 belongs to run.log and index 1 to notes.md.
  EXPECT_EQ(files[0].downloadURL.host(), "vm.example.com");
  EXPECT_NE(files[0].downloadURL.toString().indexOf("run.log"), -1);
  EXPECT_NE(files[1].downloadURL.toString().indexOf("notes.md"), -1);
  EXPECT_TRUE(web.empty());
}

// All three links are drawn here, the sandbox one included, so the choice is made on the click:
// three clicks lead to two openings.
TEST_F(ShownLinks, TheFormattedTextFactoryOpensOnlyLinksThatMayLeaveTheApp) {
  const std::string body = "Read [the guide](https://docs.example/guide), [a file](sandbox:/tmp/a.txt) and "
                           "[mail](mailto:me@example.com).";
  std::vector<std::string> opened;
  std::unique_ptr<QWidget> view(shown(body, "card:1", [&](const std::string& text, const std::string& key) {
    return orvek::makeFormattedText(text, key, caches, orvek::AppFont::body(), nullptr, nullptr,
                                         [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  }));
  const auto links = shownLinkPoints(view.get());
  ASSERT_EQ(links.size(), 3u);
  for (const auto& [link, at] : links) QTest::mouseClick(at.first, Qt::LeftButton, {}, at.second);
  // Sorting makes the comparison independent of the order in which the links were clicked.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://docs.example/guide", "mailto:me@example.com"}));
  // The view reads the caches object it is given: another, empty one has no parse to draw links from.
  orvek::MarkdownCaches other{vs};
  // Same text and key as before, so the caches object is the one thing that differs and accounts
  // for the missing links.
  std::unique_ptr<orvek::FormattedTextView> fresh(
      orvek::makeFormattedText(body, std::string("card:1"), other, orvek::AppFont::body()));
  fresh->resize(900, 200);
  fresh->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
  EXPECT_TRUE(shownLinkPoints(fresh.get()).empty());
}

}  // namespace
