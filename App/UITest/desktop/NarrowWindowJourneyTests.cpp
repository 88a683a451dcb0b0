// A small window on a real desktop, driven by X input: a tab whose chip the strip has no room for is reached with the
// pointer through the strip's menu of every tab, and the shortcut labels shown while Ctrl is held lie apart, show
// their whole text and go away when the quit question opens over the window.

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <string>
#include <vector>

#include "App/Commands/ShortcutHintOverlay.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabStripWidget.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "TabStripUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// The quit journey presses this key once and leaves it down over many steps, so the press, the
// release at its end and the one in TearDown must all name the same key.
constexpr std::uint32_t kControlL = 0xffe3;


class NarrowWindowJourney : public ::testing::Test {
 protected:
  // Runs also after a failed ASSERT, which returns from the test's body early, and after a skip,
  // where there may be no desktop, hence the null check. When the journey has let go of Ctrl
  // itself, this is a second release of a key already up.
  void TearDown() override {
    // Ctrl never stays down for the next journey, whatever failed here.
    if (auto* desktop = testsupport::currentDesktop()) desktop->releaseKey(kControlL);
  }

  // GoogleTest builds a new fixture for each test, so the launch is there before the body's own
  // UITestDriver and is destroyed after TearDown.
  orvek::uitest::FixtureLaunch launch_;
};

// The window made 740 × 480 with three tabs: the third chip lies outside the track, and the pointer reaches it through
// the strip's menu of every tab.
TEST_F(NarrowWindowJourney, ThePointerReachesTheThirdTabOfANarrowWindow) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::tabs() != nullptr; }));
  app.window().resize(740, 480);
  // A resize on a desktop is a request to the window manager, so the new size is waited for before
  // the strip is measured against it.
  ASSERT_TRUE(app.waitUntil([&] { return app.window().size() == QSize(740, 480); }, platform::seconds(20)))
      << "the window is " << app.window().width() << "x" << app.window().height();
  orvek::TabsModel& model = *tabstripui::tabs();
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  model.openInNewTab(tabstripui::chatTab(alpha, "c-journey-1", "Plans for the atlas release"));
  model.openInNewTab(tabstripui::chatTab(beta, "c-journey-2", "Release checklist for spring"));
  model.openInNewTab(tabstripui::chatTab(alpha, "c-journey-3", "Flaky test hunt in the parser"));
  // The ids are read back from the model, and three is a lower bound, so a tab that was open
  // before these three does no harm. The front and back ids stand for the strip's two ends.
  std::vector<QUuid> ids;
  for (const auto& tab : model.tabs()) ids.push_back(tab.id);
  ASSERT_GE(ids.size(), 3u);
  const QUuid last = ids.back();
  // Starting from the first tab makes the end of the test mean something: the last one is not yet
  // selected, and its chip must be shown not to fit before the menu is credited with reaching it.
  model.select(ids.front());
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::chipShowsWhole(app, ids.front()); }));
  ASSERT_FALSE(tabstripui::chipShowsWhole(app, last)) << "the chips fit: the window is not narrow enough to test";

  auto* overflow = app.find<QToolButton>(QStringLiteral("mac-tab-overflow"));
  ASSERT_TRUE(overflow && app.waitUntil([&] { return overflow->isVisible(); }))
      << "nothing in the strip reaches the tabs that do not fit";
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, overflow));
  auto* menu = app.find<QMenu>(QStringLiteral("mac-tab-overflow-menu"));
  // The menu must exist by the time the click returns, as it is looked up once; the wait covers
  // its showing. Exposed means the server really displays it, and as many entries as tabs lets the
  // last entry stand for the last tab.
  ASSERT_TRUE(menu && app.waitUntil([&] {
    return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed() &&
           static_cast<std::size_t>(menu->actions().size()) == ids.size();
  })) << "the menu of tabs never opened";
  QAction* third = menu->actions().back();
  // The pointer rests on the entry until the menu marks it active, and only then clicks.
  // actionGeometry is in the menu's own coordinates, which is why the menu goes along as the
  // widget.
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, menu, menu->actionGeometry(third).center()));
  ASSERT_TRUE(app.waitUntil([&] { return menu->activeAction() == third; }));
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, menu, menu->actionGeometry(third).center()));
  EXPECT_TRUE(app.waitUntil([&] { return model.selection() == last; })) << "the menu's entry selected nothing";
  EXPECT_TRUE(app.waitUntil([&] { return tabstripui::chipShowsWhole(app, last); }))
      << "the third chip stays out of sight";
  app.settle();
  desktop->grab(desktop->frameGeometry(static_cast<std::uint32_t>(app.window().winId())))
      .save(QString::fromStdString((orvek::uitest::picturesFolder() /
                                    ("desktop-narrow-third-tab-" + std::to_string(desktop->screenSize().width()) +
                                     ".png")).string()));
}

// The shortcut labels shown while Ctrl is held: apart from one another, whole and inside the window's content; the
// quit question (Ctrl+Q, a recording runs) takes them away while it stands, Ctrl still held.
TEST_F(NarrowWindowJourney, HeldCtrlLabelsLieApartAndGoWithTheQuitQuestion) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  // The recording is what gives Ctrl+Q something to ask about; its recorder is kept so that the
  // end of the test can discard it.
  ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
  auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
  orvek::MainWindow* main = tabstripui::mainWindow();
  ASSERT_NE(main, nullptr);
  auto* overlay = app.window().findChild<orvek::ShortcutHintOverlay*>();
  ASSERT_NE(overlay, nullptr);
  QWidget* host = app.window().centralWidget();
  // On a big screen a wide window, whose bar shows every control with a label.
  if (desktop->workArea().width() >= 1600) {
    // Leaves 120 pixels free each way: a work area of 1920 × 1040 gives a window of 1800 × 920.
    const QSize wide = desktop->workArea().size() - QSize(120, 120);
    app.window().resize(wide);
    ASSERT_TRUE(app.waitUntil([&] { return app.window().size() == wide; }, platform::seconds(20)));
    app.settle();
  }
  // Key events go to the window with the focus, so a Ctrl pressed earlier could be lost to another
  // one.
  ASSERT_TRUE(app.waitUntil([&] { return QGuiApplication::focusWindow() == app.window().windowHandle(); }));

  desktop->pressKey(kControlL);
  ASSERT_TRUE(app.waitUntil([&] { return main->hints().visible.peek() && !overlay->labels().empty(); }))
      << "holding Ctrl showed no labels";
  app.settle();
  const auto labels = overlay->labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    QLabel* label = labels[i];
    const QRect r = label->geometry();
    // A label's geometry is relative to its parent while the host's rect starts at 0,0, so this
    // holds as long as the labels' parent shares the central widget's origin.
    EXPECT_TRUE(host->rect().contains(r)) << label->text().toStdString() << " at " << homefeedui::rectText(r);
    // The contents rect leaves out the label's margins: a text 34 pixels wide in a contents rect
    // of 30 counts as cut.
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
        << label->text().toStdString() << " is cut";
    // Starting at i + 1 compares each pair once, six pairs for four labels. Labels that merely
    // touch pass: one at x 0 to 19 and the next from x 20 share no pixel.
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      EXPECT_FALSE(r.intersects(labels[j]->geometry()))
          << label->text().toStdString() << " at " << homefeedui::rectText(r) << " covers "
          << labels[j]->text().toStdString() << " at " << homefeedui::rectText(labels[j]->geometry());
    }
  }
  desktop->grab(desktop->frameGeometry(static_cast<std::uint32_t>(app.window().winId())))
      .save(QString::fromStdString((orvek::uitest::picturesFolder() /
                                    ("desktop-narrow-held-ctrl-" + std::to_string(desktop->screenSize().width()) +
                                     ".png")).string()));

  desktop->tapKey('q');  // Ctrl still down
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    alert = app.find<QMessageBox>(QStringLiteral("quit-recording-alert"));
    return alert && alert->isVisible();
  })) << "Ctrl+Q asked nothing";
  // Ctrl is still down here, so it is the question and not the key's release that must have taken
  // the labels away.
  EXPECT_TRUE(app.waitUntil([&] { return !main->hints().visible.peek() && overlay->labels().empty(); }))
      << overlay->labels().size() << " labels stay up behind the quit question";
  EXPECT_FALSE(tabstripui::tabs() && tabstripui::tabs()->showsNumberHints())
      << "the chips' numbers stay up behind the quit question";
  // The result is left unchecked, as this wait serves the picture and the second look at the
  // labels, which must not have come back once things settle.
  app.waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); });
  app.settle();
  EXPECT_TRUE(overlay->labels().empty());
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-narrow-quit-question-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
  // Ctrl goes up before the question is answered, so that with the question gone no held key is
  // left to bring the labels back.
  desktop->releaseKey(kControlL);
  // Cancel is pressed from within the process, not by the pointer; it keeps the app running, which
  // the window's visibility then confirms.
  for (auto* button : alert->buttons()) {
    if (button->text() == QStringLiteral("Cancel")) button->click();
  }
  app.settle();
  EXPECT_TRUE(app.window().isVisible());
  EXPECT_TRUE(overlay->labels().empty()) << "Ctrl is up: no labels come back";
  // Waiting for idle makes sure that no recording is still running when the app is torn down.
  recorder->discard(recorder->recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

}  // namespace
