/*
 * Checks the sidebar's top bar, search field and menus against fixed sizes, texts, colours and
 * event counts. The geometry is tested first as a plain calculation from a width, and the bar
 * widget must then place its groups by the same numbers. Fixtures install a virtual clock, so
 * deferred work such as taking focus happens when a test pumps it. The search field reaches its
 * owner's state through callbacks, while the menus are rebuilt from a description function when
 * they open.
 */
#include "App/Shell/SidebarToolbar.h"

#include "BarsTestSupport.h"
#include "Platform/VirtualScheduler.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace orvek {
namespace {

// ---- Bar geometry ---------------------------------------------------------------------------------------------------

struct BarWidthCase {
  // The whole bar, the group around the mode switch, and the switch itself, which loses an inset
  // of 4 on each side and stops at 0.
  int width;
  int modeGroupWidth;
  int modeWidth;
};

// The mode group gets the bar width minus 152, held between 0 and 88. The 152 is the 144 from the
// create group's left edge to the bar's right edge plus a gap of 8. At 200 that leaves 48, and the
// two insets of 4 leave 40 for the switch; at 400 the group stops at 88.
TEST(SidebarBarGeometry, ModeGroupShrinksWithTheBar) {
  // The narrow cases guard the lower limit: 152 and 100 must both give 0 and not a negative width,
  // 156 leaves a group of 4 that the insets use up, and 161 gives the switch its first pixel.
  const BarWidthCase cases[] = {
      {200, 48, 40}, {240, 88, 80}, {400, 88, 80}, {152, 0, 0}, {100, 0, 0}, {156, 4, 0}, {160, 8, 0}, {161, 9, 1},
  };
  for (const auto& c : cases) {
    const auto g = SidebarBarGeometry::compute(c.width, 40, true, 2);
    EXPECT_EQ(g.modeGroup, QRect(0, 0, c.modeGroupWidth, 40)) << c.width;
    EXPECT_EQ(g.mode, QRect(4, 4, c.modeWidth, 32)) << c.width;
    // Both groups hang on the right edge and keep their widths however narrow the bar gets; at 100
    // the create group starts at -44.
    EXPECT_EQ(g.toggleGroup, QRect(c.width - 88, 0, 88, 40)) << c.width;
    EXPECT_EQ(g.createGroup, QRect(c.width - 144, 0, 48, 40)) << c.width;
    // Button rectangles are relative to their group, not to the bar, so the width does not affect
    // them. The toggle starts at 44, after an inset of 4 and the voice button's 40.
    EXPECT_EQ(g.voice, QRect(4, 4, 40, 32));
    EXPECT_EQ(g.toggle, QRect(44, 4, 40, 32));
    EXPECT_EQ(g.create, QRect(4, 4, 40, 32));
  }
}

// The hidden parts keep the rectangles of the geometry passed as the last argument. The toggle's
// group shrinks to 48, its button's 40 plus two insets of 4.
TEST(SidebarBarGeometry, CollapsedMovesOnlyTheToggleAndKeepsTheRest) {
  const auto expanded = SidebarBarGeometry::compute(300, 40, true, 2);
  const auto collapsed = SidebarBarGeometry::compute(300, 40, false, 2, expanded);
  EXPECT_EQ(collapsed.toggle, QRect(4, 4, 40, 32));
  EXPECT_EQ(collapsed.toggleGroup, QRect(0, 0, 48, 40));
  EXPECT_EQ(collapsed.voice, expanded.voice);
  EXPECT_EQ(collapsed.modeGroup, expanded.modeGroup);
  EXPECT_EQ(collapsed.createGroup, expanded.createGroup);
  // Expanding from the collapsed geometry must give exactly the first layout, so a round trip
  // shifts nothing.
  EXPECT_EQ(SidebarBarGeometry::compute(300, 40, true, 2, collapsed), expanded);
}

// ---- Mode switch and bar widgets -------------------------------------------------------------------------------------

class SidebarBarWidgetTest : public ::testing::Test {
 protected:
  // Declared before the wrapper that refers to it, so the clock is also destroyed after it.
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
};

// Checks the order within a press and not just its end state: a handler of the signal must already
// see the new selection and colours.
TEST_F(SidebarBarWidgetTest, PressingASegmentRecoloursMovesTheValueAndSendsTheAction) {
  ModeSwitch mode;
  mode.resize(80, 40);
  mode.show();
  int activations = 0;
  QObject::connect(&mode, &ModeSwitch::activated, &mode, [&] { ++activations; });
  const QColor accent = mode.palette().color(QPalette::Highlight);
  const QColor secondary = mode.palette().color(QPalette::PlaceholderText);
  ASSERT_EQ(mode.buttons().size(), 2u);
  EXPECT_EQ(mode.buttons()[0]->toolTip(), "VMs");
  EXPECT_EQ(mode.buttons()[1]->toolTip(), "Conversations");
  EXPECT_EQ(mode.toolTip(), "Conversations or VMs");
  EXPECT_EQ(mode.objectName(), "home-mode-toggle");
  EXPECT_EQ(mode.sizeHint(), QSize(80, 40));
  EXPECT_EQ(mode.buttons()[0]->geometry(), QRect(0, 0, 40, 40));
  EXPECT_EQ(mode.buttons()[1]->geometry(), QRect(40, 0, 40, 40));

  // Pressing the other segment: both recolour at once, the "selected" value moves, then the action goes out.
  QObject::connect(&mode, &ModeSwitch::activated, &mode, [&] {
    // These checks run inside the signal. The activation count read after the click shows that the
    // signal went out, since a handler that never ran would report no failure.
    EXPECT_EQ(mode.selectedSegment(), 1);
    EXPECT_TRUE(barstest::iconDrawnIn(mode.buttons()[1]->icon(), accent));
  });
  mode.buttons()[1]->click();
  EXPECT_EQ(activations, 1);
  // The segment that lost the selection must fall back to the secondary colour, and the
  // description read by assistive tools has to move with it.
  EXPECT_TRUE(barstest::iconDrawnIn(mode.buttons()[0]->icon(), secondary));
  EXPECT_EQ(mode.buttons()[1]->accessibleDescription(), "selected");
  EXPECT_EQ(mode.buttons()[0]->accessibleDescription(), "");

  // Pressing the selected segment sends the action again.
  mode.buttons()[1]->click();
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(mode.selectedSegment(), 1);

  // Set from outside: no action.
  mode.setSelectedSegment(0);
  EXPECT_EQ(activations, 2);
  EXPECT_TRUE(barstest::iconDrawnIn(mode.buttons()[0]->icon(), accent));
}

// Takes the widget through both states at a width of 260: the create group starts at 260 - 144 =
// 116, the toggle group at 260 - 88 = 172, and the mode group is capped at 88 because 260 - 152 =
// 108 is more.
TEST_F(SidebarBarWidgetTest, CollapsingHidesAllButTheToggleAndExpandingRestores) {
  QWidget window;
  // The window owns the bar as its parent. It must be shown before visibility is checked, because
  // a child of a hidden window reports that it is not visible.
  auto* bar = new SidebarBarView(&window);
  bar->resize(260, 40);
  window.resize(260, 40);
  window.show();
  EXPECT_EQ(bar->voiceButton()->objectName(), "home-voice-button");
  EXPECT_EQ(bar->createButton()->objectName(), "home-create-button");
  EXPECT_EQ(bar->toggleButton()->toolTip(), "Show or hide the sidebar");
  EXPECT_EQ(bar->createButton()->accessibleName(), "New Chat");
  EXPECT_EQ(bar->modeGroup()->geometry(), QRect(0, 0, 88, 40));
  EXPECT_EQ(bar->createGroup()->geometry(), QRect(116, 0, 48, 40));
  EXPECT_EQ(bar->toggleGroup()->geometry(), QRect(172, 0, 88, 40));
  EXPECT_EQ(bar->toggleGroup()->cornerRadius(), 20);
  EXPECT_TRUE(barstest::iconDrawnIn(bar->createButton()->icon(), QColor(Qt::white)));
  barstest::saveWidget(window, "sidebar-bar-expanded");

  bar->setShowsControls(false);
  EXPECT_FALSE(bar->modeGroup()->isVisible());
  EXPECT_FALSE(bar->createGroup()->isVisible());
  // The voice button sits in the toggle's group, so it has to be hidden by itself; hiding the
  // group would take the toggle with it.
  EXPECT_FALSE(bar->voiceButton()->isVisible());
  EXPECT_TRUE(bar->toggleButton()->isVisible());
  EXPECT_EQ(bar->toggleGroup()->geometry(), QRect(0, 0, 48, 40));
  EXPECT_EQ(bar->toggleButton()->geometry(), QRect(4, 4, 40, 32));
  barstest::saveWidget(window, "sidebar-bar-collapsed");

  bar->setShowsControls(true);
  EXPECT_TRUE(bar->modeGroup()->isVisible());
  EXPECT_TRUE(bar->voiceButton()->isVisible());
  EXPECT_EQ(bar->toggleGroup()->geometry(), QRect(172, 0, 88, 40));
  // Left at x = 4, the toggle would lie on top of the voice button that has come back.
  EXPECT_EQ(bar->toggleButton()->geometry(), QRect(44, 4, 40, 32));
}

// The title decides whether setCreate does anything, so a new symbol takes effect only together
// with a new title.
TEST_F(SidebarBarWidgetTest, RelabellingTheCreateButtonOnlyWhenTheTitleChanges) {
  SidebarBarView bar;
  bar.setCreate("New VM", "plus");
  EXPECT_EQ(bar.createButton()->toolTip(), "New VM");
  EXPECT_EQ(bar.createButton()->accessibleName(), "New VM");
  // Icons have no comparison of their own, so the test compares the rendered pixels.
  const QImage plusImage = bar.createButton()->icon().pixmap(20, 20).toImage();
  // Same title, another symbol: nothing changes.
  bar.setCreate("New VM", "square.and.pencil");
  EXPECT_EQ(bar.createButton()->icon().pixmap(20, 20).toImage(), plusImage);
  // An unknown symbol gives no image and no failure.
  bar.setCreate("New Chat", "no.such.symbol");
  EXPECT_EQ(bar.createButton()->toolTip(), "New Chat");
  EXPECT_TRUE(bar.createButton()->icon().isNull());
  EXPECT_TRUE(makeBarButton("no.such.symbol", "X", "X")->icon().isNull());
}

// ---- Search field ---------------------------------------------------------------------------------------------------

class SidebarSearchFieldTest : public ::testing::Test {
 protected:
  // Builds a new configuration for each update, as an owner would. The callbacks capture the
  // fixture, so its state must outlive the field.
  SearchFieldConfig config(int focusRequest = 0) {
    SearchFieldConfig c;
    // The field reads the bound text through the first function and writes edits through the
    // second. Counting writes exposes a needless write of an equal value, which the text alone
    // would not show.
    c.text = {[this] { return text; }, [this](std::string v) {
                text = std::move(v);
                ++textWrites;
              }};
    c.prompt = "Search";
    c.focusRequest = focusRequest;
    c.focusChanged = [this](bool f) { focusEvents.push_back(f); };
    c.onEscape = [this] { ++escapes; };
    c.onSubmit = [this] {
      // Records the bound text and not the field's own, which shows whether the field wrote it
      // before submitting.
      submittedWith.push_back(text);
    };
    return c;
  }

  // The plain line edit gives focus another place to go, and it comes first so that a search for a
  // line edit finds it. The window is made active because a widget has keyboard focus only in the
  // active window.
  void showInWindow(SearchField* field) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit(&window));
    layout->addWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
  }

  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  std::string text;
  int textWrites = 0;
  std::vector<bool> focusEvents;
  int escapes = 0;
  std::vector<std::string> submittedWith;
  // Last, so it goes first: the field reports losing focus to the state above while it is destroyed.
  QWidget window;
};

// A focus request is a number, and a change in it asks for focus: repeating 5 does nothing, while
// 6 takes focus again. The owner can therefore update often without pulling focus away from the
// user.
TEST_F(SidebarSearchFieldTest, ANewFieldTakesFocusAndLaterOnlyOnAChangedRequest) {
  auto* field = new SearchField(config(5));
  showInWindow(field);
  EXPECT_FALSE(field->hasFocus());
  // Focus is taken in work left on the clock, so the field does not have it before this call.
  clock.pump();
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->placeholderText(), "Search");
  ASSERT_FALSE(focusEvents.empty());
  EXPECT_TRUE(focusEvents.back());

  // Focus moves away; updates with the same request never take it back.
  window.findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)->setFocus();
  EXPECT_FALSE(focusEvents.back());
  for (int i = 0; i < 3; ++i) field->update(config(5));
  clock.pump();
  EXPECT_FALSE(field->hasFocus());

  // A changed request takes focus again.
  field->update(config(6));
  clock.pump();
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->handledFocusRequest(), 6);
}

TEST_F(SidebarSearchFieldTest, TextFlowsBothWaysAndReturnAndEscapeAreHandled) {
  auto* field = new SearchField(config());
  showInWindow(field);
  clock.pump();
  barstest::typeText(field, "ab");
  EXPECT_EQ(text, "ab");
  // One write for each typed character.
  EXPECT_EQ(textWrites, 2);
  // The same text coming back changes nothing.
  field->update(config());
  EXPECT_EQ(textWrites, 2);
  // Set from outside: the field follows on the next update.
  text = "";
  field->update(config());
  EXPECT_EQ(field->text(), "");

  // Return while the binding lags behind: the field's text is written first, then submit sees it.
  field->setText("lagging");
  // Setting the text from code does not count as typing, so the bound text stays behind. That
  // creates the lag.
  EXPECT_EQ(text, "");
  barstest::typeKey(field, Qt::Key_Return);
  ASSERT_EQ(submittedWith.size(), 1u);
  EXPECT_EQ(submittedWith[0], "lagging");

  // Escape calls onEscape only; caret movement still works as usual.
  barstest::typeKey(field, Qt::Key_Escape);
  EXPECT_EQ(escapes, 1);
  field->setCursorPosition(3);
  barstest::typeKey(field, Qt::Key_Left);
  // This also shows that Escape kept the text: in an emptied field the cursor could not have been
  // placed at 3.
  EXPECT_EQ(field->cursorPosition(), 2);

  // An empty prompt still replaces a missing placeholder.
  auto c = config();
  c.prompt = "";
  field->update(c);
  EXPECT_EQ(field->placeholderText(), "");
}

// ---- Described menus ----------------------------------------------------------------------------------------------

std::vector<QString> describedMenuTexts(const QMenu& menu) {
  // Turns one level of a menu into strings that can be compared at once. Submenus are marked but
  // not entered; a test calls this again on the submenu.
  std::vector<QString> out;
  for (auto* a : menu.actions()) {
    // A section title is a separator with text, so the text tells it from a plain divider.
    if (a->isSeparator() && a->text().isEmpty()) out.push_back(QStringLiteral("---"));
    else if (a->isSeparator()) out.push_back(QStringLiteral("[") + a->text() + QStringLiteral("]"));
    else if (a->menu()) out.push_back(a->text() + QStringLiteral(" >"));
    else out.push_back(a->text() + (a->isChecked() ? QStringLiteral(" *") : QString()));
  }
  return out;
}

// The entries are made when aboutToShow fires, so emitting it by hand builds the menu without
// opening it.
TEST(DescribedMenuTest, BuildsTheDescriptionFreshOnEveryOpening) {
  DescribedMenu described;
  Q_EMIT described.menu()->aboutToShow();
  EXPECT_TRUE(described.menu()->actions().isEmpty());

  described.setDescribe([] { return std::vector<MenuNode>{MenuNode::divider()}; });
  Q_EMIT described.menu()->aboutToShow();
  EXPECT_EQ(describedMenuTexts(*described.menu()), std::vector<QString>{"---"});

  int firstRuns = 0;
  int secondRuns = 0;
  described.setDescribe([&] {
    return std::vector<MenuNode>{
        MenuNode::section("Size", {MenuNode::action("Tiny", "line.3.horizontal", true, [&] { ++firstRuns; }),
                                   MenuNode::action("Small", std::nullopt, false, [] {})}),
        MenuNode::section("Status", {MenuNode::action("Any", "no.such.symbol", false, [] {})}),
        MenuNode::submenu("Sort", "tag",
                          {MenuNode::section("Inner", {MenuNode::action("Recent", "clock", false, [] {})})}),
    };
  });
  Q_EMIT described.menu()->aboutToShow();
  EXPECT_EQ(describedMenuTexts(*described.menu()),
            (std::vector<QString>{"[Size]", "Tiny *", "Small", "[Status]", "Any", "Sort >"}));
  // A section's title takes a position of its own, so Tiny is at 1, Any at 4 and the submenu at 5.
  const auto actions = described.menu()->actions();
  EXPECT_TRUE(actions[4]->icon().isNull());  // unknown symbol: no image
  EXPECT_TRUE(actions[2]->icon().isNull());  // no symbol
  QMenu* sort = actions[5]->menu();
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(sort->title(), "Sort");
  EXPECT_EQ(describedMenuTexts(*sort), (std::vector<QString>{"[Inner]", "Recent"}));

  actions[1]->trigger();
  EXPECT_EQ(firstRuns, 1);

  // A later opening runs the closure of the later description.
  described.setDescribe([&] {
    return std::vector<MenuNode>{MenuNode::action("Tiny", std::nullopt, false, [&] { ++secondRuns; })};
  });
  Q_EMIT described.menu()->aboutToShow();
  // A single entry shows that the six of the previous opening were replaced and not added to.
  ASSERT_EQ(described.menu()->actions().size(), 1);
  described.menu()->actions()[0]->trigger();
  EXPECT_EQ(firstRuns, 1);
  EXPECT_EQ(secondRuns, 1);
}

// The active flag changes the tint at once, but the description function waits for the menu: its
// count stays 0 through three updates and becomes 1 on the click.
TEST(SidebarFilterButtonTest, TintFollowsActiveAndTheMenuIsReadOnlyWhenItOpens) {
  QWidget window;
  auto* button = new SidebarFilterButton(&window);
  button->move(10, 10);
  window.resize(200, 120);
  window.show();
  int describes = 0;
  bool tagChosen = false;
  auto describe = [&] {
    ++describes;
    return std::vector<MenuNode>{
        MenuNode::submenu("Sort", std::nullopt,
                          {MenuNode::action("Recent", "clock", true, [] {}),
                           MenuNode::action("A\u2013Z", "textformat", false, [] {})}),
        MenuNode::action("Group by tags", "square.stack.3d.up", false, [] {}),
        MenuNode::divider(),
        MenuNode::submenu("Filter by tag (#web)", "tag.fill",
                          {MenuNode::action("#web", std::nullopt, true, [&] { tagChosen = true; })}),
        MenuNode::divider(),
        MenuNode::section("Status", {MenuNode::action("Any", "circle.dashed", true, [] {}),
                                     MenuNode::action("Unread", "circle.fill", false, [] {})}),
    };
  };
  const QColor accent = button->palette().color(QPalette::Highlight);
  const QColor secondary = button->palette().color(QPalette::PlaceholderText);
  EXPECT_EQ(button->objectName(), "home-filters");
  EXPECT_EQ(button->toolTip(), "Sort and Filter");
  EXPECT_EQ(button->size(), QSize(28, 28));
  button->update(false, describe);
  EXPECT_TRUE(barstest::iconDrawnIn(button->icon(), secondary));
  button->update(true, describe);
  EXPECT_TRUE(barstest::iconDrawnIn(button->icon(), accent));
  button->update(false, describe);
  EXPECT_TRUE(barstest::iconDrawnIn(button->icon(), secondary));
  EXPECT_EQ(describes, 0);

  button->click();
  QMenu* menu = button->describedMenu().menu();
  // The click returns while the menu is still open, so opening it does not block.
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(describes, 1);
  // 32 is the button's height of 28 plus a gap of 4.
  EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, 32)));
  barstest::saveWidget(*menu, "sidebar-filter-menu");
  // Sort, Group by tags and a divider come before the tag submenu, which puts it at 3.
  menu->actions()[3]->menu()->actions()[0]->trigger();
  EXPECT_TRUE(tagChosen);
  menu->hide();
}

}  // namespace
}  // namespace orvek
