// What the transcript's keyboard mark reaches in a row, on the offscreen platform: the shown and enabled buttons and
// the links of the text pieces, in reading order, one control per link however many styles it runs over; pressing
// them; and the watch that tells a row's parts whether the mark is on them.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <string>
#include <vector>

#include "App/Transcript/CopyButton.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TranscriptKeyboardMark.h"
#include "TestSupport/Layouts.h"

using namespace orvek;

namespace {

std::vector<std::string> names(const std::vector<TranscriptRowControl>& controls) {
  std::vector<std::string> out;
  for (const auto& control : controls) out.push_back(control.name().toStdString());
  return out;
}

}  // namespace

TEST(TranscriptRowControls, ButtonsAndLinksInReadingOrderOneControlPerLink) {
  MessageHover hover;  // outlives the row's copy button, which watches it
  QWidget row;
  auto* layout = new QVBoxLayout(&row);
  auto* top = new QPushButton(QStringLiteral("Top"), &row);
  top->setObjectName("top");
  layout->addWidget(top);
  auto* piece = new SelectableTextView(&row);
  // "docs" runs over a bold and a plain span; "site" is a second link on the same line; a span without a link is none.
  piece->setStyledText(QStringLiteral("See the docs here and the site."),
                       {{8, 2, SelectableTextView::strong, QStringLiteral("https://a.invalid/docs")},
                        {10, 2, 0, QStringLiteral("https://a.invalid/docs")},
                        {13, 4, SelectableTextView::emphasis, QString()},
                        {26, 4, 0, QStringLiteral("https://a.invalid/site")}});
  layout->addWidget(piece);
  auto* hidden = new QPushButton(QStringLiteral("Hidden"), &row);
  hidden->setObjectName("hidden");
  hidden->hide();
  layout->addWidget(hidden);
  auto* disabled = new QPushButton(QStringLiteral("Disabled"), &row);
  disabled->setObjectName("disabled");
  disabled->setEnabled(false);
  layout->addWidget(disabled);
  auto* bottom = new QPushButton(QStringLiteral("Bottom"), &row);
  bottom->setObjectName("bottom");
  layout->addWidget(bottom);
  // The message's own copy button, shown as under the pointer, stands over the row's top here: it still comes last.
  hover.setHovering(true);
  auto* copy = new MessageCopyButton(hover, false, [] { return std::string("copied"); }, &row);
  row.resize(500, 300);
  row.show();
  copy->move(row.width() - copy->width(), 0);
  ASSERT_TRUE(testsupport::layoutsSettled(row));
  ASSERT_TRUE(copy->isVisible());

  const auto controls = transcriptRowControls(&row);
  EXPECT_EQ(names(controls), (std::vector<std::string>{"top", "https://a.invalid/docs", "https://a.invalid/site",
                                                       "bottom", "message-copy"}));
  ASSERT_EQ(controls.size(), 5u);
  // The link "docs" is one control over both its spans, drawn where its text is.
  EXPECT_EQ(controls[1].start, 8);
  EXPECT_EQ(controls[1].length, 4);
  const auto rects = controls[1].rectsIn(&row);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(QRect(piece->mapTo(&row, QPoint(0, 0)), piece->size()).contains(rects.front()));
  EXPECT_LT(rects.front().right(), controls[2].boundsIn(&row).left());
  EXPECT_EQ(controls[0].boundsIn(&row), top->geometry());

  // Pressing: the button clicks, the link is reported as a click on it is.
  QSignalSpy clicks(bottom, &QPushButton::clicked);
  QSignalSpy links(piece, &SelectableTextView::linkActivated);
  controls[3].activate();
  controls[2].activate();
  EXPECT_EQ(clicks.count(), 1);
  ASSERT_EQ(links.count(), 1);
  EXPECT_EQ(links.front().front().toString(), QStringLiteral("https://a.invalid/site"));
  // A URL the piece does not show is not reported.
  piece->activateLink(QStringLiteral("https://elsewhere.invalid"));
  EXPECT_EQ(links.count(), 1);

  // A control whose widget went is no longer alive and is drawn nowhere.
  delete copy;
  delete bottom;
  EXPECT_FALSE(controls[3].isAlive());
  EXPECT_TRUE(controls[3].rectsIn(&row).empty());
}

TEST(RowKeyboardFocusWatch, TellsEveryPartOfTheRowOnceAChange) {
  QWidget row;
  auto* part = new QWidget(&row);
  auto* inner = new QObject(part);
  std::vector<bool> partSaw;
  std::vector<bool> innerSaw;
  new RowKeyboardFocusWatch(part, [&](bool marked) { partSaw.push_back(marked); });
  new RowKeyboardFocusWatch(inner, [&](bool marked) { innerSaw.push_back(marked); });
  RowKeyboardFocusWatch::tell(&row, true);
  RowKeyboardFocusWatch::tell(&row, true);
  RowKeyboardFocusWatch::tell(&row, false);
  EXPECT_EQ(partSaw, (std::vector<bool>{true, false}));
  EXPECT_EQ(innerSaw, (std::vector<bool>{true, false}));
}
