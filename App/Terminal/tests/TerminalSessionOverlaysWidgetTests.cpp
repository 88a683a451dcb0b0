#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>

#include "App/Terminal/TerminalReconnectingBadge.h"
#include "App/Terminal/TerminalSessionEndedView.h"

using namespace orvek;

namespace {

// Saves a picture of the widget under the build folder, for a look at the layout.
void savePicture(QWidget& widget, const char* name) {
  const QByteArray binary = qgetenv("ORVEK_BINARY_DIR");
  const QString folder = (binary.isEmpty() ? QDir::currentPath() : QString::fromUtf8(binary)) + "/test-pictures";
  QDir().mkpath(folder);
  EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

}  // namespace

TEST(TerminalSessionOverlays, EndedViewOffersANewSession) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  int newSessions = 0;
  TerminalSessionEndedView view([&] { ++newSessions; });
  view.resize(420, 300);
  view.show();
  auto* button = view.findChild<QPushButton*>("terminal-new-session");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "New Session");
  const QStringList texts = [&] {
    QStringList out;
    for (auto* label : view.findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) out << label->text();
    }
    return out;
  }();
  EXPECT_TRUE(texts.contains("Session Ended"));
  EXPECT_TRUE(texts.contains("The shell exited."));
  button->click();
  EXPECT_EQ(newSessions, 1);
  // The content sits in the middle of the pane.
  const QRect buttonBox = button->geometry();
  EXPECT_NEAR(buttonBox.center().x(), view.width() / 2, 2);
  savePicture(view, "terminal-session-ended");
}

TEST(TerminalSessionOverlays, ReconnectingBadgeShowsAndHides) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QWidget pane;
  pane.resize(420, 120);
  auto* badge = new TerminalReconnectingBadge(&pane);
  badge->setGeometry(0, 0, 420, 60);
  pane.show();
  EXPECT_EQ(badge->objectName(), "terminal-reconnecting");
  EXPECT_FALSE(badge->isVisible());
  badge->setPresented(true, false);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_TRUE(badge->isPresented());
  auto* text = badge->findChild<QLabel*>("terminal-reconnecting-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QString::fromUtf8("Reconnecting\u2026"));
  EXPECT_GE(text->mapTo(badge, QPoint(0, 0)).y(), 10);  // below the top edge of the terminal
  savePicture(pane, "terminal-reconnecting");
  badge->setPresented(false, false);
  EXPECT_FALSE(badge->isVisible());
  badge->setPresented(true);  // animated: visible at once, fading in
  EXPECT_TRUE(badge->isVisible());
}
