// The tab strip widget on the offscreen platform: chips appear for the model's tabs, clicks select and close,
// the buttons follow the model, an empty strip hides its contents. Pictures go to <build>/ui-pictures.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <cstdlib>

#include <QtCore/QAbstractAnimation>

#include "App/Look/AppStyle.h"
#include "App/Look/PulsingDot.h"
#include "App/Tabs/TabStripWidget.h"
#include "Platform/Observation.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

QString stripPicturePath(const QString& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  QDir dir(binary && *binary ? QString::fromUtf8(binary) : QDir::currentPath());
  dir.mkpath("ui-pictures");
  return dir.filePath("ui-pictures/" + name + ".png");
}

Tab widgetTab(TabKind kind, std::string vm, std::string title = {}) {
  Tab tab;
  tab.id = newTabID();
  tab.kind = kind;
  tab.vmName = std::move(vm);
  tab.title = std::move(title);
  return tab;
}

struct StripFixture {
  int beeps = 0;
  int newTabs = 0;
  TabsModel model{[this] {
    TabsModel::Environment env;
    env.beep = [this] { ++beeps; };
    return env;
  }()};
  TitleBarModel bar;
  TabStripRow row{model, bar};

  StripFixture() {
    bar.onNewTab = [this] { ++newTabs; };
    row.resize(900, 38);
    row.show();
  }
  template <typename T = QWidget>
  T* find(const std::string& name) {
    return row.findChild<T*>(QString::fromStdString(name));
  }
};

}  // namespace

TEST(TabStripWidget, ShowsChipsAndSendsClicksToTheModel) {
  StripFixture f;
  Tab chat = widgetTab(TabKind::chat, "alpha", "Fix the login page");
  chat.conversationID = "c1";
  Tab web = widgetTab(TabKind::web, "alpha");
  Tab term = widgetTab(TabKind::terminal, "beta");
  Tab viewer = widgetTab(TabKind::viewer, "beta", "diagram.png");
  viewer.content = ViewedContent::remoteFile("https://x/diagram.png", "diagram.png");
  f.bar.vmEmojis.set({{"alpha", "🦊"}});
  f.bar.workingConversations.set({"c1"});
  f.model.setTabs({chat, web, term, viewer});
  f.model.setSelection(chat.id);
  f.model.showBeside(chat.id, web.id);
  testsupport::pumpPending();

  for (const auto& tab : f.model.tabs()) ASSERT_NE(f.find("mac-tab-" + tabIDString(tab.id)), nullptr);
  ASSERT_NE(f.find("mac-tab-strip"), nullptr);
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-back")->isEnabled());
  f.row.grab().save(stripPicturePath("tabs-strip"));

  QTest::mouseClick(f.find("mac-tab-" + tabIDString(term.id)), Qt::LeftButton);
  EXPECT_EQ(*f.model.selection(), term.id);

  QTest::mouseClick(f.find("mac-tab-" + tabIDString(viewer.id)), Qt::MiddleButton);
  testsupport::pumpPending();
  EXPECT_EQ(f.model.tabCount(), 3);
  EXPECT_EQ(f.find("mac-tab-" + tabIDString(viewer.id)), nullptr);

  QTest::mouseClick(f.find<QToolButton>("mac-tab-new"), Qt::LeftButton);
  EXPECT_EQ(f.newTabs, 1);

  // Back follows the model.
  f.model.replaceTab(term.id, widgetTab(TabKind::info, "beta"), true);
  testsupport::pumpPending();
  auto* back = f.find<QToolButton>("mac-tab-back");
  ASSERT_TRUE(back->isEnabled());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(f.model.selectedTab()->kind, TabKind::terminal);

  f.model.setShowsNumberHints(true);
  testsupport::pumpPending();
  f.row.grab().save(stripPicturePath("tabs-strip-hints"));
}

TEST(TabStripWidget, ManyTabsScrollAndEmptyStripHidesItsControls) {
  StripFixture f;
  std::vector<Tab> tabs;
  for (int i = 0; i < 12; ++i) tabs.push_back(widgetTab(TabKind::chat, "vm", "Conversation " + std::to_string(i + 1)));
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[11].id);
  testsupport::pumpPending();
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  EXPECT_TRUE(strip->layoutNumbers().overflow);
  EXPECT_EQ(strip->layoutNumbers().chipWidth, 120);
  f.row.grab().save(stripPicturePath("tabs-strip-overflow"));

  f.model.setTabs({});
  testsupport::pumpPending();
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-new")->isVisible());
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-back")->isVisible());
}

TEST(TabStripWidget, ChipsAndTheSplitSelectionStayInsideTheTrackWhenTheStripComesBack) {
  StripFixture f;  // shown empty: the buttons and the track are hidden
  testsupport::pumpPending();
  std::vector<Tab> tabs;
  for (int i = 0; i < 3; ++i) tabs.push_back(widgetTab(TabKind::chat, "vm", "Conversation " + std::to_string(i + 1)));
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[0].id);
  f.model.showBeside(tabs[0].id, tabs[1].id);
  testsupport::pumpPending();

  auto* scroll = f.row.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  ASSERT_FALSE(strip->layoutNumbers().overflow);
  // The viewport spans the track's inside, and the row with its selection capsule fits in it.
  EXPECT_EQ(scroll->width(), static_cast<int>(strip->layoutNumbers().available));
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  for (const auto& tab : tabs) {
    QWidget* chip = f.find("mac-tab-" + tabIDString(tab.id));
    ASSERT_NE(chip, nullptr);
    const QRect inViewport(chip->mapTo(scroll->viewport(), QPoint(0, 0)), chip->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport)) << tab.title;
  }
  f.row.grab().save(stripPicturePath("tabs-strip-split"));
}

// Ten tabs in the strip of a narrow window: the row scrolls, and every chip is within reach: the wheel (up and down
// or sideways) scrolls the row, and the keyboard walks the chips in the order they show, scrolling each into view. At
// 1,920 points the chips share the width equally, each exactly as wide as the strip's layout numbers say.
TEST(TabStripWidget, EveryTabIsReachableInANarrowStripAndChipsFollowTheLayoutWhenWide) {
  StripFixture f;
  f.row.resize(800, 38);
  f.row.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.row));
  std::vector<Tab> tabs;
  for (int i = 0; i < 10; ++i) tabs.push_back(widgetTab(TabKind::chat, "vm", "Conversation " + std::to_string(i + 1)));
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[0].id);
  testsupport::pumpPending();
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  ASSERT_TRUE(strip->layoutNumbers().overflow);
  auto chip = [&](int i) { return f.find("mac-tab-" + tabIDString(tabs[static_cast<std::size_t>(i)].id)); };
  auto* viewport = f.row.findChild<QScrollArea*>()->viewport();
  auto shownWhole = [&](int i) {
    const QRect frame(chip(i)->mapTo(viewport, QPoint(0, 0)), chip(i)->size());
    return viewport->rect().contains(frame);
  };
  ASSERT_TRUE(shownWhole(0));
  ASSERT_FALSE(shownWhole(9));
  f.row.grab().save(stripPicturePath("tabs-strip-narrow-ten"));

  // The wheel: a notch down scrolls the row on, a notch up back to the start.
  const QPoint at = viewport->rect().center();
  auto wheel = [&](QPoint angle) {
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(QPoint(0, -120));
  EXPECT_GT(strip->rowScroll(), 0);
  for (int i = 0; i < 40; ++i) wheel(QPoint(0, -120));
  EXPECT_TRUE(shownWhole(9));
  for (int i = 0; i < 40; ++i) wheel(QPoint(120, 0));
  EXPECT_EQ(strip->rowScroll(), 0);

  // The keyboard: Tab goes back, forward (when enabled), the chips in order and the new-tab button; Right walks
  // the chips, each scrolled into view, and Return selects.
  chip(0)->setFocus(Qt::TabFocusReason);
  for (int i = 1; i < 10; ++i) {
    QTest::keyClick(QApplication::focusWidget(), i % 2 ? Qt::Key_Right : Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chip(i)) << i;
    EXPECT_TRUE(shownWhole(i)) << i;
  }
  QTest::keyClick(chip(9), Qt::Key_Return);
  EXPECT_EQ(*f.model.selection(), tabs[9].id);
  // After the chips, the menu of every tab (the row does not hold them all), then the new-tab button.
  auto* allTabs = f.find<QToolButton>("mac-tab-overflow");
  ASSERT_NE(allTabs, nullptr);
  EXPECT_TRUE(allTabs->isVisible());
  QTest::keyClick(chip(9), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), allTabs);
  QTest::keyClick(allTabs, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f.find<QToolButton>("mac-tab-new"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), chip(9));
  QTest::keyClick(chip(9), Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), chip(8));
  QTest::keyClick(chip(8), Qt::Key_Space);
  EXPECT_EQ(*f.model.selection(), tabs[8].id);

  // Wide: two tabs at 1,920 points take the strip's chip width, side by side from the track's start.
  f.model.setTabs({tabs[0], tabs[1]});
  f.row.resize(1920, 38);
  testsupport::pumpPending();
  const auto& numbers = strip->layoutNumbers();
  EXPECT_FALSE(numbers.overflow);
  EXPECT_FALSE(allTabs->isVisible()) << "every chip shows: no menu of tabs";
  EXPECT_EQ(chip(0)->width(), static_cast<int>(numbers.chipWidth));
  EXPECT_EQ(chip(1)->width(), static_cast<int>(numbers.chipWidth));
  EXPECT_EQ(chip(1)->x(), chip(0)->x() + chip(0)->width());
  f.row.grab().save(stripPicturePath("tabs-strip-wide-two"));
}

// A strip too short for its chips offers a menu of every tab beside the track: one entry per tab in strip order,
// titled as its chip, the selected one marked; an entry selects its tab and scrolls its chip whole into the track; a
// tab opened while the menu is open joins it; once the chips fit again the menu's button goes.
TEST(TabStripWidget, AStripShortOfRoomOffersAMenuOfEveryTab) {
  StripFixture f;
  f.row.resize(400, 38);
  std::vector<Tab> tabs = {widgetTab(TabKind::chat, "vm", "Plans for atlas"),
                           widgetTab(TabKind::chat, "vm", "Release checklist"),
                           widgetTab(TabKind::web, "vm")};
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[0].id);
  testsupport::pumpPending();
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  ASSERT_TRUE(strip->layoutNumbers().overflow);
  auto* allTabs = f.find<QToolButton>("mac-tab-overflow");
  ASSERT_NE(allTabs, nullptr);
  EXPECT_TRUE(allTabs->isVisible());
  EXPECT_TRUE(f.row.rect().contains(QRect(allTabs->mapTo(&f.row, QPoint(0, 0)), allTabs->size())));
  auto* viewport = f.row.findChild<QScrollArea*>()->viewport();
  auto shownWhole = [&](const Tab& tab) {
    QWidget* chip = f.find("mac-tab-" + tabIDString(tab.id));
    return viewport->rect().contains(QRect(chip->mapTo(viewport, QPoint(0, 0)), chip->size()));
  };
  ASSERT_FALSE(shownWhole(tabs[2]));

  allTabs->click();
  auto* menu = f.find<QMenu>("mac-tab-overflow-menu");
  ASSERT_TRUE(menu && menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 3);
  for (int i = 0; i < 3; ++i) {
    QWidget* chip = f.find("mac-tab-" + tabIDString(tabs[static_cast<std::size_t>(i)].id));
    // The title as the chip's, then the key that selects the tab in the shortcut column.
    EXPECT_EQ(menu->actions()[i]->text(), chip->accessibleName() + "\tCtrl+" + QString::number(i + 1)) << i;
    EXPECT_EQ(menu->actions()[i]->isChecked(), i == 0) << i;
  }
  Tab more = widgetTab(TabKind::chat, "vm", "Flaky test hunt");
  f.model.openInNewTab(more);
  testsupport::pumpPending();
  ASSERT_EQ(menu->actions().size(), 4) << "the open menu follows the tabs";
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Flaky test hunt\tCtrl+2")) << "opened after the selected tab";
  auto* web = menu->findChild<QAction*>(QString::fromStdString("mac-tab-overflow-" + tabIDString(tabs[2].id)));
  ASSERT_NE(web, nullptr);
  web->trigger();
  menu->hide();
  testsupport::pumpPending();
  EXPECT_EQ(*f.model.selection(), tabs[2].id);
  EXPECT_TRUE(shownWhole(tabs[2]));

  f.model.setTabs({tabs[0]});
  testsupport::pumpPending();
  EXPECT_FALSE(strip->layoutNumbers().overflow);
  EXPECT_FALSE(allTabs->isVisible());
}

TEST(TabStripWidget, ALiveSwitchToDarkRecoloursTheSelectedChipAndTheRoundButtons) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(lightPalette());
  {
    StripFixture f;
    Tab chat = widgetTab(TabKind::chat, "alpha", "Fix the login page");
    Tab web = widgetTab(TabKind::web, "alpha");
    f.model.setTabs({chat, web});
    f.model.setSelection(chat.id);
    testsupport::pumpPending();
    auto* newTab = f.find<QToolButton>("mac-tab-new");
    ASSERT_NE(newTab, nullptr);
    for (const bool dark : {false, true, false}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      QApplication::setPalette(dark ? darkPalette() : lightPalette());
      testsupport::pumpPending();
      // The selected chip's capsule, sampled near its top edge away from its text.
      QWidget* chip = f.find("mac-tab-" + tabIDString(chat.id));
      ASSERT_NE(chip, nullptr);
      const QPoint probe = chip->mapTo(&f.row, QPoint(chip->width() / 2, 3));
      const QImage picture = f.row.grab().toImage();
      EXPECT_EQ(picture.pixelColor(probe).lightnessF() < 0.5, dark);
      // The new-tab button's fill, just inside its round edge.
      const QPoint buttonProbe = newTab->mapTo(&f.row, QPoint(newTab->width() / 2, 4));
      EXPECT_EQ(picture.pixelColor(buttonProbe).lightnessF() < 0.5, dark);
      if (dark) f.row.grab().save(stripPicturePath("tabs-strip-live-dark"));
    }
  }
  QApplication::setPalette(before);
}

// A strip that was empty through a switch to dark and then gets its first tabs wears the dark palette on its round
// buttons just as one that had its tabs before the switch.
TEST(TabStripWidget, RoundButtonsOfTabsThatComeAfterASwitchToDarkLookAsThoseOfTabsThatWereThere) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(lightPalette());
  {
    StripFixture early, late;
    const std::vector<Tab> tabs{widgetTab(TabKind::chat, "alpha", "Fix the login page"),
                                widgetTab(TabKind::web, "alpha")};
    early.model.setTabs(tabs);
    testsupport::pumpPending();
    QApplication::setPalette(darkPalette());
    testsupport::pumpPending();
    late.model.setTabs(tabs);
    testsupport::pumpPending();
    const QImage earlyPicture = early.row.grab().toImage();
    const QImage latePicture = late.row.grab().toImage();
    for (const char* name : {"mac-tab-back", "mac-tab-forward", "mac-tab-new"}) {
      SCOPED_TRACE(name);
      auto* earlyButton = early.find<QToolButton>(name);
      auto* lateButton = late.find<QToolButton>(name);
      ASSERT_NE(earlyButton, nullptr);
      ASSERT_NE(lateButton, nullptr);
      const QRect place(lateButton->mapTo(&late.row, QPoint(0, 0)), lateButton->size());
      ASSERT_EQ(QRect(earlyButton->mapTo(&early.row, QPoint(0, 0)), earlyButton->size()), place);
      EXPECT_EQ(earlyPicture.copy(place), latePicture.copy(place));
      // The round fill, just inside its edge.
      EXPECT_LT(latePicture.pixelColor(place.center().x(), place.top() + 4).lightnessF(), 0.5);
    }
    late.row.grab().save(stripPicturePath("tabs-strip-after-dark-switch"));
  }
  QApplication::setPalette(before);
}

// The track is a capsule in both palettes and after a live switch: nothing fills the square corners of its inside
// (the scroll area over it paints no background of its own), and the selected chip's shadow runs along its whole
// lower edge instead of showing only at its rounded ends.
TEST(TabStripWidget, TrackCornersStayOpenAndTheSelectedChipsShadowIsWhole) {
  const QPalette before = QApplication::palette();
  {
    StripFixture f;
    Tab chat = widgetTab(TabKind::chat, "alpha", "Fix the login page");
    Tab web = widgetTab(TabKind::web, "alpha");
    f.model.setTabs({chat, web});
    f.model.setSelection(chat.id);
    for (const bool dark : {false, true, false}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      QApplication::setPalette(dark ? darkPalette() : lightPalette());
      testsupport::pumpPending();
      auto* scroll = f.row.findChild<QScrollArea*>();
      ASSERT_NE(scroll, nullptr);
      QWidget* track = scroll->parentWidget();
      const QImage picture = f.row.grab().toImage();
      // Beside the track (the strip's own background) and in the inside's top-left and bottom-right corners,
      // outside the capsule's round ends.
      const QColor strip = picture.pixelColor(track->mapTo(&f.row, QPoint(track->width() / 2, -3)));
      for (const QPoint corner : {QPoint(2, 2), QPoint(track->width() - 3, track->height() - 3)}) {
        const QColor seen = picture.pixelColor(track->mapTo(&f.row, corner));
        EXPECT_NEAR(seen.lightnessF(), strip.lightnessF(), 0.02) << corner.x() << "," << corner.y();
      }
      if (!dark) {
        QWidget* chip = f.find("mac-tab-" + tabIDString(chat.id));
        ASSERT_NE(chip, nullptr);
        const QColor top = picture.pixelColor(chip->mapTo(&f.row, QPoint(chip->width() / 2, 2)));
        const QColor bottom = picture.pixelColor(chip->mapTo(&f.row, QPoint(chip->width() / 2, chip->height() - 1)));
        EXPECT_LT(bottom.lightnessF(), top.lightnessF() - 0.02);
      }
    }
  }
  QApplication::setPalette(before);
}


// A live recording's tab shows the pulsing dot at its trailing side; an unsent one, the waveform mark instead, and
// the dot is hidden with its pulse paused.
TEST(TabStripWidget, ALiveRecordingsTabShowsThePulsingDot) {
  platform::Observed<std::optional<std::string>> owner;
  platform::Observed<bool> live{true};
  TabsModel model{[&] {
    TabsModel::Environment env;
    env.recordingOwnerTab = [&] { return owner.get(); };
    env.recordingIsLive = [&] { return live.get(); };
    return env;
  }()};
  TitleBarModel bar;
  TabStripRow row{model, bar};
  row.resize(900, 38);
  row.show();
  Tab chat = widgetTab(TabKind::chat, "alpha", "Record the bug");
  chat.conversationID = "c1";
  Tab web = widgetTab(TabKind::web, "alpha");
  model.setTabs({chat, web});
  model.setSelection(chat.id);
  testsupport::pumpPending();
  auto dotOf = [&](const Tab& tab) -> PulsingDot* {
    auto* chip = row.findChild<QWidget*>(QString::fromStdString("mac-tab-" + tabIDString(tab.id)));
    return chip ? chip->findChild<PulsingDot*>("mac-tab-recording") : nullptr;
  };
  ASSERT_NE(dotOf(chat), nullptr);
  EXPECT_FALSE(dotOf(chat)->isVisible());

  owner.set(tabIDString(chat.id));
  testsupport::pumpPending();
  PulsingDot* dot = dotOf(chat);
  ASSERT_NE(dot, nullptr);
  EXPECT_TRUE(dot->isVisible());
  EXPECT_FALSE(dotOf(web)->isVisible());
  EXPECT_EQ(dot->sizeHint(), QSize(7, 7));
  EXPECT_EQ(dot->color(), FixedColor::recording);
  // At the trailing side, inside the chip.
  auto* chip = dot->parentWidget();
  EXPECT_GT(dot->geometry().left(), chip->width() / 2);
  EXPECT_TRUE(chip->rect().contains(dot->geometry()));
  ASSERT_NE(dot->pulse(), nullptr);
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
  row.grab().save(stripPicturePath("tab-strip-recording-live"));

  live.set(false);
  testsupport::pumpPending();
  EXPECT_FALSE(dot->isVisible());
  EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Paused);
  owner.set(std::nullopt);
  testsupport::pumpPending();
  EXPECT_FALSE(dot->isVisible());
}
