// The app icon's eyes over the About dialog's icon: attached once to the dialog on screen, following the pointer and
// blinking, none for a narrow icon or a plain window, and the app's own About dialog getting them.

#include "App/Account/AboutView.h"
#include "App/DockEyes/DockEyes.h"

#include "BarsTestSupport.h"
#include "Platform/VirtualScheduler.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace orvek {
namespace {

using G = DockEyesGeometry;

// The eyes ask DockEyes for the pointer, the active state and random numbers through one
// environment set by static calls, so the fixture puts its own in place for each test and takes it
// out afterwards. A test steers the eyes by assigning `active` or `mouse` and then advancing
// `clock`.
class AboutEyesTest : public ::testing::Test {
 protected:
  AboutEyesTest() {
    DockEyesEnvironment env;
    env.applicationActive = [this] { return active; };
    env.mouseLocationYDown = [this] { return mouse; };
    // Each random draw returns its lower bound, which makes the blink times the same on every run.
    env.uniform = [](double a, double) { return a; };
    DockEyes::setPanelEnvironment(env);
  }
  // The body runs while `clock` and the other members still exist. The environment has to go
  // because its lambdas hold `this`.
  ~AboutEyesTest() override {
    DockEyes::detachPanelEyes();
    DockEyes::setPanelEnvironment(std::nullopt);
  }

  // A dialog with a 64-point icon and a narrow 20-point one.
  std::unique_ptr<QDialog> makeAbout() {
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName("about-test");
    auto* layout = new QVBoxLayout(dialog.get());
    // The narrow icon comes first in the dialog, so a search that simply took the first picture
    // label would pick it instead of "about-icon".
    auto* small = new QLabel(dialog.get());
    small->setPixmap(QPixmap::fromImage(applicationIconImage()).scaled(20, 20));
    small->setFixedSize(20, 20);
    auto* icon = new QLabel(dialog.get());
    icon->setObjectName("about-icon");
    icon->setPixmap(QPixmap::fromImage(applicationIconImage()).scaled(96, 96, Qt::KeepAspectRatio,
                                                                      Qt::SmoothTransformation));
    icon->setFixedSize(96, 96);
    layout->addWidget(small);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel("Orvek", dialog.get()), 0, Qt::AlignHCenter);
    dialog->resize(240, 200);
    return dialog;
  }

  // `installed` refers to `clock`, so it is declared after it and destroyed before it.
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  bool active = true;
  QPointF mouse{0, 0};
};

TEST_F(AboutEyesTest, AttachesOnceFollowsThePointerBlinksAndDetachesOnClose) {
  auto about = makeAbout();
  barstest::showExposed(*about);
  clock.pump();
  DockEyes::attachToVisiblePanel(clock);
  DockEyesView* eyes = DockEyes::panelEyes();
  ASSERT_NE(eyes, nullptr);
  EXPECT_EQ(eyes->parentWidget()->objectName(), "about-icon");
  EXPECT_EQ(eyes->size(), QSize(96, 96));
  EXPECT_EQ(eyes->gaze(), QPointF(G::kRestGaze, 0));
  EXPECT_FALSE(eyes->mirrored());
  EXPECT_TRUE(DockEyes::panelMoving());
  const int observations = DockEyes::panelObservationCount();
  EXPECT_GT(observations, 0);

  // Choosing About again finds the same icon: no second overlay.
  DockEyes::attachToVisiblePanel(clock);
  EXPECT_EQ(DockEyes::panelEyes(), eyes);
  // The equal pointer alone would not reveal a second overlay lying on the same icon, so the
  // children are counted too.
  EXPECT_EQ(about->findChildren<DockEyesView*>().size(), 1);

  // The pointer far below the icon: the pupils look down.
  mouse = eyes->mapToGlobal(QPoint(48, 48)) + QPoint(0, 600);
  clock.advance(0.5);
  EXPECT_NEAR(eyes->gaze().y(), 1.0, 0.02);
  EXPECT_NEAR(eyes->gaze().x(), 0.0, 0.02);
  EXPECT_EQ(eyes->shut(), 0);
  // The first blink comes 1 s after the run started and takes 0.15 s.
  clock.advance(0.55);
  EXPECT_GT(eyes->shut(), 0);
  clock.advance(0.2);
  EXPECT_EQ(eyes->shut(), 0);
  EXPECT_FALSE(barstest::saveWidget(*about, "about-eyes").isEmpty());

  // Another application active: the pupils freeze with open lids.
  active = false;
  DockEyes::updatePanelEyes(false);
  EXPECT_FALSE(DockEyes::panelMoving());
  const QPointF frozen = eyes->gaze();
  mouse += QPoint(500, -900);
  clock.advance(1.0);
  EXPECT_EQ(eyes->gaze(), frozen);
  EXPECT_EQ(eyes->shut(), 0);
  // Active again: a new run from the current gaze.
  active = true;
  DockEyes::updatePanelEyes(true);
  EXPECT_TRUE(DockEyes::panelMoving());

  // Closing is all the test does: no detach call and no clock step comes before the checks, so the
  // eyes must be gone when close() returns.
  about->close();
  EXPECT_EQ(DockEyes::panelEyes(), nullptr);
  EXPECT_EQ(DockEyes::panelObservationCount(), 0);
  EXPECT_FALSE(DockEyes::panelMoving());
  EXPECT_TRUE(about->findChildren<DockEyesView*>().isEmpty());
}

TEST_F(AboutEyesTest, ShownBeforeTheAppIsActiveTheEyesWaitAndNarrowIconsOrPlainWindowsGetNone) {
  active = false;
  auto about = makeAbout();
  barstest::showExposed(*about);
  DockEyes::attachToVisiblePanel(clock);
  ASSERT_NE(DockEyes::panelEyes(), nullptr);
  EXPECT_FALSE(DockEyes::panelMoving());
  active = true;
  DockEyes::updatePanelEyes(true);
  EXPECT_TRUE(DockEyes::panelMoving());
  // The first dialog is closed here so that the later attach can find only the narrow dialog and
  // the plain window.
  about->close();

  QDialog narrow;
  auto* label = new QLabel(&narrow);
  label->setPixmap(QPixmap::fromImage(applicationIconImage()).scaled(24, 24));
  label->setFixedSize(24, 24);
  narrow.show();
  QWidget plain;
  auto* wide = new QLabel(&plain);
  wide->setPixmap(QPixmap::fromImage(applicationIconImage()).scaled(64, 64));
  wide->setFixedSize(64, 64);
  plain.show();
  // Two separate rules are at work. findIconView refuses the 24-pixel icon for its width but does
  // find the 64-pixel one in the plain window; attaching passes over that window all the same.
  DockEyes::attachToVisiblePanel(clock);
  EXPECT_EQ(DockEyes::panelEyes(), nullptr);
  EXPECT_EQ(DockEyes::findIconView(&plain), wide);
  EXPECT_EQ(DockEyes::findIconView(&narrow), nullptr);
}

TEST_F(AboutEyesTest, TheAppsAboutDialogGetsEyesOverItsIcon) {
  // The window icon belongs to the whole application, so it is set only while the dialog is built
  // and then reset for the tests that follow.
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(applicationIconImage())));
  AboutInfo info;
  info.versionLine = "Version 1.2.3 (45)";
  AboutView about(info, nullptr);
  QApplication::setWindowIcon(QIcon());
  barstest::showExposed(about);
  DockEyes::attachToVisiblePanel(clock);
  ASSERT_NE(DockEyes::panelEyes(), nullptr);
  EXPECT_EQ(DockEyes::panelEyes()->parentWidget()->objectName(), "about-icon");
  // Seen from the icon's corner the direction is already about -300/361 = -0.83 in x, and from its
  // centre it leans further left, so the -0.5 limit holds whatever the icon's size.
  mouse = DockEyes::panelEyes()->mapToGlobal(QPoint(0, 0)) + QPoint(-300, 200);
  clock.advance(0.5);
  EXPECT_LT(DockEyes::panelEyes()->gaze().x(), -0.5);
  EXPECT_FALSE(barstest::saveWidget(about, "about-dialog-eyes").isEmpty());
  about.close();
  EXPECT_EQ(DockEyes::panelEyes(), nullptr);
}

}  // namespace
}  // namespace orvek
