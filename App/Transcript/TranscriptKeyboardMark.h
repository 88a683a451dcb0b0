#pragma once

// What the transcript list needs to be walked from the keyboard: the controls of one row in reading order (its
// buttons and the links of its text), the watch by which a row's parts learn that the keyboard mark stands on their
// row (a bubble's copy button and a code block's show while it does, as they do under the pointer), and the overlay
// that draws the mark over the rows.
//
//   for (const TranscriptRowControl& control : transcriptRowControls(host)) ...   // links, buttons, top to bottom
//   controls[i].activate();                                                       // presses, or opens the link
//   new RowKeyboardFocusWatch(block, [this](bool marked) { keyboard_ = marked; change_.request(); });
//   RowKeyboardFocusWatch::tell(host, true);                                      // every watch inside the host
//
// Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "App/Transcript/RowKeyboardFocusWatch.h"

class QAbstractButton;

namespace orvek {

class SelectableTextView;

// One control of a row the keyboard reaches: a button, or one link of a text piece.
struct TranscriptRowControl {
  QPointer<QAbstractButton> button;
  QPointer<SelectableTextView> piece;
  QString link;  // the link's URL (a link only)
  int start = 0;   // the link's text in the piece, UTF-16
  int length = 0;

  bool isLink() const { return !link.isEmpty(); }
  // Whether the control still stands where it was found.
  bool isAlive() const { return isLink() ? !piece.isNull() : !button.isNull(); }
  // Where it is drawn, in `in`'s coordinates (`in` an ancestor): the button's rectangle, or one rectangle per line
  // of the link's text. Empty when gone.
  std::vector<QRect> rectsIn(const QWidget* in) const;
  QRect boundsIn(const QWidget* in) const;
  // What it is, for logs and tests: the button's object name, or the link's URL.
  QString name() const;
  // Presses the button, or opens the link as a click on it does.
  void activate() const;
};

// The row's controls that are shown and enabled, in reading order (line by line, leading to trailing; a message's own
// copy button, which floats over the row's end, last). A link that runs over several styled spans is one control.
std::vector<TranscriptRowControl> transcriptRowControls(const QWidget* row);

// The mark over the list's rows: a rounded outline round the marked message and, when one of its controls is marked,
// a stronger outline round that control, both in the accent colour. It takes no clicks and no focus. It is a child of
// the rows' viewport just as large as what it draws, so that a scroll of the viewport moves it with its row (and
// leaves the scroll a plain move of pixels). The owner hands it the rectangles in its parent's coordinates.
class TranscriptKeyboardMarkView : public QWidget {
  Q_OBJECT

 public:
  // The width of both outlines and how far the control's stands outside the control, in points.
  static constexpr int kMarkWidth = 2;
  static constexpr int kControlOutset = 2;

  explicit TranscriptKeyboardMarkView(QWidget* parent);

  // `message` empty: nothing is drawn. `control` empty: the message's outline is drawn at full strength. In the
  // parent's coordinates; the view moves to where they are.
  void setMark(QRect message, std::vector<QRect> control);
  // What it draws, in the parent's coordinates.
  QRect messageRect() const { return message_.translated(pos()); }
  std::vector<QRect> controlRects() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect message_;
  std::vector<QRect> control_;
};

}  // namespace orvek
