// The start-up screens rendered offscreen: the diagnostics overlay and the edge-swipe strip. Pictures go to
// <build>/screens/ for a reviewer to look at.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "App/Shell/ConnDiagnosticsOverlay.h"
#include "App/Shell/EdgeSwipePopOverlay.h"
#include "Platform/VirtualScheduler.h"
#include "StartupScreensSupport.h"
#include "App/Look/LineField.h"

namespace {

// A left click in the middle of a widget, as the window system delivers it.
void clickStartupWidget(QWidget* widget, QPoint at = {-1, -1}) {
  // A negative x means that no position was given, which is what the default of (-1, -1) relies
  // on; the click then lands in the centre. A negative y alone is used as it is.
  if (at.x() < 0) at = widget->rect().center();
  const QPointF local(at);
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  // The held buttons of a mouse event describe the state after it, so the press lists the left
  // button and the release lists none.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// Sends one step of a drag, so a test can choose each point and the buttons held there. A move is
// caused by no button, so its own button is NoButton while `buttons` still says what is down.
void sendStartupMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  const QPointF local(at);
  QMouseEvent event(type, local, widget->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

TEST_F(StartupScreens, DiagnosticsOverlayCapsuleAndPanel) {
  orvek::ConnDiagnostics diag;
  diag.record("stream", "connected attempt=2");
  diag.record("recv", "3 messages");
  diag.record("working", "true");
  orvek::ReevalCounters counters;
  counters.registerNames(orvek::ReevalCounters::countedViewNames());
  int refreshes = 0;
  orvek::ConnDiagnosticsInputs in;
  in.vmName = "quiet-otter";
  in.conversationID = "c-42";
  in.isStreamConnected = true;
  in.isWorking = true;
  in.renderedMessageCount = 42;
  in.lastKnownMessageCount = 50;
  in.cacheMinSequenceID = 3;
  in.cacheMaxSequenceID = 90;
  in.streamLoadingBytes = 2048;
  QWidget host;
  host.resize(360, 720);
  auto* layout = new QVBoxLayout(&host);
  // The overlay reads `in`, `diag`, `refreshes` and `counters` through references and pointers.
  // They are declared ahead of `host`, which owns the overlay, so the overlay is destroyed before
  // them.
  auto* overlay = new orvek::ConnDiagnosticsOverlay(
      [&] { return in; },
      [] { return orvek::VMStreamStateDisplay{orvek::VMStreamStateDisplay::Kind::connectedStream2, {}}; }, &diag,
      [&] { ++refreshes; }, &host, &counters);
  layout->addWidget(overlay, 0, Qt::AlignTop | Qt::AlignRight);
  layout->addStretch(1);
  host.show();
  settle();
  auto* status = overlay->findChild<QLabel*>(QStringLiteral("conn-diag-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("live"));
  // 42 rendered messages out of 50 last known give "42/50m".
  EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("conn-diag-count"))->text(), QStringLiteral("42/50m"));
  auto* capsule = overlay->findChild<QToolButton*>(QStringLiteral("conn-diag-capsule"));
  ASSERT_NE(capsule, nullptr);
  clickStartupWidget(capsule);
  settle();
  EXPECT_TRUE(overlay->isExpanded());
  EXPECT_EQ(refreshes, 1);
  // The lowest and highest cached sequence numbers, 3 and 90, are joined by an en dash, not a
  // hyphen.
  EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("conn-diag-value-cache.seqRange"))->text(),
            QStringLiteral("3\u201390"));
  EXPECT_FALSE(testsupport::saveScreen(host, QStringLiteral("conn-diagnostics-open")).isEmpty());
  clickStartupWidget(overlay->findChild<QPushButton*>(QStringLiteral("conn-diag-clear")));
  settle();
  EXPECT_TRUE(diag.events.get().empty());
  clickStartupWidget(capsule);
  settle();
  EXPECT_FALSE(overlay->isExpanded());
  EXPECT_EQ(refreshes, 1) << "closing starts no refresh";
}

TEST_F(StartupScreens, EdgeStripPopsOnARightwardDrag) {
  int pops = 0;
  QWidget host;
  host.resize(300, 300);
  // The strip is 18 wide and needs 60 points of travel; the drags below are measured against that
  // 60.
  auto* strip = new orvek::EdgeSwipePopOverlay([&] { ++pops; }, 18, 60, &host);
  strip->setGeometry(0, 0, 18, 300);
  host.show();
  settle();
  // The release comes at the point of the last move, so the distance travelled is simply `to`
  // minus `from`.
  auto drag = [&](QPoint from, QPoint to) {
    sendStartupMouse(strip, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendStartupMouse(strip, QEvent::MouseMove, to, Qt::LeftButton);
    sendStartupMouse(strip, QEvent::MouseButtonRelease, to, Qt::NoButton);
  };
  // 70 - 5 = 65 points to the right passes the 60 needed, and the 30 points of downward drift do
  // not spoil it.
  drag({5, 100}, {70, 130});
  EXPECT_EQ(pops, 1);
  // 64 - 5 = 59, one point short, so the count stays at 1.
  drag({5, 100}, {64, 100});
  EXPECT_EQ(pops, 1) << "59 points is not far enough";
  drag({5, 100}, {10, 102});
  EXPECT_EQ(pops, 1);
  EXPECT_EQ(strip->width(), 18);
}

}  // namespace
