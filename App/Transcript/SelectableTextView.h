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

#include <QtCore/QString>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>

#include <array>
#include <memory>
#include <vector>

namespace orvek {

struct MarkdownAttributedText;

class SelectableTextView : public QWidget {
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

  explicit SelectableTextView(QWidget* parent = nullptr);
  ~SelectableTextView() override;

  // Plain text, no styles.
  void setText(const QString& text);
  void setStyledText(const QString& text, std::vector<Span> spans);
  // The Markdown engine's attributed text: its styles and links.
  void setAttributedText(const MarkdownAttributedText& text);
  const QString& text() const { return text_; }
  const std::vector<Span>& spans() const { return spans_; }

  // Wraps at word boundaries (on by default); off, the text keeps its natural width on one line per paragraph.
  void setWordWrap(bool on);
  bool wordWrap() const { return wordWrap_; }

  // The layout as drawn at the current width, laid out first when stale. Its coordinates start at the widget's
  // top left corner. A relayout makes a new layout, so a snapshot taken earlier stays valid (and unchanged).
  const QTextLayout& textLayout() const;
  std::shared_ptr<const QTextLayout> layoutSnapshot() const;
  // The link whose text lies under the point (widget coordinates), or the empty string.
  QString linkAt(QPointF point) const;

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
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // Lays `layout` out at `width` (no wrap: unbounded) and returns the height.
  qreal layoutAt(QTextLayout& layout, qreal width) const;
  void prepare(QTextLayout& layout) const;
  void invalidate();
  // Whether the unwrapped layout of sizeHint() is the layout at `width` too: no line of it is wider (left-to-right
  // text only, whose lines stand at the left edge whatever the line width).
  bool naturalLayoutFits(int width) const;

  QString text_;
  std::vector<Span> spans_;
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
};

}  // namespace orvek
