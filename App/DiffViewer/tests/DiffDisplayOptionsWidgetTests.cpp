// The display options: the Options menu's section and the header bar both write the settings and follow them.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "AppCore/Git/DiffViewerPreferences.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// Looks actions up by exact title and runs one scenario over a single settings store: a narrow
// menu, a menu without layouts, then the bar. The parts share that store, so order matters: the
// first menu leaves unified layout, continuous scroll and 11 pt, which the second menu and the bar
// are then checked against.
QAction* actionTitled(QMenu& menu, const QString& title) {
  for (auto* action : menu.actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

TEST(DiffDisplayOptions, MenuAndBarWriteAndFollowTheSettings) {
  testsupport::TempDir dir;
  // Declared after the directory, so it is destroyed first and the settings root is released while
  // its folder still exists.
  platform::ScopedUserDefaultsRoot root(dir.path());
  auto& store = platform::UserDefaults::suite("dev.orvek.tests.diffoptions");

  QMenu narrow;
  orvek::fillDiffDisplayOptionsMenu(&narrow, store, false, true);
  ASSERT_NE(actionTitled(narrow, "Side by Side (needs a wider window)"), nullptr);
  EXPECT_TRUE(actionTitled(narrow, "Side by Side (needs a wider window)")->isChecked());  // split by default
  EXPECT_FALSE(narrow.findChild<QAction*>("tolver-diff-font-reset")->isEnabled());     // 12 already
  actionTitled(narrow, "Unified")->trigger();
  EXPECT_EQ(orvek::TolverDiffLayouts::stored(store), orvek::TolverDiffLayout::unified);
  actionTitled(narrow, "\U0001F40C Continuous scroll")->trigger();
  EXPECT_FALSE(orvek::DiffDisplaySettings::pageMode(store));
  narrow.findChild<QAction*>("tolver-diff-font-smaller")->trigger();
  EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), 11);

  QMenu noLayout;
  orvek::fillDiffDisplayOptionsMenu(&noLayout, store, true, false);
  EXPECT_EQ(actionTitled(noLayout, "Unified"), nullptr);
  // With the layout section left out, the menu must not open with the separator that would have
  // divided it from the next one.
  EXPECT_FALSE(noLayout.actions().front()->isSeparator());
  bool headerFound = false;
  for (auto* action : noLayout.actions()) headerFound = headerFound || action->text() == "Font Size — 11 pt";
  EXPECT_TRUE(headerFound);

  orvek::DiffDisplayOptionsBar bar(store);
  EXPECT_TRUE(bar.findChild<QToolButton*>("tolver-diff-bar-render-scroll")->isChecked());
  EXPECT_TRUE(bar.findChild<QToolButton*>("tolver-diff-bar-layout-unified")->isChecked());
  // 22 is the upper bound, so the larger button goes off while the smaller one still steps to 21.
  // Pending events run before the bar's buttons are read; the store itself is read straight after
  // a click.
  store.set(orvek::DiffFontSize::storageKey, 22.0);  // written elsewhere: the bar follows
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar.findChild<QToolButton*>("tolver-diff-bar-font-larger")->isEnabled());
  bar.findChild<QToolButton*>("tolver-diff-bar-font-smaller")->click();
  EXPECT_EQ(store.doubleForKey(orvek::DiffFontSize::storageKey), 21);
  bar.findChild<QToolButton*>("tolver-diff-bar-layout-split")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar.findChild<QToolButton*>("tolver-diff-bar-layout-split")->isChecked());
  EXPECT_FALSE(bar.findChild<QToolButton*>("tolver-diff-bar-layout-unified")->isChecked());
}

}  // namespace
