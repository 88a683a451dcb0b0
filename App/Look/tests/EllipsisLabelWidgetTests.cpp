/*
 * Checks how a label shortens text that doesn't fit, first through the static `elided` function
 * alone and then through a real widget in a laid-out row. The first test feeds one title a range
 * of widths and picks the expected result from the measured text width. The second resizes a
 * single row in stages, so each stage starts from the state the previous one left.
 */
#include "App/Look/EllipsisLabel.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace {

using orvek::EllipsisLabel;

const QChar kEllipsis(0x2026);

TEST(EllipsisLabel, CutsAtTheEndWithAnEllipsisAndNeverReadsEmpty) {
  const QFontMetrics metrics(QApplication::font());
  const QString title = QStringLiteral("release-checklist-for-the-spring-launch");
  const int whole = metrics.horizontalAdvance(title);
  struct Case {
    const char* name;
    QString text;
    int width;
  };
  // Widths come from the same metrics that do the cutting, so the cases hold whatever font the
  // machine has.
  for (const Case& c : {Case{"fits", title, whole}, Case{"roomy", title, whole + 50}, Case{"short", title, whole / 2},
                        Case{"tight", title, metrics.horizontalAdvance(kEllipsis)}, Case{"none", title, 0},
                        Case{"negative", title, -4}, Case{"empty", QString(), 10}}) {
    const QString shown = EllipsisLabel::elided(c.text, metrics, c.width);
    if (c.text.isEmpty()) {
      EXPECT_TRUE(shown.isEmpty()) << c.name;
    } else if (metrics.horizontalAdvance(c.text) <= c.width) {
      EXPECT_EQ(shown, c.text) << c.name;
    } else {
      EXPECT_FALSE(shown.isEmpty()) << c.name;
      EXPECT_TRUE(shown.endsWith(kEllipsis)) << c.name << ": " << shown.toStdString();
      // Dropping the one-character ellipsis must leave a prefix of the title. When only the
      // ellipsis is shown, that prefix is empty and still matches.
      EXPECT_TRUE(title.startsWith(shown.chopped(1))) << c.name << ": " << shown.toStdString();
      // At widths 0 and -4 even the ellipsis is too wide, so the fit is checked only from its own
      // width up.
      if (c.width >= metrics.horizontalAdvance(kEllipsis)) {
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << c.name;
      }
    }
  }
}

// In a row that is short of room the label gives way, cut with "…" and whole in its tooltip; with room again it shows
// whole with no tooltip. Its ideal width is the whole text's, its least the ellipsis's.
TEST(EllipsisLabel, GivesWayInAShortRowAndShowsWholeWithRoom) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  // Without margins the label gets the row's whole width.
  layout->setContentsMargins(0, 0, 0, 0);
  const QString title = QStringLiteral("Release checklist for the spring launch of the parser");
  auto* label = new EllipsisLabel(title, &row);
  layout->addWidget(label, 1);
  const int whole = label->fontMetrics().horizontalAdvance(title);
  EXPECT_GE(label->sizeHint().width(), whole);
  // The layout holds the row to the label's minimum, so a hint as wide as the text would stop the
  // row shrinking to `whole / 2`.
  EXPECT_LT(label->minimumSizeHint().width(), whole / 4);
  EXPECT_EQ(label->text(), title) << "whole until a layout gives it a width";

  row.resize(whole / 2, 30);
  row.show();
  QApplication::processEvents();
  EXPECT_TRUE(label->isElided());
  EXPECT_TRUE(label->text().endsWith(kEllipsis)) << label->text().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  EXPECT_EQ(label->toolTip(), title);
  EXPECT_EQ(label->accessibleName(), title);
  EXPECT_EQ(label->fullText(), title);

  row.resize(2, 30);
  QApplication::processEvents();
  EXPECT_EQ(label->text(), QString(kEllipsis)) << "a label with no room reads \"…\", never nothing";

  row.resize(whole + 40, 30);
  QApplication::processEvents();
  EXPECT_FALSE(label->isElided());
  EXPECT_EQ(label->text(), title);
  EXPECT_TRUE(label->toolTip().isEmpty());

  // A new text is cut to the width the label has.
  const QString longer = title + QStringLiteral(" and the migration of every table");
  // The row is still `whole + 40` wide: enough for the old title, too little once the extra words
  // are added.
  label->setFullText(longer);
  QApplication::processEvents();
  EXPECT_TRUE(label->text().endsWith(kEllipsis));
  EXPECT_EQ(label->toolTip(), longer);
}

}  // namespace
