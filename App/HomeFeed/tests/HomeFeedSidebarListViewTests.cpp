#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QHelpEvent>
#include <QtGui/QHoverEvent>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Look/AppFont.h"
#include "App/Look/AppStyle.h"
#include "App/HomeFeed/HomeFeedSidebarRowWidgets.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/Scheduler.h"
#include "TestSupport/Pump.h"

namespace orvek {
namespace {


RecentFeedItem viewConv(const std::string& id, const std::string& vm, const std::string& title) {
  RecentConversation c;
  c.conversationID = id;
  c.vmName = vm;
  c.title = title;
  c.snippet = "Last words of " + title;
  return RecentFeedItem::conversation(c);
}

TEST(HomeFeedSidebarListWidget, PaintsRowsNamesThemAndReportsClicksWithModifiers) {
  sidebartest::useFusion();
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(280, 420);
  SidebarListInputs in;
  RecentVM vm;
  vm.vmName = "build-box";
  in.items = {RecentFeedItem::vm(vm), viewConv("c1", "build-box", "Fix the release build"),
              viewConv("c2", "web", "Tidy the landing page")};
  in.refreshErrorLabels = {"other@example.com"};
  in.chatsFor = [](const std::string& name) -> std::optional<VMChatsShown> {
    if (name != "build-box") return std::nullopt;
    RecentConversation chat;
    chat.conversationID = "k1";
    chat.vmName = name;
    chat.title = "Older chat on the box";
    return VMChatsShown{{chat}, true};
  };
  int retries = 0;
  list.makeRowWidget = [&](const SidebarRow& row) -> QWidget* {
    if (row.kind == SidebarRow::Kind::refreshError) {
      return new HomeFeedSidebarRefreshErrorView(row.names, [&] { ++retries; });
    }
    return nullptr;
  };
  std::vector<std::string> clicks;
  list.onActivate = [&](const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers modifiers) {
    clicks.push_back(row.key + (item ? "+item" : "") + (modifiers.testFlag(Qt::ControlModifier) ? "+cmd" : ""));
  };
  list.setContent(buildSidebarList(std::move(in)));
  list.show();

  EXPECT_EQ(list.rowNamed("home-row-vm-build-box"), 1);
  EXPECT_EQ(list.rowNamed("home-vm-chat-k1"), 2);
  EXPECT_EQ(list.rowNamed("home-vm-more-chats-build-box"), 3);
  EXPECT_EQ(list.rowNamed("conversation-row-0"), 4);
  EXPECT_EQ(list.rowNamed("home-row-conv-c2"), 5);

  list.activateRow(list.rowNamed("conversation-row-0"), Qt::ControlModifier);
  list.activateRow(list.rowNamed("home-vm-more-chats-build-box"));
  EXPECT_EQ(clicks, (std::vector<std::string>{"conv:build-box|c1+item+cmd", "more:build-box"}));

  auto* retry = list.findChild<QPushButton*>("home-accounts-refresh-retry");
  ASSERT_NE(retry, nullptr);
  retry->click();
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(testsupport::saveScreen(list, "home-sidebar-list").isEmpty());
}

// New content (a search narrowing, a reordered feed) keeps the layouts of the rows that show the same item at the same
// size; a row whose item changed is laid out again, and the list then looks as a list given that content from the
// start.
TEST(HomeFeedSidebarListWidget, NewContentReusesLayoutsOfUnchangedRowsOnly) {
  sidebartest::useFusion();
  const auto content = [](std::vector<RecentFeedItem> items) {
    SidebarListInputs in;
    in.items = std::move(items);
    return buildSidebarList(std::move(in));
  };
  RecentVM vm;
  vm.vmName = "build-box";
  const auto a = RecentFeedItem::vm(vm);
  const auto b = viewConv("c1", "build-box", "Fix the release build");
  const auto c = viewConv("c2", "web", "Tidy the landing page");
  const auto cRenamed = viewConv("c2", "web", "Tidy every page of the site");
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(280, 300);
  list.setContent(content({a, b, c}));
  list.show();
  (void)list.viewport()->grab();
  const int first = list.delegate().rowLayoutsMade();
  EXPECT_EQ(first, 3);

  // The same rows in another order, one of them left out: nothing is laid out again.
  list.setContent(content({c, a}));
  (void)list.viewport()->grab();
  EXPECT_EQ(list.delegate().rowLayoutsMade(), first);

  // The renamed conversation is laid out again; the two others are not.
  list.setContent(content({b, cRenamed, a}));
  const QImage shown = list.viewport()->grab().toImage();
  EXPECT_EQ(list.delegate().rowLayoutsMade(), first + 2);  // b was set aside two contents ago: made again too

  HomeFeedSidebarListView fresh(platform::Scheduler::real());
  fresh.resize(280, 300);
  fresh.setContent(content({b, cRenamed, a}));
  fresh.show();
  EXPECT_EQ(shown, fresh.viewport()->grab().toImage());
}

// One walk tells whether the rows share one height (feed rows of one shape, no card) and where the control rows are;
// asked without the list of control rows, the answer is the same.
TEST(HomeFeedSidebarListWidget, RowsShareOneHeightAndControlRowsInOneWalk) {
  RecentVM vm;
  vm.vmName = "build-box";
  const auto vmRow = RecentFeedItem::vm(vm);
  RecentConversation plain;
  plain.conversationID = "p1";
  plain.vmName = "web";
  struct Case {
    const char* name;
    std::vector<RecentFeedItem> items;
    std::vector<std::string> suggestions;
    bool archived;
    bool shared;
    std::vector<std::size_t> controls;
  };
  const Case cases[] = {
      {"VM rows", {vmRow, vmRow}, {}, false, true, {}},
      {"conversations of one shape", {viewConv("c1", "web", "A"), viewConv("c2", "web", "B")}, {}, false, true, {}},
      {"a VM and a conversation", {vmRow, viewConv("c1", "web", "A")}, {}, false, false, {}},
      {"with and without a subtitle", {viewConv("c1", "web", "A"), RecentFeedItem::conversation(plain)}, {}, false,
       false, {}},
      {"no rows: the empty state", {}, {}, false, false, {0}},
      {"suggestions, VMs and the archived toggle", {vmRow, vmRow}, {"build-box"}, true, false, {0, 3}},
  };
  for (const auto& c : cases) {
    SidebarListInputs in;
    in.items = c.items;
    in.conversationsMode = !c.suggestions.empty();
    in.suggestions = c.suggestions;
    in.archivedSectionShown = c.archived;
    const auto content = buildSidebarList(std::move(in));
    std::vector<std::size_t> controls;
    EXPECT_EQ(HomeFeedSidebarDelegate::rowsShareOneHeight(content, &controls), c.shared) << c.name;
    EXPECT_EQ(HomeFeedSidebarDelegate::rowsShareOneHeight(content), c.shared) << c.name;
    EXPECT_EQ(controls, c.controls) << c.name;
  }
}

TEST(HomeFeedSidebarListWidget, EmptyStatesRender) {
  sidebartest::useFusion();
  struct Case {
    SidebarStateInputs in;
    const char* screen;
    const char* button;
  };
  SidebarStateInputs failed;
  failed.error = "The service did not answer.";
  SidebarStateInputs searching;
  searching.serverSearchPending = {"alpha", "beta", "gamma", "delta"};
  SidebarStateInputs none;
  none.searchQuery = "zzz";
  const Case cases[] = {{failed, "home-sidebar-state-error", "home-error-retry"},
                        {searching, "home-sidebar-state-searching", ""},
                        {none, "home-sidebar-state-no-results", ""}};
  for (const auto& c : cases) {
    HomeFeedSidebarListView list(platform::Scheduler::real());
    list.resize(280, 360);
    int pressed = 0;
    list.makeRowWidget = [&](const SidebarRow& row) -> QWidget* {
      return row.kind == SidebarRow::Kind::state ? new HomeFeedSidebarStateView(*row.state, [&] { ++pressed; })
                                                 : nullptr;
    };
    SidebarListInputs in;
    in.state = chooseSidebarState(c.in);
    list.setContent(buildSidebarList(std::move(in)));
    list.show();
    if (*c.button) {
      auto* button = list.findChild<QPushButton*>(c.button);
      ASSERT_NE(button, nullptr) << c.screen;
      button->click();
      EXPECT_EQ(pressed, 1);
    }
    EXPECT_FALSE(testsupport::saveScreen(list, c.screen).isEmpty());
  }
}

// The row under the pointer is drawn a shade apart from the rows beside it, in both palettes; the marks of a row
// (the count of tags that did not fit, the pin) tell what they mean in a tooltip, and plain parts of a row have none.
TEST(HomeFeedSidebarListWidget, HoveredRowIsShadedAndMarksHaveTooltips) {
  sidebartest::useFusion();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    HomeFeedSidebarListView list(platform::Scheduler::real());
    list.setPalette(dark ? darkPalette() : lightPalette());
    list.resize(240, 420);
    RecentConversation tagged;
    tagged.conversationID = "c1";
    tagged.vmName = "build-box";
    tagged.title = "Fix the release build";
    tagged.parsedTags = {"pin", "backend", "frontend", "infra", "release", "urgent"};
    tagged.isPinned = true;
    RecentConversation unread = *viewConv("c4", "web", "Answer the review").asConversation();
    unread.unread = true;
    SidebarListInputs in;
    in.items = {RecentFeedItem::conversation(tagged), viewConv("c2", "web", "Tidy the landing page"),
                viewConv("c3", "web", "Write the notes"), RecentFeedItem::conversation(unread)};
    list.setContent(buildSidebarList(std::move(in)));
    list.show();
    const int first = list.rowNamed("conversation-row-0");
    const int second = list.rowNamed("home-row-conv-c2");
    const int third = list.rowNamed("home-row-conv-c3");
    ASSERT_GE(first, 0);
    const QRect secondRect = list.visualRect(list.listModel().index(second));
    const QRect thirdRect = list.visualRect(list.listModel().index(third));

    // Hover the second row: a spot in its padding differs from the same spot of the third row by the hover shade.
    const QPoint over = secondRect.center();
    QHoverEvent hover(QEvent::HoverMove, QPointF(over), list.viewport()->mapToGlobal(QPointF(over)), QPointF(-1, -1));
    QApplication::sendEvent(list.viewport(), &hover);
    QApplication::processEvents();
    const QImage shot = list.viewport()->grab().toImage();
    const QColor hovered = shot.pixelColor(secondRect.left() + 2, secondRect.top() + 3);
    const QColor plain = shot.pixelColor(thirdRect.left() + 2, thirdRect.top() + 3);
    const QRect firstRect = list.visualRect(list.listModel().index(first));
    EXPECT_EQ(shot.pixelColor(firstRect.left() + 2, firstRect.top() + 3), plain);
    EXPECT_NE(hovered, plain);
    EXPECT_GE(std::abs(hovered.lightness() - plain.lightness()), 4);
    EXPECT_FALSE(testsupport::saveScreen(list, dark ? "home-sidebar-row-hover-dark" : "home-sidebar-row-hover")
                     .isEmpty());

    // The marks' tooltips, found where the row lays them out.
    FeedRowStyle style;
    style.palette = list.palette();
    style.now = platform::Scheduler::real().nowWall();
    FeedRow row;
    row.item = *list.listModel().itemAt(first);
    const FeedRowLayout layout =
        FeedRowPainter::layout(row, list.delegate().contentBounds(first, SidebarRow::Kind::feedItem, QRectF(firstRect)),
                               style);
    struct Case {
      const char* element;
      const char* tooltipStart;
    };
    const Case cases[] = {{"conversation-tag-count", " more tags: #"}, {"conversation-pinned", "Pinned"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.element);
      const auto* element = layout.find(c.element);
      ASSERT_NE(element, nullptr);
      const QPoint at = element->rect.center().toPoint();
      QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
      QApplication::sendEvent(list.viewport(), &help);
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_TRUE(QToolTip::text().contains(QString::fromUtf8(c.tooltipStart))) << QToolTip::text().toStdString();
    }
    // An unread row's dot stands before its title, centred half an x-height above the title's baseline; the title
    // keeps the line a read row's title has.
    {
      const QRect unreadRect = list.visualRect(list.listModel().index(list.rowNamed("home-row-conv-c4")));
      FeedRow unreadRow;
      unreadRow.item = *list.listModel().itemAt(list.rowNamed("home-row-conv-c4"));
      FeedRow readRow;
      readRow.item = *list.listModel().itemAt(third);
      const QRectF origin(QPointF(0, 0), QSizeF(unreadRect.size()));
      const auto unreadLayout = FeedRowPainter::layout(unreadRow, origin, style);
      const auto readLayout = FeedRowPainter::layout(readRow, origin, style);
      const auto* dot = unreadLayout.find("unread-dot");
      const auto* title = unreadLayout.find("home-conv-title-c4");
      const auto* readTitle = readLayout.find("home-conv-title-c3");
      ASSERT_TRUE(dot && title && readTitle);
      EXPECT_EQ(title->rect.top(), readTitle->rect.top());
      EXPECT_EQ(title->rect.height(), readTitle->rect.height());
      const double baseline = title->rect.top() + QFontMetricsF(title->font).ascent();
      EXPECT_NEAR(dot->rect.center().y(), baseline - AppFont::body().xHeight(1) / 2, 1.0);
      EXPECT_NEAR(title->rect.left() - dot->rect.right(), 5, 0.5);
    }

    // The hidden tags are the ones named.
    QHelpEvent onCount(QEvent::ToolTip, layout.find("conversation-tag-count")->rect.center().toPoint(),
                       list.viewport()->mapToGlobal(layout.find("conversation-tag-count")->rect.center().toPoint()));
    QApplication::sendEvent(list.viewport(), &onCount);
    EXPECT_TRUE(QToolTip::text().endsWith(QStringLiteral("#urgent"))) << QToolTip::text().toStdString();
    // The title has no tooltip.
    const QPoint onTitle = layout.find("home-conv-title-c1")->rect.center().toPoint();
    const QString countTip = QToolTip::text();
    QHelpEvent plainHelp(QEvent::ToolTip, onTitle, list.viewport()->mapToGlobal(onTitle));
    QApplication::sendEvent(list.viewport(), &plainHelp);
    // No tip of its own takes the place of the count's, which fades out.
    EXPECT_TRUE(QToolTip::text() == countTip || QToolTip::text().isEmpty()) << QToolTip::text().toStdString();
    EXPECT_TRUE(testsupport::pumpUntil([] { return !QToolTip::isVisible(); }, 30000));
    EXPECT_TRUE(QToolTip::text() == countTip || QToolTip::text().isEmpty()) << QToolTip::text().toStdString();
  }
}

}  // namespace
}  // namespace orvek
