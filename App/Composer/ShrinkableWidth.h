#pragma once

// A box that may be laid out narrower than its child's ideal width (down to the child's minimum) but never wider,
// always at the child's ideal height: a long menu title gives way when its row is short of room instead of pushing
// its neighbours out.
//
//   row->addWidget(new orvek::ShrinkableWidth(menuButton, parent), 1);

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <optional>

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

// A text tool button that, given less width than its text needs, shows the text cut at the end with "…" (the
// tooltip and accessible description keep the whole text). Its ideal size is the whole text's; its minimum that of
// the text's first characters and "…".
class ElidingToolButton : public QToolButton {
  Q_OBJECT

 public:
  explicit ElidingToolButton(QWidget* parent = nullptr);

  void setFullText(const QString& text);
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
  QString full_;
};

}  // namespace orvek
