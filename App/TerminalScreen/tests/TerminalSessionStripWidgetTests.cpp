// The session strip above a VM's terminal panes: chip labels and tooltips, the mark of sessions another window tab
// shows, the chip's menu (entries, order, which close entries are enabled) and where its clicks go.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/TerminalSessionStrip.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// The menu's entries as text, a separator as "-", a disabled entry in brackets.
std::vector<std::string> entries(QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      out.emplace_back("-");
    } else {
      const std::string text = action->text().toStdString();
      out.push_back(action->isEnabled() ? text : "[" + text + "]");
    }
  }
  return out;
}

QAction* entry(QMenu& menu, const char* id) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == QLatin1String(id)) return action;
  }
  return nullptr;
}

class TerminalSessionStripTest : public ::testing::Test {
 protected:
  VMTerminalSessions sessions;
  std::vector<std::string> shownInTabs;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, TerminalCloseScope>> closes;
  std::vector<OpenPlace> places;
  int newSessions = 0;

  std::unique_ptr<TerminalSessionStrip> make(bool withTabActions) {
    std::optional<TabActions> tabActions;
    if (withTabActions) {
      TabActions actions;
      TabActions::Handlers h;
      h.terminalSessionsInTabs = [this](const std::string&) { return shownInTabs; };
      h.opening = [this](OpenPlace place, const std::function<void()>& action) {
        places.push_back(place);
        action();
      };
      actions.box()->handlers = h;
      tabActions = actions;
    }
    TerminalSessionStrip::Actions a;
    a.open = [this](const VMTerminalSessions::TabPtr& tab) { opened.push_back(tab->name.peek()); };
    a.newSession = [this] { ++newSessions; };
    a.close = [this](const std::string& name, TerminalCloseScope scope) { closes.emplace_back(name, scope); };
    auto strip = std::make_unique<TerminalSessionStrip>(sessions, "dev", tabActions, std::move(a));
    strip->resize(600, 30);
    strip->show();
    testsupport::pumpPending();
    return strip;
  }
  TerminalSessionChip* chipAt(TerminalSessionStrip& strip, std::size_t i) {
    const auto chips = strip.chips();
    return i < chips.size() ? chips[i] : nullptr;
  }
};

TEST_F(TerminalSessionStripTest, LabelsAndTooltipsFollowTitlesAndNames) {
  auto a = sessions.addSession();
  auto b = sessions.addSession();
  auto c = sessions.addSession();
  auto strip = make(false);
  struct Case {
    const char* name;
    std::optional<std::string> titleA, titleB, titleC;
    std::vector<std::string> labels;
    std::string tooltipA;
  };
  const std::vector<Case> cases = {
      {"no titles: the names", std::nullopt, std::nullopt, std::nullopt, {"mac-1", "mac-2", "mac-3"}, "mac-1"},
      {"a title replaces the name", "vim notes", std::nullopt, std::nullopt, {"vim notes", "mac-2", "mac-3"},
       "vim notes\nSession \u201cmac-1\u201d"},
      {"a shared title gives each its name", "zsh", "zsh", "htop", {"mac-1", "mac-2", "htop"},
       "zsh\nSession \u201cmac-1\u201d"},
  };
  for (const auto& cs : cases) {
    a->viewModel->title.set(cs.titleA);
    b->viewModel->title.set(cs.titleB);
    c->viewModel->title.set(cs.titleC);
    testsupport::pumpPending();
    std::vector<std::string> labels;
    for (auto* chip : strip->chips()) labels.push_back(chip->label().toStdString());
    EXPECT_EQ(labels, cs.labels) << cs.name;
    EXPECT_EQ(chipAt(*strip, 0)->toolTip().toStdString(), cs.tooltipA) << cs.name;
  }
  // The active chip is the model's active tab; a long label is shortened in its middle.
  EXPECT_TRUE(chipAt(*strip, 2)->isActive());
  EXPECT_FALSE(chipAt(*strip, 0)->isActive());
  a->viewModel->title.set(std::string(60, 'x') + "-end");
  testsupport::pumpPending();
  const QString label = chipAt(*strip, 0)->label();
  EXPECT_TRUE(label.contains(QChar(0x2026)));
  EXPECT_TRUE(label.endsWith(QStringLiteral("-end")));
  EXPECT_LE(chipAt(*strip, 0)->width(), 180);
}

TEST_F(TerminalSessionStripTest, OtherTabMarkAndMenusWithAndWithoutWindowTabs) {
  sessions.addSession();
  sessions.addSession();
  sessions.addSession();
  sessions.activeID.set(sessions.tabs.peek()[0]->id);  // mac-1 active
  struct Case {
    const char* name;
    std::vector<std::string> shown;
    std::vector<bool> marks;
  };
  const std::vector<Case> cases = {
      {"the active session's own tab is not another", {"mac-1"}, {false, false, false}},
      {"the active session named twice", {"mac-1", "mac-1"}, {true, false, false}},
      {"another session named once", {"mac-1", "mac-3"}, {false, false, true}},
  };
  auto strip = make(true);
  for (const auto& c : cases) {
    shownInTabs = c.shown;
    sessions.activeID.set(std::nullopt);
    sessions.activeID.set(sessions.tabs.peek()[0]->id);  // renders again
    testsupport::pumpPending();
    std::vector<bool> marks;
    for (auto* chip : strip->chips()) marks.push_back(chip->showsOtherTabMark());
    EXPECT_EQ(marks, c.marks) << c.name;
  }
  EXPECT_EQ(chipAt(*strip, 2)->toolTip().toStdString(), "mac-3\nOpen in another tab: click to switch to it");

  // With window tabs the menu offers the other places first; the last chip has nothing to its right.
  std::unique_ptr<QMenu> last(chipAt(*strip, 2)->makeMenu(nullptr));
  EXPECT_EQ(entries(*last), (std::vector<std::string>{"Open in New Tab", "Open in Split View", "-",
                                                      "Copy Session Name", "-", "Close Session\u2026",
                                                      "Close Other Sessions\u2026",
                                                      "[Close Sessions to the Right\u2026]"}));
  std::unique_ptr<QMenu> middle(chipAt(*strip, 1)->makeMenu(nullptr));
  entry(*middle, "terminal-session-open-new-tab")->trigger();
  entry(*middle, "terminal-session-open-split")->trigger();
  EXPECT_EQ(places, (std::vector<OpenPlace>{OpenPlace::newTab, OpenPlace::split}));
  EXPECT_EQ(opened, (std::vector<std::string>{"mac-2", "mac-2"}));
  ASSERT_TRUE(entry(*middle, "terminal-session-close-right")->isEnabled());
  entry(*middle, "terminal-session-close")->trigger();
  entry(*middle, "terminal-session-close-others")->trigger();
  entry(*middle, "terminal-session-close-right")->trigger();
  EXPECT_EQ(closes, (std::vector<std::pair<std::string, TerminalCloseScope>>{
                        {"mac-2", TerminalCloseScope::thisSession},
                        {"mac-2", TerminalCloseScope::others},
                        {"mac-2", TerminalCloseScope::toTheRight}}));

  // Outside tabbed windows: no mark, and the menu starts with the name.
  shownInTabs = {"mac-1", "mac-2", "mac-3", "mac-3"};
  auto plain = make(false);
  for (auto* chip : plain->chips()) EXPECT_FALSE(chip->showsOtherTabMark());
  std::unique_ptr<QMenu> menu(chipAt(*plain, 0)->makeMenu(nullptr));
  EXPECT_EQ(entries(*menu).front(), "Copy Session Name");
}

TEST_F(TerminalSessionStripTest, ClicksOpenTheSessionAndTheButtonStartsOne) {
  sessions.addSession();
  sessions.addSession();
  auto strip = make(false);
  QTest::mouseClick(chipAt(*strip, 0), Qt::LeftButton);
  chipAt(*strip, 1)->setFocus();
  QTest::keyClick(chipAt(*strip, 1), Qt::Key_Space);
  EXPECT_EQ(opened, (std::vector<std::string>{"mac-1", "mac-2"}));
  QTest::mouseClick(strip->newSessionButton(), Qt::LeftButton);
  EXPECT_EQ(newSessions, 1);
  EXPECT_EQ(strip->newSessionButton()->accessibleName(), "New Session");
  EXPECT_EQ(strip->height(), 30);

  // A closed session's chip goes; the rest keep the model's order.
  sessions.closeTab(sessions.tabs.peek()[0]);
  testsupport::pumpPending();
  ASSERT_EQ(strip->chips().size(), 1u);
  EXPECT_EQ(chipAt(*strip, 0)->label(), "mac-2");
}

TEST_F(TerminalSessionStripTest, TheActiveChipIsScrolledIntoView) {
  for (int i = 0; i < 12; ++i) sessions.addSession();
  sessions.activeID.set(sessions.tabs.peek()[0]->id);
  auto strip = make(false);
  strip->resize(240, 30);
  testsupport::pumpPending();
  auto* area = strip->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  auto visible = [&](TerminalSessionChip* chip) {
    const QRect inView(chip->mapTo(area->viewport(), QPoint(0, 0)), chip->size());
    return area->viewport()->rect().contains(inView);
  };
  EXPECT_TRUE(visible(chipAt(*strip, 0)));
  EXPECT_FALSE(visible(chipAt(*strip, 11)));
  sessions.activeID.set(sessions.tabs.peek()[11]->id);
  testsupport::pumpPending();
  EXPECT_TRUE(visible(chipAt(*strip, 11)));
  // A narrower strip keeps the active chip in view.
  strip->resize(160, 30);
  testsupport::pumpPending();
  EXPECT_TRUE(visible(chipAt(*strip, 11)));
}

// Sessions whose chips lie outside a narrow strip are reached through the menu of every session, which shows only
// while some chip is out of view, lists the sessions in order with the active one checked, and opens the one picked;
// the keyboard reaches the button with Tab.
TEST_F(TerminalSessionStripTest, ANarrowStripOffersEverySessionInAMenu) {
  for (int i = 0; i < 8; ++i) sessions.addSession();
  sessions.activeID.set(sessions.tabs.peek()[0]->id);
  auto strip = make(false);
  EXPECT_FALSE(strip->allSessionsButton()->isVisibleTo(strip.get())) << "every chip fits at 600 px";
  strip->resize(240, 30);
  testsupport::pumpPending();
  ASSERT_TRUE(strip->allSessionsButton()->isVisibleTo(strip.get()));
  EXPECT_EQ(strip->allSessionsButton()->accessibleName(), "All Sessions");
  EXPECT_TRUE(strip->allSessionsButton()->focusPolicy() & Qt::TabFocus);
  QTest::mouseClick(strip->allSessionsButton(), Qt::LeftButton);
  auto* menu = strip->findChild<QMenu*>(QStringLiteral("terminal-strip-all-sessions-menu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return menu->isVisible(); }));
  EXPECT_EQ(entries(*menu), (std::vector<std::string>{"mac-1", "mac-2", "mac-3", "mac-4", "mac-5", "mac-6", "mac-7",
                                                       "mac-8"}));
  EXPECT_TRUE(entry(*menu, "terminal-strip-all-sessions-mac-1")->isChecked());
  EXPECT_FALSE(entry(*menu, "terminal-strip-all-sessions-mac-8")->isChecked());
  entry(*menu, "terminal-strip-all-sessions-mac-8")->trigger();
  EXPECT_EQ(opened, (std::vector<std::string>{"mac-8"}));
  menu->hide();
  // Wide again: every chip shows and the button goes.
  strip->resize(1400, 30);
  testsupport::pumpPending();
  EXPECT_FALSE(strip->allSessionsButton()->isVisibleTo(strip.get()));
}

// A strip short of room for its chips (a narrow window's terminal) never cuts a chip down to "…": each shows a start
// of its name, at least two of its letters or digits, and the strip scrolls with its menu of every session.
TEST_F(TerminalSessionStripTest, ANarrowStripsChipsEachShowAStartOfTheirNames) {
  for (int i = 0; i < 3; ++i) sessions.addSession();
  sessions.activeID.set(sessions.tabs.peek()[0]->id);
  auto strip = make(false);
  for (const int width : {200, 150}) {
    strip->resize(width, 30);
    testsupport::pumpPending();
    for (std::size_t i = 0; i < 3; ++i) {
      auto* chip = chipAt(*strip, i);
      ASSERT_NE(chip, nullptr);
      SCOPED_TRACE(std::to_string(width) + " " + chip->fullLabel().toStdString());
      int letters = 0;
      for (const QChar c : chip->label()) letters += c.isLetterOrNumber() ? 1 : 0;
      EXPECT_GE(letters, 2) << "the chip reads \"" << chip->label().toStdString() << "\"";
    }
  }
  EXPECT_TRUE(strip->allSessionsButton()->isVisibleTo(strip.get()));
}

}  // namespace
