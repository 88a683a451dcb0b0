// Tab drag geometry over made-up window frames: the press zone, the drop target (frontmost window, strip band,
// split pairs as one unit) and what a drop does (reorder, move to another window, tear off, refusals).

#include <gtest/gtest.h>

#include <vector>

#include "App/Tabs/TabDrag.h"
#include "TabLists.h"

using namespace orvek;

namespace {

struct DragWindow {
  int beeps = 0;
  TabsModel model{[this] {
    TabsModel::Environment env;
    env.beep = [this] { ++beeps; };
    return env;
  }()};

  explicit DragWindow(int tabs) {
    const std::vector<Tab> list = tabsOnOneVM(tabs);
    model.setTabs(list);
    model.setSelection(list.front().id);
  }
  QUuid id(std::size_t i) const { return model.tabs()[i].id; }

  // A window at (x, y) 1000 wide, its strip 38 high at the top, chips 120 wide from x + 78.
  TabDrag::WindowFrames frames(double x, double y) {
    TabDrag::WindowFrames f;
    f.model = &model;
    f.window = QRectF(x, y, 1000, 760);
    f.strip = QRectF(x, y, 1000, 38);
    for (std::size_t i = 0; i < model.tabs().size(); ++i) {
      f.chips[id(i)] = QRectF(x + 78 + 120.0 * static_cast<double>(i), y + 5, 120, 28);
    }
    return f;
  }
};

}  // namespace

TEST(TabDragGeometry, PressZoneAndBeforeTab) {
  EXPECT_EQ(TabDrag::pressZone(QRectF(100, 50, 1000, 38)), QRectF(176, 50, 884, 38));

  DragWindow w(4);
  auto f = w.frames(0, 0);
  struct Case {
    double x;
    std::optional<std::size_t> before;
  };
  // Chip i spans 78 + 120 i ... 198 + 120 i; its middle is 138 + 120 i. Exactly on a middle drops after.
  for (const Case c : {Case{80, 0}, Case{137.9, 0}, Case{138, 1}, Case{300, 2}, Case{520, std::nullopt}}) {
    const auto before = TabDrag::beforeTab(w.model, f.chips, c.x);
    EXPECT_EQ(before, c.before ? std::optional<QUuid>(w.id(*c.before)) : std::nullopt) << c.x;
  }
  // Tabs 1 and 2 paired: one unit whose middle is at 318.
  w.model.setSplits({TabSplit{w.id(1), w.id(2), 0.5}});
  EXPECT_EQ(TabDrag::beforeTab(w.model, f.chips, 317), w.id(1));
  EXPECT_EQ(TabDrag::beforeTab(w.model, f.chips, 319), w.id(3));
}

TEST(TabDragGeometry, TargetOfTheFrontmostWindowsStripBand) {
  DragWindow front(2), back(3);
  const std::vector<TabDrag::WindowFrames> windows = {front.frames(500, 300), back.frames(0, 0)};
  struct Case {
    QPointF point;
    TabsModel* model;
  };
  for (const Case c : {Case{{100, 20}, &back.model},       // back window's strip, not covered
                       Case{{600, 320}, &front.model},     // front strip
                       Case{{600, 350}, &front.model},     // 12 below the strip: still in the band
                       Case{{600, 360}, nullptr},          // 22 below: off the strip
                       Case{{700, 310}, &front.model},
                       Case{{520, 330}, &front.model},
                       Case{{100, 500}, nullptr},          // inside the back window, off its strip
                       Case{{2000, 20}, nullptr}}) {       // the desktop
    const auto target = TabDrag::target(c.point, windows);
    EXPECT_EQ(target ? target->model : nullptr, c.model) << c.point.x() << "," << c.point.y();
  }
  // The first window of the list is the frontmost one.
  const auto covered = TabDrag::target({600, 20}, {back.frames(0, 0), front.frames(500, 0)});
  ASSERT_TRUE(covered);
  EXPECT_EQ(covered->model, &back.model);
  EXPECT_FALSE(TabDrag::target({600, 20}, {front.frames(500, -100), back.frames(0, 0)}));
}

TEST(TabDragGeometry, DropOutcomes) {
  DragWindow source(4), other(1);
  std::vector<std::pair<TabsModel::Moving, QRectF>> opened;
  const auto open = [&](TabsModel::Moving m, QRectF r) { opened.emplace_back(std::move(m), r); };
  const QUuid a = source.id(0), b = source.id(1), c = source.id(2), d = source.id(3);

  EXPECT_EQ(TabDrag::drop(source.model, a, TabDrag::Target{&source.model, a}, {}, open), TabDrag::Outcome::nothing);
  EXPECT_EQ(TabDrag::drop(source.model, a, TabDrag::Target{&source.model, std::nullopt}, {}, open),
            TabDrag::Outcome::reorder);
  EXPECT_EQ(source.model.tabs().back().id, a);

  // A pair moves into another window together, in front of the given tab.
  source.model.setSplits({TabSplit{b, c, 0.5}});
  EXPECT_EQ(TabDrag::drop(source.model, c, TabDrag::Target{&other.model, other.id(0)}, {}, open),
            TabDrag::Outcome::moveToOtherWindow);
  ASSERT_EQ(other.model.tabCount(), 3);
  EXPECT_EQ(other.model.tabs()[0].id, b);
  EXPECT_EQ(other.model.tabs()[1].id, c);
  EXPECT_EQ(other.model.splits().size(), 1u);
  EXPECT_EQ(*other.model.selection(), c);

  // Tear-off: the frame puts the first chip under the pointer; the last tab never tears off, silently.
  const QRectF frame = TabDrag::tearOffFrame({900, 400}, 30, 20, TabDrag::kFirstChipOffset, {1000, 760});
  EXPECT_EQ(frame, QRectF(792, 380, 1000, 760));
  EXPECT_EQ(TabDrag::drop(source.model, d, std::nullopt, frame, open), TabDrag::Outcome::tearOff);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first.tabs[0].id, d);
  EXPECT_EQ(opened[0].second, frame);
  EXPECT_EQ(TabDrag::drop(source.model, a, std::nullopt, frame, open), TabDrag::Outcome::nothing);
  EXPECT_EQ(source.beeps, 0);
  EXPECT_EQ(source.model.tabCount(), 1);

  // A held-open tab is refused with a beep.
  DragWindow held(3);
  int beeps = 0;
  TabsModel::Environment env;
  env.recordingOwnerTab = [&] { return std::optional<std::string>(tabIDString(held.id(0))); };
  env.beep = [&] { ++beeps; };
  TabsModel recording(env);
  recording.setTabs(held.model.tabs());
  EXPECT_EQ(TabDrag::drop(recording, held.id(0), std::nullopt, frame, open), TabDrag::Outcome::nothing);
  EXPECT_EQ(TabDrag::drop(recording, held.id(0), TabDrag::Target{&other.model, std::nullopt}, frame, open),
            TabDrag::Outcome::nothing);
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(recording.tabCount(), 3);
}
