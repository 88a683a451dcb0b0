/*
 * Checks how an area is shared between a chat and a web page, from the bare arithmetic up to the
 * live widget. The frame calculation turns bounds and a split fraction into three rectangles, the
 * layout hands these to widgets by role, and the area adds the current pane, dimming during a drag
 * and an observed width. Most cases are 812 wide: less the 12 of the divider that leaves 800, so a
 * split of 0.5 gives 400 to each side.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <optional>

#include <QtWidgets/QGraphicsOpacityEffect>

#include "App/VMWeb/VMPaneArea.h"
#include "App/VMWeb/VMPaneLayout.h"

using namespace orvek;

namespace {

TEST(VMPaneLayoutTest, PaneFramesTable) {
  struct Case {
    const char* name;
    double x0, width;
    std::optional<double> split;
    double chatWidth, dividerX, webX, webWidth;
  };
  // The expected chat width is the split of the width less 12, kept between 340 and what leaves
  // the web pane 360; the 340 wins when both cannot hold. For 0.9 of 800 that is 720, cut to 440.
  // At width 512 the chat keeps 340 and the web pane gets 512 - 352 = 160, and never less than 0.
  // For 1013, half of 1001 is 500.5, rounded to 501.
  const Case cases[] = {
      {"split 0.5 of 812", 0, 812, 0.5, 400, 400, 412, 400},
      {"the web pane keeps 360", 0, 812, 0.9, 440, 440, 452, 360},
      {"the chat keeps 340", 0, 812, 0.1, 340, 340, 352, 460},
      {"an offset area", 20, 812, 0.5, 400, 420, 432, 400},
      {"narrow: the web pane shrinks", 0, 512, 0.5, 340, 340, 352, 160},
      {"narrower: the chat passes the edge", 0, 300, 0.5, 340, 340, 352, 0},
      {"narrower than the divider", 0, 8, 0.5, 340, 340, 352, 0},
      {"halves round away from zero", 0, 1013, 0.5, 501, 501, 513, 500},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const QRectF bounds(k.x0, 5, k.width, 300);
    const VMPaneFrames f = VMPaneLayout::paneFrames(bounds, k.split);
    EXPECT_EQ(f.chat, QRectF(k.x0, 5, k.chatWidth, 300));
    EXPECT_EQ(f.divider, QRectF(k.dividerX, 5, 12, 300));
    EXPECT_EQ(f.web, QRectF(k.webX, 5, k.webWidth, 300));
  }
  const QRectF bounds(10, 5, 812, 300);
  // Without a split both panes get the whole area and lie on top of each other.
  const VMPaneFrames none = VMPaneLayout::paneFrames(bounds, std::nullopt);
  EXPECT_EQ(none.chat, bounds);
  EXPECT_EQ(none.web, bounds);
  EXPECT_EQ(none.divider, QRectF(10, 5, 0, 300)) << "a zero-width divider at the leading edge";
}

TEST(VMPaneLayoutTest, PlacesEveryPaneByItsRoleAndSizesToTheLargest) {
  QWidget area;
  auto* layout = new VMPaneLayout(&area);
  auto* chat = new QWidget;
  auto* web = new QWidget;
  auto* divider = new QWidget;
  auto* info = new QWidget;
  layout->addPane(chat, VMPaneRole::chat);
  layout->addPane(web, VMPaneRole::web);
  layout->addPane(divider, VMPaneRole::divider);
  layout->addWidget(info);  // no role: full
  EXPECT_EQ(layout->role(info), VMPaneRole::full);
  chat->setMinimumSize(100, 50);
  web->setMinimumSize(30, 80);
  // The largest minimum in each direction: 100 from the chat and 80 from the web pane, not their
  // sum.
  EXPECT_EQ(layout->minimumSize(), QSize(100, 80));

  // Setting the geometry by hand lays the panes out at once, with no window shown and no event
  // loop. It is repeated after each change of split or role.
  layout->setGeometry(QRect(0, 0, 812, 400));
  EXPECT_EQ(chat->geometry(), QRect(0, 0, 812, 400)) << "no split: the whole area";
  EXPECT_EQ(web->geometry(), QRect(0, 0, 812, 400));
  EXPECT_EQ(divider->geometry().width(), 0);
  layout->setSplit(0.5);
  layout->setGeometry(QRect(0, 0, 812, 400));
  EXPECT_EQ(chat->geometry(), QRect(0, 0, 400, 400));
  EXPECT_EQ(divider->geometry(), QRect(400, 0, 12, 400));
  EXPECT_EQ(web->geometry(), QRect(412, 0, 400, 400));
  EXPECT_EQ(info->geometry(), QRect(0, 0, 812, 400));
  layout->setRole(info, VMPaneRole::web);
  layout->setGeometry(QRect(0, 0, 812, 400));
  EXPECT_EQ(info->geometry(), web->geometry()) << "panes of one role share its frame";
}

TEST(VMPaneLayoutTest, DragOutcomesDimThePaneTheyWouldClose) {
  using WebBesideChat::DragOutcome;
  struct Case {
    std::optional<DragOutcome> outcome;
    double chat, web;
  };
  const Case cases[] = {{std::nullopt, 1, 1},
                        {DragOutcome::resize(0.3), 1, 1},
                        {DragOutcome::closeChat(), 0.4, 1},
                        {DragOutcome::closeWeb(), 1, 0.4}};
  for (const auto& k : cases) {
    EXPECT_EQ(WebBesideChat::paneOpacity(VMPaneRole::chat, k.outcome), k.chat);
    EXPECT_EQ(WebBesideChat::paneOpacity(VMPaneRole::web, k.outcome), k.web);
    EXPECT_EQ(WebBesideChat::paneOpacity(VMPaneRole::full, k.outcome), 1);
  }
  // Two resize outcomes are equal only when their fractions are too.
  EXPECT_EQ(DragOutcome::resize(0.3), DragOutcome::resize(0.3));
  EXPECT_NE(DragOutcome::resize(0.3), DragOutcome::resize(0.4));
  EXPECT_NE(DragOutcome::closeWeb(), DragOutcome::closeChat());
}

TEST(VMPaneAreaTest, ShowsTheCurrentPaneAloneOrTheChatBesideTheWebAndRecordsItsWidth) {
  VMPaneArea area;
  auto* chat = new QWidget;
  auto* web = new QWidget;
  auto* info = new QWidget;
  area.addWidget(chat, VMPaneRole::chat);
  area.addWidget(web, VMPaneRole::web);
  area.addWidget(info);
  area.resize(812, 400);
  area.show();
  EXPECT_EQ(area.areaWidth.peek(), 812);
  // The first pane added becomes the current one.
  EXPECT_EQ(area.currentWidget(), chat);
  area.setCurrentWidget(web);
  EXPECT_FALSE(chat->isVisible());
  EXPECT_TRUE(web->isVisible());
  EXPECT_FALSE(info->isVisible());
  EXPECT_EQ(web->geometry(), QRect(0, 0, 812, 400));

  area.setSplit(0.5);
  // Places the panes now instead of waiting for the posted layout pass.
  area.paneLayout()->setGeometry(area.rect());
  EXPECT_TRUE(chat->isVisible());
  EXPECT_TRUE(web->isVisible());
  EXPECT_EQ(web->geometry(), QRect(412, 0, 400, 400));
  area.setDragOutcome(WebBesideChat::DragOutcome::closeWeb());
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(web->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
  // Only the pane that the drag would close gets an effect.
  EXPECT_EQ(chat->graphicsEffect(), nullptr);
  area.setDragOutcome(std::nullopt);
  EXPECT_EQ(web->graphicsEffect(), nullptr) << "full opacity draws without an effect";

  area.removeWidget(web);
  // The width is still recorded after a pane has been taken out.
  area.resize(900, 400);
  EXPECT_EQ(area.areaWidth.peek(), 900);
}

}  // namespace
