#pragma once

// A box that may be laid out narrower than its child's ideal width (down to the child's minimum) but never wider,
// always at the child's ideal height: a long menu title gives way when its row is short of room instead of pushing
// its neighbours out.
//
//   row->addWidget(new orvek::ShrinkableWidth(menuButton, parent), 1);

#include <QtWidgets/QLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace orvek {

// Lays out at once every box from the widget up to its window that a change of the widget's size left stale, so
// the next picture already shows them at their new sizes. (Left to Qt, each box asks its parent's layout again only
// on an event of its own, one box per turn of the event loop, with pictures of the half-done layout in between.)
// Nothing is done for a hidden widget: a box is laid out anew as it is shown.
void layOutNow(QWidget* widget);

class ShrinkableWidth : public QWidget {
  Q_OBJECT

 public:
  // Takes `child` as its only child.
  explicit ShrinkableWidth(QWidget* child, QWidget* parent = nullptr);

  // The size for a proposed width (none: the ideal one): never wider than ideal, never below 0, ideal height.
  static QSize sizeFor(std::optional<int> proposedWidth, QSize ideal);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QWidget* child() const { return child_; }

  // Keeps room in the row for a child that is not yet as wide as it will be: the box asks for at least `ideal`
  // and, when short of room, at least `least`, while its child keeps its own width at the box's left. Until
  // released.
  void reserve(int ideal, int least);
  void release();
  bool reserves() const { return reserved_.has_value(); }
  // Places the child again for its ideal width now (a box that keeps its width gets no resize to do it).
  void placeChild();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* child_;
  std::optional<std::pair<int, int>> reserved_;  // ideal and least widths kept
};

// A text tool button that, given less width than its text needs, shows the first of its shorter forms that fits,
// else the shortest cut at the end with "…" (the tooltip and accessible description keep the whole text). Its ideal
// size is the whole text's; its minimum that of the shortest form's first characters and "…".
class ElidingToolButton : public QToolButton {
  Q_OBJECT

 public:
  explicit ElidingToolButton(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  // The whole text first, then shorter forms of it, each shorter than the one before.
  void setForms(const QStringList& forms);
  const QString& fullText() const { return full_; }
  // How many of the text's first characters the minimum width keeps.
  static constexpr int kReadableCharacters = 12;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The widths the button would ask for showing `text`: its ideal and its least.
  int idealWidthFor(const QString& text) const;
  int leastWidthFor(const QString& text) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int padding() const;
  void elide();
  const QString& shortest() const { return shorter_.isEmpty() ? full_ : shorter_.constLast(); }
  QString full_;
  QStringList shorter_;  // the shorter forms, in order
};

}  // namespace orvek

namespace orvek {

// A row that, short of room, takes it from its parts in a fixed order instead of squeezing them all below their
// least widths (which cuts their texts mid-glyph): first the parts that shrink, one after another in the order
// given, each from its ideal width down to its least; then the parts that give way entirely, in their order, each
// left at no width at all (a group of parts sharing a rank goes together). A part about to give way that can still
// be drawn in what is left of its room (at least its floor) keeps that instead. Every width it gives depends only on
// the parts' ideal and least sizes and the room, never on the widths it gave before.
//
//   auto* row = new orvek::GiveWayLayout(parent, 6);
//   row->addPart(folder, {.shrinks = 0, .givesWay = 0});
//   row->addPart(title, {.shrinks = 1, .givesWay = 1, .floor = [title] { return title->leastWidthFor("…"); }});
class GiveWayLayout : public QLayout {
 public:
  struct Order {
    int shrinks = -1;            // the turn in which it shrinks to its least width; -1: it keeps its ideal width
    int givesWay = -1;           // the turn in which it gives way entirely; -1: never
    std::function<int()> floor;  // the least it can still be drawn in once it must give way; none: no less than its least
    std::function<int()> least;  // the least it shrinks to in its turn; none: its minimum size
  };
  explicit GiveWayLayout(QWidget* parent, int spacing);
  ~GiveWayLayout() override;

  void addPart(QWidget* part, Order order);
  // The widths the parts take in `room` (hidden parts count as none), in the parts' order; exposed for tests.
  std::vector<int> widthsFor(int room) const;
  // The least room in which nothing gives way that has no floor (every shrinking part at its least, the parts with
  // a floor at it): what a row holding this one may shrink it to before its neighbours give way.
  int floorWidth() const;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  struct Part {
    QLayoutItem* item;
    Order order;
  };
  int leastOf(const Part& part) const;
  int spaced(int width, int shown) const;
  std::vector<Part> parts_;
};

// The give-way row that lays out `part` or, for a holder of one widget, that widget's; null when there is none.
GiveWayLayout* giveWayRowOf(QWidget* part);

}  // namespace orvek
