#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "App/Transcript/PieceColumnLayout.h"

using orvek::PieceColumnLayout;

namespace {

// A widget of a fixed height at any width, or (heightForWidth) one whose area is fixed: 6000 pixels at any width.
class Block : public QWidget {
 public:
  Block(int height, bool flows) : height_(height), flows_(flows) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(flows);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override { return {100, height_}; }
  bool hasHeightForWidth() const override { return flows_; }
  int heightForWidth(int width) const override { return 6000 / std::max(1, width); }

 private:
  int height_;
  bool flows_;
};

}  // namespace

// The column stacks its items inside its margins, the spacing between two shown items, a spacer's room and a piece's
// leading gap on top, and leaves hidden items out; what it places is where its height says.
TEST(PieceColumnLayout, StacksItemsWithSpacingSpacersLeadingGapsAndMargins) {
  QWidget column;
  auto* layout = new PieceColumnLayout(&column, 4);
  layout->setContentsMargins(3, 5, 7, 9);
  auto* a = new Block(20, false);
  auto* hidden = new Block(50, false);
  auto* b = new Block(0, true);
  auto* c = new Block(10, false);
  layout->addWidget(a);
  layout->addWidget(hidden);
  layout->addSpacing(6);
  layout->addPiece(b, 2);
  layout->addWidget(c);
  hidden->hide();
  column.resize(100, 400);
  column.show();
  layout->activate();

  // 5 margin, 20 a, 6 spacer, 4 gap and 2 lead, b at the inner width, 4 gap, 10 c, 9 margin.
  const int inner = 100 - 3 - 7;
  const int bHeight = 6000 / inner;
  EXPECT_EQ(a->geometry(), QRect(3, 5, inner, 20));
  EXPECT_EQ(b->geometry(), QRect(3, 5 + 20 + 6 + 4 + 2, inner, bHeight));
  EXPECT_EQ(c->geometry(), QRect(3, b->geometry().bottom() + 1 + 4, inner, 10));
  EXPECT_EQ(layout->heightForWidth(100), c->geometry().bottom() + 1 + 9);
  // A shown item counts again, with its spacing.
  hidden->show();
  layout->activate();
  EXPECT_EQ(layout->heightForWidth(100), c->geometry().bottom() + 1 + 9);
  EXPECT_EQ(hidden->geometry(), QRect(3, 5 + 20 + 4, inner, 50));
}

// A widget with a maximum width, or one that does not grow, is placed as a box layout places it, at its own width;
// one that grows fills the column.
TEST(PieceColumnLayout, PlacesAWidgetThatCannotFillTheColumnAsABoxLayoutWould) {
  for (const bool narrowByMaximum : {true, false}) {
    QWidget column;
    QWidget boxed;
    auto* layout = new PieceColumnLayout(&column, 0);
    auto* box = new QVBoxLayout(&boxed);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto make = [&] {
      auto* w = new Block(30, false);
      if (narrowByMaximum) {
        w->setMaximumWidth(60);
      } else {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      }
      return w;
    };
    auto* placed = make();
    auto* reference = make();
    auto* filling = new Block(10, false);
    layout->addWidget(placed);
    layout->addWidget(filling);
    box->addWidget(reference);
    box->addStretch();
    column.resize(200, 100);
    boxed.resize(200, 100);
    column.show();
    boxed.show();
    layout->activate();
    box->activate();
    EXPECT_EQ(placed->geometry(), reference->geometry()) << narrowByMaximum;
    EXPECT_EQ(filling->geometry(), QRect(0, 30, 200, 10));
  }
}
