// The shrinkable box: narrower than its child's ideal width when room is short, never wider, ideal height always.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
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

// A title with a shorter form: with room for the whole title it shows it; with room for the shorter form only, that
// form whole (not the whole title cut); with less, the shorter form cut. Its least is the shorter form's start.
TEST(ElidingToolButton, ShowsTheFirstFormThatFitsThenCutsTheShortest) {
  ElidingToolButton button;
  const QString whole = QStringLiteral("Default \u00b7 Claude Sonnet 4.5");
  const QString model = QStringLiteral("Claude Sonnet 4.5");
  button.setForms({whole, model});
  button.show();
  EXPECT_EQ(button.fullText(), whole);
  EXPECT_EQ(button.sizeHint().width(), button.idealWidthFor(whole));
  EXPECT_EQ(button.minimumSizeHint().width(), button.leastWidthFor(model));
  button.resize(button.idealWidthFor(whole), button.height());
  EXPECT_EQ(button.text(), whole);
  button.resize(button.idealWidthFor(whole) - 1, button.height());
  EXPECT_EQ(button.text(), model);
  button.resize(button.idealWidthFor(model), button.height());
  EXPECT_EQ(button.text(), model);
  button.resize(button.idealWidthFor(model) - 1, button.height());
  EXPECT_TRUE(button.text().endsWith(QChar(0x2026)) && model.startsWith(button.text().chopped(1)))
      << button.text().toStdString();
  button.resize(button.idealWidthFor(whole), button.height());
  EXPECT_EQ(button.text(), whole);
}

namespace {

// A part with the ideal and least widths given.
class SizedPart : public QWidget {
 public:
  SizedPart(int ideal, int least, QWidget* parent) : QWidget(parent), ideal_(ideal), least_(least) {}
  QSize sizeHint() const override { return {ideal_, 20}; }
  QSize minimumSizeHint() const override { return {least_, 20}; }

 private:
  int ideal_;
  int least_;
};

// Three parts 4 apart: a folder (100, least 20) that shrinks first and gives way first, a title (150, least 90,
// drawable down to 15) that shrinks second and gives way second, and a chip (80, least 50) that shrinks first of all
// and never gives way. Short of room they give it up in that order, and never in another whatever room came before.
TEST(GiveWayLayout, TakesRoomInItsOrderAndGivesPartsUpWhole) {
  QWidget row;
  auto* layout = new GiveWayLayout(&row, 4);
  layout->addPart(new SizedPart(100, 20, &row), {.shrinks = 1, .givesWay = 0});
  layout->addPart(new SizedPart(150, 90, &row), {.shrinks = 2, .givesWay = 1, .floor = [] { return 15; }});
  layout->addPart(new SizedPart(80, 50, &row), {.shrinks = 0});
  EXPECT_EQ(layout->sizeHint().width(), 338);
  EXPECT_EQ(layout->minimumSize().width(), 50) << "only the chip never gives way";
  struct Case {
    int room;
    std::vector<int> widths;
  };
  const std::vector<Case> cases = {
      {400, {100, 150, 80}},  // room to spare: all at their ideal
      {338, {100, 150, 80}},
      {318, {100, 150, 60}},  // the chip first
      {300, {92, 150, 50}},   // then the folder
      {200, {20, 122, 50}},   // then the title
      {168, {20, 90, 50}},    // all at their least
      {160, {0, 106, 50}},    // the folder gives way and its room goes back to the title
      {100, {0, 46, 50}},     // the title below its least, still drawable
      {60, {0, 0, 60}},       // too little for the title: it gives way too, and the chip has its room back
      {30, {0, 0, 50}},       // nothing left to give way: the chip keeps its least
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout->widthsFor(c.room), c.widths) << c.room;
  }
  // The widths depend on the room alone: the same after a narrower and a wider layout.
  for (const int room : {60, 400, 200}) layout->setGeometry(QRect(0, 0, room, 20));
  EXPECT_EQ(layout->widthsFor(200), (std::vector<int>{20, 122, 50}));
  // Placed left to right, a part that gave way at no width and no spacing.
  row.resize(160, 20);
  layout->setGeometry(QRect(0, 0, 160, 20));
  EXPECT_EQ(layout->itemAt(0)->widget()->width(), 0);
  EXPECT_EQ(layout->itemAt(1)->widget()->geometry(), QRect(0, 0, 106, 20));
  EXPECT_EQ(layout->itemAt(2)->widget()->geometry(), QRect(110, 0, 50, 20));
  // A hidden part takes no room.
  layout->itemAt(0)->widget()->hide();
  EXPECT_EQ(layout->widthsFor(300), (std::vector<int>{0, 150, 80}));
}

// Tab goes past the controls of a part that gave way, and reaches them again once it has its room back.
TEST(GiveWayLayout, TabPassesByAPartThatGaveWay) {
  QWidget window;
  window.resize(420, 100);
  auto* before = new QLineEdit(&window);
  auto* row = new QWidget(&window);
  auto* layout = new GiveWayLayout(row, 4);
  auto* part = new QWidget(row);
  auto* button = new QPushButton(QStringLiteral("Send now"), part);
  button->setFocusPolicy(Qt::StrongFocus);
  (new QHBoxLayout(part))->addWidget(button);
  layout->addPart(part, {.givesWay = 0});
  layout->addPart(new SizedPart(80, 50, row), {});
  auto* after = new QLineEdit(&window);  // after the button in the Tab order
  before->setGeometry(0, 0, 100, 20);
  row->move(0, 30);
  after->setGeometry(0, 60, 100, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto tabFrom = [&](QWidget* from) {
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Tab);
    return QApplication::focusWidget();
  };
  row->resize(60, 20);  // room for the chip alone
  layout->activate();
  EXPECT_EQ(part->width(), 0);
  EXPECT_EQ(tabFrom(before), after);
  row->resize(400, 20);
  layout->activate();
  EXPECT_GT(part->width(), 0);
  EXPECT_EQ(tabFrom(before), button);
  EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
}

}  // namespace

namespace {

// A row of a folder that never gives way (least 30) and a title that shrinks to 60 and can be drawn down to 15; beside
// it, in an outer row, a chip that gives way. The outer row shrinks the inner one down to its floor (the folder at
// its least, the title at its floor) before the chip gives way; once the chip is gone the row takes its room back.
TEST(GiveWayLayout, ARowInsideARowShrinksToItsFloorBeforeItsNeighbourGivesWay) {
  QWidget outer;
  auto* holder = new QWidget(&outer);
  auto* inner = new GiveWayLayout(holder, 4);
  inner->addPart(new SizedPart(80, 30, holder), {.shrinks = 0});
  inner->addPart(new SizedPart(150, 60, holder), {.shrinks = 1, .givesWay = 0, .floor = [] { return 15; }});
  EXPECT_EQ(giveWayRowOf(holder), inner);
  EXPECT_EQ(inner->floorWidth(), 30 + 4 + 15);
  auto* row = new GiveWayLayout(&outer, 6);
  row->addPart(holder, {.shrinks = 1, .least = [holder] { return giveWayRowOf(holder)->floorWidth(); }});
  row->addPart(new SizedPart(50, 50, &outer), {.givesWay = 0});
  struct Case {
    int room;
    std::vector<int> widths;
  };
  for (const auto& c : std::vector<Case>{{290, {234, 50}}, {150, {94, 50}}, {105, {49, 50}}, {100, {100, 0}}}) {
    EXPECT_EQ(row->widthsFor(c.room), c.widths) << c.room;
  }
  // Inside, the folder keeps its least while the title goes down to its floor.
  EXPECT_EQ(inner->widthsFor(49), (std::vector<int>{30, 15}));
}

}  // namespace
