// The rows under an expanded VM: where a nested chat row and the "Show more" row put their background, content and
// bottom separator (a table over the pure geometry), and the sidebar list drawing them, with the rename field over
// a nested chat's title and a picture of an expanded VM.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>

#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/FeedRowPainterNested.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {

RecentConversation nestedRowsChat(const std::string& id, const std::string& title,
                                  std::vector<std::string> tags = {}) {
  RecentConversation c;
  c.conversationID = id;
  c.vmName = "build-box";
  c.title = title;
  c.parsedTags = std::move(tags);
  return c;
}

// A list with one VM expanded over `chats`, "Show more" after them when `more`, and a conversation row below.
SidebarListContent nestedRowsContent(std::vector<RecentConversation> chats, bool more) {
  SidebarListInputs in;
  RecentVM vm;
  vm.vmName = "build-box";
  RecentConversation below = nestedRowsChat("c9", "A top-level conversation");
  below.vmName = "web";
  below.snippet = "Its last words";
  in.items = {RecentFeedItem::vm(vm), RecentFeedItem::conversation(below)};
  in.chatsFor = [chats, more](const std::string& name) -> std::optional<VMChatsShown> {
    if (name != "build-box") return std::nullopt;
    return VMChatsShown{chats, more, 0};
  };
  return buildSidebarList(std::move(in));
}

// Whether the row's bottom pixel row in the list's picture differs from the background across the row's full width
// (the separator is drawn there).
bool nestedRowsSeparatorAt(const QImage& image, const QRect& rowRect, const QColor& background) {
  const int y = rowRect.bottom();
  int differing = 0;
  for (int x = rowRect.left(); x <= rowRect.right(); ++x) {
    if (image.pixel(x, y) != background.rgb()) ++differing;
  }
  return differing == rowRect.width();
}

}  // namespace

TEST(HomeFeedNestedChatRows, ChatRowGeometryTable) {
  const QRectF rect(0, 100, 300, 28);
  const QLineF bottom(0, 127.5, 300, 127.5);
  struct Case {
    const char* name;
    bool showMoreFollows;
    bool lastShown;
    std::optional<QLineF> separator;
  };
  const std::vector<Case> cases = {
      {"a middle chat, more follows", true, false, std::nullopt},
      {"the last chat, more follows", true, true, std::nullopt},
      {"a middle chat, nothing follows", false, false, std::nullopt},
      {"the last chat, nothing follows", false, true, bottom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NestedRowGeometry g = nestedChatRowGeometry(rect, c.showMoreFollows, c.lastShown);
    EXPECT_EQ(g.background, rect);  // no insets: the background fills the row
    EXPECT_EQ(g.content, QRectF(42, 103, 252, 22));  // padding 3 / 6 + 36 lead / 3 / 6
    EXPECT_EQ(g.separator, c.separator);
  }
  // The separator starts at the row's own leading edge, wherever the row stands.
  EXPECT_EQ(nestedChatRowGeometry(QRectF(10, 0, 200, 30), false, true).separator, QLineF(10, 29.5, 210, 29.5));
  // A row narrower than its paddings keeps an empty content rect instead of a negative one.
  EXPECT_EQ(nestedChatRowGeometry(QRectF(0, 0, 30, 28), false, false).content.width(), 0.0);
  EXPECT_EQ(nestedChatRowHeight(20), 26.0);
  EXPECT_EQ(nestedChatContentWidth(300), 252.0);
  EXPECT_EQ(nestedChatContentWidth(20), 0.0);
}

TEST(HomeFeedNestedChatRows, ShowMoreRowGeometry) {
  const NestedRowGeometry g = showMoreRowGeometry(QRectF(0, 50, 300, 26));
  EXPECT_EQ(g.background, QRectF(0, 50, 300, 26));
  EXPECT_EQ(g.content, QRectF(42, 54, 252, 16));  // insets 4 / 6 / 6 / 6, then the leading padding of 36
  EXPECT_EQ(g.separator, QLineF(0, 75.5, 300, 75.5));
}

TEST(HomeFeedNestedChatRows, ListDrawsSeparatorsBackgroundsAndTheRenameField) {
  sidebartest::useFusion();
  struct Case {
    const char* screen;
    bool more;
    // Per nested chat row, whether its bottom edge carries the separator.
    std::vector<bool> separators;
  };
  const std::vector<Case> cases = {
      {"home-sidebar-nested-chats-more", true, {false, false, false}},
      {"home-sidebar-nested-chats-end", false, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    HomeFeedSidebarListView list(platform::Scheduler::real());
    list.resize(300, 360);
    list.setContent(nestedRowsContent({nestedRowsChat("k1", "Older chat on the box"),
                                       nestedRowsChat("k2", "Tagged chat", {"backend", "urgent"}),
                                       nestedRowsChat("k3", "A chat with a long title that the row has to cut short")},
                                      c.more));
    list.show();
    const QImage image = list.viewport()->grab().toImage();
    const QColor background = FeedRowPainter::rowBackground(list.palette());

    for (std::size_t i = 0; i < c.separators.size(); ++i) {
      const int row = list.rowNamed(QString::fromStdString("home-vm-chat-k" + std::to_string(i + 1)));
      ASSERT_GE(row, 0);
      const QRect rect = list.visualRect(list.listModel().index(row));
      // The grouped background fills the row from its leading edge; the content starts past the lead.
      EXPECT_EQ(image.pixel(rect.left() + 1, rect.top() + 1), background.rgb()) << i;
      EXPECT_EQ(nestedRowsSeparatorAt(image, rect, background), c.separators[i]) << i;
    }
    // A tagged chat shows its tag line: its row is taller than an untagged one.
    const int plain = list.visualRect(list.listModel().index(list.rowNamed("home-vm-chat-k1"))).height();
    const int tagged = list.visualRect(list.listModel().index(list.rowNamed("home-vm-chat-k2"))).height();
    EXPECT_GT(tagged, plain);
    const int more = list.rowNamed("home-vm-more-chats-build-box");
    if (c.more) {
      ASSERT_GE(more, 0);
      const QRect rect = list.visualRect(list.listModel().index(more));
      EXPECT_EQ(image.pixel(rect.left() + 1, rect.top() + 1), background.rgb());
      EXPECT_TRUE(nestedRowsSeparatorAt(image, rect, background));
    } else {
      EXPECT_EQ(more, -1);
    }
    EXPECT_FALSE(testsupport::saveScreen(list, c.screen).isEmpty());
  }

  // The rename field stands over a nested chat's title, past the lead, inside its row.
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(300, 360);
  list.setContent(nestedRowsContent({nestedRowsChat("k1", "Older chat on the box")}, false));
  list.show();
  auto* field = new QLineEdit(QStringLiteral("Older chat on the box"), list.viewport());
  list.setTitleEditor(field, "k1");
  const QRect rowRect = list.visualRect(list.listModel().index(list.rowNamed("home-vm-chat-k1")));
  EXPECT_GE(field->geometry().left(), rowRect.left() + 40);
  EXPECT_LE(field->geometry().left(), rowRect.left() + 44);
  EXPECT_TRUE(rowRect.contains(field->geometry().center()));
  EXPECT_FALSE(testsupport::saveScreen(list, "home-sidebar-nested-chat-rename").isEmpty());
}

}  // namespace orvek
