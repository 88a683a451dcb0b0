#pragma once

// One piece of selectable text: a widget that owns, lays out and paints a QTextLayout, and exposes that layout so
// that a selection spanning many pieces reads the very lines and glyph edges that were drawn.
//
//   auto* piece = new orvek::SelectableTextView(parent);
//   piece->setStyledText(text, {{0, 4, SelectableTextView::strong}, {5, 3, 0, "https://example.com"}});
//   SelectableTextFragment::attach(piece, SelectableTextFragment::plain(piece->text(), "\n\n"));
//
// Line feeds are drawn as line breaks; offsets everywhere are UTF-16 offsets of text(). The text colour is the
// widget's window-text colour (setTextRole); links take the palette's link colour and an underline. A click on a
// link reports it through linkActivated unless the selection above it took the click.
//
// A list item's piece draws its marker ("•", "3.") at its top left and its text beside it (setMarker): every line
// of the text starts after the marker and a gap. The marker is a text of its own to a selection (marker(),
// markerLayout()), read before the item.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "App/Transcript/SelectableTextFragment.h"

namespace orvek {

struct MarkdownAttributedText;
class SelectableTextLayoutsAhead;

class SelectableTextView : public SelectableTextFragmentHolder {
  Q_OBJECT

 public:
  enum Style : unsigned { strong = 1, emphasis = 2, strikethrough = 4, code = 8, hidden = 16, dottedUnderline = 32 };
  struct Span {
    int start = 0;   // UTF-16 offset
    int length = 0;  // UTF-16 units
    unsigned styles = 0;
    QString link;  // empty: no link
    friend bool operator==(const Span&, const Span&) = default;
  };

  // What a layout of a piece is made from: two pieces with equal inputs are laid out alike.
  struct LayoutInputs {
    QString text;
    std::vector<Span> spans;
    QFont font;
    bool wordWrap = true;
    QColor link;      // the colour of links
    QColor codeFill;  // the fill behind code spans
    int indent = 0;   // where every line starts (beside a marker)
    friend bool operator==(const LayoutInputs&, const LayoutInputs&) = default;
  };
  // A layout of `inputs` at `width` (no wrap, or not wrapping: unbounded) with its height, as a piece draws it.
  // Any thread.
  static std::shared_ptr<QTextLayout> layOut(const LayoutInputs& inputs, qreal width, qreal* height);
  // Where the widest line of a layout ends.
  static qreal widestLine(const QTextLayout& layout);
  // Where the text beside a list marker starts: after the marker, as wide as it is drawn in `font`, and a gap.
  // Any thread.
  static int markerIndent(const QString& marker, const QFont& font);
  // The text and spans that an attributed text shows as.
  static std::pair<QString, std::vector<Span>> styled(const MarkdownAttributedText& text);

  explicit SelectableTextView(QWidget* parent = nullptr);
  ~SelectableTextView() override;

  // Plain text, no styles.
  void setText(const QString& text);
  void setStyledText(const QString& text, std::vector<Span> spans);
  // The Markdown engine's attributed text: its styles and links.
  void setAttributedText(const MarkdownAttributedText& text);
  const QString& text() const { return text_; }
  const std::vector<Span>& spans() const { return spans_; }

  // A list marker drawn before the text, in the secondary text colour when `secondary` (none: empty).
  void setMarker(const QString& marker, bool secondary);
  const QString& marker() const { return marker_; }
  // The marker's layout, in the widget's coordinates; null without a marker.
  std::shared_ptr<const QTextLayout> markerLayout() const;
  // What the marker gives a selection, read before the piece's own text (in its column).
  SelectableTextFragment markerFragment() const;

  // Wraps at word boundaries (on by default); off, the text keeps its natural width on one line per paragraph.
  void setWordWrap(bool on);
  bool wordWrap() const { return wordWrap_; }

  // Where layouts made ahead for this kind of piece (`role`, one of TextLayoutsAhead::Role) are taken from: a
  // layout made ahead with the inputs of this view is taken instead of laying the text out here.
  void setLayoutsAhead(std::shared_ptr<SelectableTextLayoutsAhead> source, int role);
  // Whether the layout drawn at the current width was laid out ahead, off this thread, and whether a paint drew
  // the image drawn ahead of it.
  bool laidOutAhead() const;
  bool drewAhead() const { return drewAhead_; }
  // The inputs of this view's layout: its text, styles, font and colours.
  LayoutInputs layoutInputs() const;

  // The layout as drawn at the current width, laid out first when stale. Its coordinates start at the widget's
  // top left corner. A relayout makes a new layout, so a snapshot taken earlier stays valid (and unchanged).
  const QTextLayout& textLayout() const;
  std::shared_ptr<const QTextLayout> layoutSnapshot() const;
  // The link whose text lies under the point (widget coordinates), or the empty string.
  QString linkAt(QPointF point) const;
  // Reports one of the piece's links as a click on it does (the keyboard's way to open a link).
  void activateLink(const QString& url);

  bool hasHeightForWidth() const override { return wordWrap_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void linkActivated(const QString& url);
  // The text was laid out again (new text, width, font or palette).
  void laidOut();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // A layout of the text at `width` (no wrap: unbounded) and its height.
  std::shared_ptr<QTextLayout> layoutAt(qreal width, bool wrap, qreal* height) const;
  void invalidate();
  // Takes the layouts made ahead for this view's inputs, if any, once per text.
  void tryLaidOutAhead() const;
  // Whether the unwrapped layout of sizeHint() is the layout at `width` too: no line of it is wider (left-to-right
  // text only, whose lines stand at the left edge whatever the line width).
  bool naturalLayoutFits(int width) const;

  // Where the text beside the marker starts (0 without one).
  int indent() const;

  QString text_;
  std::vector<Span> spans_;
  QString marker_;
  bool markerSecondary_ = false;
  mutable std::shared_ptr<const QTextLayout> markerLayout_;
  bool wordWrap_ = true;
  mutable std::shared_ptr<QTextLayout> layout_;
  mutable int laidOutWidth_ = -1;
  // Heights at the last few widths asked for, newest first: layouts ask at the natural width and at the width they
  // give, in turn, so one entry would lay the text out again at every question.
  struct HeightAtWidth {
    int width = -1;
    int height = 0;
  };
  mutable std::array<HeightAtWidth, 4> cachedHeights_{};
  mutable QSize cachedNatural_;
  mutable std::shared_ptr<QTextLayout> naturalLayout_;
  QString pressedLink_;
  std::shared_ptr<SelectableTextLayoutsAhead> ahead_;
  int aheadRole_ = 0;
  mutable std::weak_ptr<const QTextLayout> aheadNatural_;
  mutable std::weak_ptr<const QTextLayout> aheadAtWidth_;
  mutable bool triedAhead_ = false;
  // The text drawn ahead, until the first paint.
  mutable QImage aheadImage_;
  mutable QColor aheadImagePen_;
  mutable int aheadImageMargin_ = 0;
  mutable std::weak_ptr<const QTextLayout> aheadImageOf_;
  bool drewAhead_ = false;
};

// Where pieces take layouts of their text made ahead, off the main thread (TextLayoutsAhead, TextLayoutsAhead.h, is
// the one kind).
class SelectableTextLayoutsAhead {
 public:
  struct Laid {
    std::shared_ptr<QTextLayout> natural;  // unwrapped
    QSize naturalSize;
    std::shared_ptr<QTextLayout> atWidth;  // wrapped at `width`, when the unwrapped text is wider
    int width = -1;
    int height = 0;
    // The drawn layout (`atWidth` when there is one) in `pen` with its top left corner at (margin, margin); none when
    // the text is not drawn ahead.
    QImage image;
    QColor pen;
    int margin = 0;
  };

  virtual ~SelectableTextLayoutsAhead() = default;
  // Main thread: notes the inputs that pieces of this kind are shown with (and their text colour and pixel ratio),
  // and takes the layouts made ahead from exactly these inputs, if any.
  virtual std::optional<Laid> take(int role, const SelectableTextView::LayoutInputs& inputs, const QColor& pen,
                                   qreal dpr) = 0;
  // Main thread: the width that pieces of this kind wrap at.
  virtual void noteWidth(int role, int width) = 0;
};

}  // namespace orvek
