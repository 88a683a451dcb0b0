
#include <QtGui/QHelpEvent>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>

#include <gtest/gtest.h>
#include "App/Look/PlainToolTip.h"

namespace {

// What the tooltip shown now reads: the text Qt draws, markup turned into what it draws; none when none is shown.
std::optional<QString> shownToolTip() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* tip = qobject_cast<QLabel*>(top);
    if (!tip || !top->inherits("QTipLabel") || !top->isVisible()) continue;
    const bool rich = tip->textFormat() == Qt::RichText ||
                      (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
    if (!rich) return tip->text();
    QTextDocument drawn;
    drawn.setHtml(tip->text());
    return drawn.toPlainText();
  }
  return std::nullopt;
}

// Text from outside shows in a tooltip exactly as written, whatever markup it holds; the app's own words are left
// as they are.
TEST(PlainToolTip, OutsideTextShowsAsWritten) {
  QWidget host;
  host.resize(200, 40);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  for (const QString& text : {QStringLiteral("<img src=\"/tmp/local.png\"><b>B</b>/x.c"), QStringLiteral("a < b and c > d"),
                              QStringLiteral("&lt;b&gt;not bold&lt;/b&gt;"), QStringLiteral("<qt>two\nlines  apart</qt>"),
                              QStringLiteral("src/app.js")}) {
    SCOPED_TRACE(text.toStdString());
    host.setToolTip(orvek::plainToolTip(text));
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), host.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&host, &help);
    std::optional<QString> shown;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = shownToolTip()).has_value() && *shown == text; }, 5000))
        << (shown ? shown->toStdString() : std::string("no tooltip"));
    QToolTip::hideText();
  }
  // A text Qt draws as plain is handed over unchanged, from either kind of string.
  EXPECT_EQ(orvek::plainToolTip(QStringLiteral("Show only chats on dev")), QStringLiteral("Show only chats on dev"));
  EXPECT_EQ(orvek::plainToolTip(std::string_view("cmd/hello/main.go")), QStringLiteral("cmd/hello/main.go"));
}

}  // namespace
