#include "App/Transcript/SelectableTextView.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

#include "App/Look/Colors.h"
#include "App/Markdown/MarkdownInline.h"

namespace orvek {

namespace {

// Line feeds and carriage returns become line separators for the layout; the count of UTF-16 units stays the same.
QString layoutText(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QChar::LineSeparator;
  }
  return out;
}

}  // namespace

SelectableTextView::SelectableTextView(QWidget* parent) : QWidget(parent) {
  setObjectName("selectable-text");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setMouseTracking(true);
}

SelectableTextView::~SelectableTextView() = default;

void SelectableTextView::setText(const QString& text) { setStyledText(text, {}); }

void SelectableTextView::setStyledText(const QString& text, std::vector<Span> spans) {
  if (text == text_ && spans.size() == spans_.size() && spans.empty()) return;
  text_ = text;
  spans_ = std::move(spans);
  invalidate();
}

void SelectableTextView::setAttributedText(const MarkdownAttributedText& t) {
  QString text;
  std::vector<Span> spans;
  for (const auto& run : t.runs) {
    const QString piece = QString::fromUtf8(t.text.data() + run.start, static_cast<qsizetype>(run.length));
    unsigned styles = 0;
    if (run.styles & MarkdownRun::strong) styles |= strong;
    if (run.styles & MarkdownRun::emphasis) styles |= emphasis;
    if (run.styles & MarkdownRun::strikethrough) styles |= strikethrough;
    if (run.styles & MarkdownRun::code) styles |= code;
    if (styles != 0 || !run.link.empty()) {
      spans.push_back(Span{static_cast<int>(text.size()), static_cast<int>(piece.size()), styles,
                           QString::fromStdString(run.link)});
    }
    text += piece;
  }
  setStyledText(text, std::move(spans));
}

void SelectableTextView::setWordWrap(bool on) {
  if (on == wordWrap_) return;
  wordWrap_ = on;
  setSizePolicy(on ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Minimum);
  invalidate();
}

void SelectableTextView::invalidate() {
  laidOutWidth_ = -1;
  cachedHeights_.fill(HeightAtWidth{});
  cachedNatural_ = QSize();
  naturalLayout_.reset();
  updateGeometry();
  update();
  Q_EMIT laidOut();
}

void SelectableTextView::prepare(QTextLayout& layout) const {
  layout.setText(layoutText(text_));
  layout.setFont(font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(wordWrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  const QColor linkColor = color(ColorRole::link, palette());
  QColor codeFill = color(ColorRole::secondaryText, palette());
  codeFill.setAlphaF(0.15f);
  for (const Span& span : spans_) {
    QTextCharFormat f;
    if (span.styles & strong) f.setFontWeight(QFont::Bold);
    if (span.styles & emphasis) f.setFontItalic(true);
    if (span.styles & strikethrough) f.setFontStrikeOut(true);
    if (span.styles & code) {
      f.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
      f.setBackground(codeFill);
    }
    if (!span.link.isEmpty()) {
      f.setForeground(linkColor);
      f.setFontUnderline(true);
    }
    if (span.styles & dottedUnderline) {
      f.setFontUnderline(true);
      f.setUnderlineStyle(QTextCharFormat::DotLine);
    }
    if (span.styles & hidden) f.setForeground(QColor(Qt::transparent));
    formats.push_back(QTextLayout::FormatRange{span.start, span.length, f});
  }
  layout.setFormats(formats);
}

qreal SelectableTextView::layoutAt(QTextLayout& layout, qreal width) const {
  prepare(layout);
  // The layout keeps its shaped glyphs: it is the one drawn (and read by selections) until the text or width
  // changes, and without them every paint would shape the text again.
  layout.setCacheEnabled(true);
  qreal y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (wordWrap_) {
      line.setLineWidth(std::max<qreal>(width, 1));
    } else {
      line.setNumColumns(std::numeric_limits<int>::max() / 2);
    }
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

const QTextLayout& SelectableTextView::textLayout() const { return *layoutSnapshot(); }

bool SelectableTextView::naturalLayoutFits(int width) const {
  return naturalLayout_ && cachedNatural_.isValid() && (!wordWrap_ || cachedNatural_.width() <= width) &&
         !text_.isRightToLeft();
}

std::shared_ptr<const QTextLayout> SelectableTextView::layoutSnapshot() const {
  if (!layout_ || laidOutWidth_ != width()) {
    if (naturalLayoutFits(width())) {
      layout_ = naturalLayout_;
    } else {
      auto fresh = std::make_shared<QTextLayout>();
      layoutAt(*fresh, width());
      layout_ = std::move(fresh);
    }
    laidOutWidth_ = width();
  }
  return layout_;
}

int SelectableTextView::heightForWidth(int width) const {
  // At its natural width or wider no line wraps: the text is as tall as unwrapped (layouts ask at that width first),
  // and the unwrapped layout is the one drawn there.
  if (cachedNatural_.isValid() && (!wordWrap_ || width >= cachedNatural_.width())) return cachedNatural_.height();
  auto hit = std::find_if(cachedHeights_.begin(), cachedHeights_.end(),
                          [width](const HeightAtWidth& e) { return e.width == width; });
  if (hit == cachedHeights_.end()) {
    // Text is laid out (shaped) once per width it is measured at: the measured layout is the one drawn.
    auto measure = std::make_shared<QTextLayout>();
    hit = cachedHeights_.end() - 1;
    *hit = HeightAtWidth{width, static_cast<int>(std::ceil(layoutAt(*measure, width)))};
    layout_ = std::move(measure);
    laidOutWidth_ = width;
  }
  std::rotate(cachedHeights_.begin(), hit, hit + 1);
  return cachedHeights_.front().height;
}

QSize SelectableTextView::sizeHint() const {
  if (!cachedNatural_.isValid()) {
    auto measure = std::make_shared<QTextLayout>();
    const bool wrap = wordWrap_;
    const_cast<SelectableTextView*>(this)->wordWrap_ = false;
    const qreal height = layoutAt(*measure, 0);
    const_cast<SelectableTextView*>(this)->wordWrap_ = wrap;
    qreal widest = 0;
    for (int i = 0; i < measure->lineCount(); ++i) widest = std::max(widest, measure->lineAt(i).naturalTextWidth());
    cachedNatural_ = QSize(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height)));
    naturalLayout_ = std::move(measure);
  }
  return cachedNatural_;
}

QSize SelectableTextView::minimumSizeHint() const {
  if (!wordWrap_) return sizeHint();
  return QSize(std::min(sizeHint().width(), 40), fontMetrics().height());
}

QString SelectableTextView::linkAt(QPointF point) const {
  if (spans_.empty()) return {};
  const QTextLayout& layout = textLayout();
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (point.y() < line.y() || point.y() >= line.y() + line.height()) continue;
    if (point.x() > line.naturalTextWidth() + line.x()) return {};
    const int offset = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    for (const Span& span : spans_) {
      if (!span.link.isEmpty() && offset >= span.start && offset < span.start + span.length) return span.link;
    }
    return {};
  }
  return {};
}

void SelectableTextView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  // Only the lines in the exposed part are drawn (with a line's height around it, for glyphs that reach out of their
  // line): a piece that is mostly outside the view draws a few lines, not all of them.
  const int margin = fontMetrics().height();
  textLayout().draw(&painter, QPointF(0, 0), {}, QRectF(event->rect().adjusted(0, -margin, 0, margin)));
}

void SelectableTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT laidOut();
}

void SelectableTextView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) invalidate();
}

void SelectableTextView::mousePressEvent(QMouseEvent* event) {
  pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position()) : QString();
  if (pressedLink_.isEmpty()) {
    event->ignore();
    return;
  }
  event->accept();
}

void SelectableTextView::mouseReleaseEvent(QMouseEvent* event) {
  const QString link = linkAt(event->position());
  const bool activate = !pressedLink_.isEmpty() && link == pressedLink_;
  pressedLink_.clear();
  if (!activate) {
    event->ignore();
    return;
  }
  event->accept();
  Q_EMIT linkActivated(link);
}

void SelectableTextView::mouseMoveEvent(QMouseEvent* event) {
  if (spans_.empty()) {
    event->ignore();
    return;
  }
  const bool overLink = !linkAt(event->position()).isEmpty();
  if (overLink) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  event->ignore();
}

}  // namespace orvek

#include "moc_SelectableTextView.cpp"
