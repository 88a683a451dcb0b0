// The shrinkable box: narrower than its child's ideal width when room is short, never wider, ideal height always.

#include <gtest/gtest.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include <climits>

#include "App/Composer/ShrinkableWidth.h"

using namespace orvek;

namespace {

using orvek::ShrinkableWidth;

TEST(ShrinkableWidth, NeverWiderThanIdealNeverNegativeAlwaysTheIdealHeight) {
  const QSize ideal(120, 22);
  struct Case {
    std::optional<int> proposed;
    int width;
  };
  for (const auto& c : std::vector<Case>{{300, 120}, {120, 120}, {80, 80}, {0, 0}, {-5, 0}, {std::nullopt, 120},
                                         {INT_MAX, 120}}) {
    EXPECT_EQ(ShrinkableWidth::sizeFor(c.proposed, ideal), QSize(c.width, 22))
        << (c.proposed ? *c.proposed : -1000);
  }
}

TEST(ShrinkableWidth, GivesWayInAShortRowAndPinsItsChildLeftAndCentred) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QPushButton(QStringLiteral("A very long profile · model · reasoning title"));
  auto* box = new ShrinkableWidth(title, &row);
  auto* neighbour = new QPushButton(QStringLiteral("Send"), &row);
  neighbour->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(box, 1);
  layout->addWidget(neighbour);
  const int ideal = title->sizeHint().width();
  row.resize(ideal + neighbour->sizeHint().width() + 200, 40);
  row.show();
  EXPECT_EQ(box->width(), ideal);  // room to spare: not wider than ideal
  row.resize(neighbour->sizeHint().width() + ideal / 2, 40);
  layout->activate();
  EXPECT_LT(box->width(), ideal);
  EXPECT_EQ(neighbour->width(), neighbour->sizeHint().width());  // the neighbour keeps its room
  EXPECT_EQ(title->geometry().x(), 0);
  EXPECT_EQ(title->width(), box->width());
  EXPECT_EQ(title->height(), title->sizeHint().height());
  EXPECT_EQ(title->geometry().center().y(), box->rect().center().y());
}

}  // namespace

// A button given only the room its minimum size asks for shows the start of its title and "…", and less still shows
// the cut, never an empty text, however often it is narrowed and widened again; any room between shows a cut text
// that fits.
TEST(ElidingToolButton, ItsNarrowestSizeShowsTheCutNotNothing) {
  ElidingToolButton button;
  button.setFullText(QStringLiteral("Default \u00b7 Claude Sonnet 4.5"));
  button.show();
  const int narrowest = button.minimumSizeHint().width();
  const int widest = button.sizeHint().width();
  ASSERT_LT(narrowest, widest);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // At its minimum the start of the title shows; below it, where a shrinking row gives less, the cut.
    button.resize(narrowest, button.height());
    EXPECT_EQ(button.text(), QStringLiteral("Default \u00b7 Cl\u2026"));
    for (const int width : {narrowest - 2, narrowest / 2}) {
      button.resize(width, button.height());
      EXPECT_TRUE(button.text().endsWith(QChar(0x2026))) << width;
    }
    EXPECT_EQ(button.minimumSizeHint().width(), narrowest);
    for (int width = narrowest + 1; width < widest; width += 7) {
      button.resize(width, button.height());
      EXPECT_FALSE(button.text().isEmpty()) << width;
    }
    button.resize(widest, button.height());
    EXPECT_EQ(button.text(), button.fullText());
  }
}
