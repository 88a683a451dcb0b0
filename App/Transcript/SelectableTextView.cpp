#include "App/Transcript/SelectableTextView.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Markdown/MarkdownInline.h"
#include "Platform/ReleaseOffMain.h"

namespace orvek {

namespace {

// Lets go of a text image drawn ahead on a pool thread: its pixels, and the painter state an image keeps once it was
// drawn into, are large, and freeing them would cost the frame that drops the image more than drawing it did.
void releaseImage(QImage& image) {
  if (image.isNull()) return;
  platform::releaseOffMain(std::make_shared<const QImage>(std::exchange(image, QImage())));
}

// The family of code spans: the system's fixed-pitch font.
const QString& fixedFamily() {
  static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  return family;
}

// Line feeds and carriage returns become line separators for the layout; the count of UTF-16 units stays the same.
QString layoutText(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QChar::LineSeparator;
  }
  return out;
}

}  // namespace

SelectableTextView::SelectableTextView(QWidget* parent) : SelectableTextFragmentHolder(parent) {
  setObjectName("selectable-text");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

SelectableTextView::~SelectableTextView() { releaseImage(aheadImage_); }

void SelectableTextView::setText(const QString& text) { setStyledText(text, {}); }

void SelectableTextView::setStyledText(const QString& text, std::vector<Span> spans) {
  if (text == text_ && spans.size() == spans_.size() && spans.empty()) return;
  text_ = text;
  spans_ = std::move(spans);
  // The pointer is followed over a text with links only (it becomes a pointing hand over them).
  const bool hasLink = std::any_of(spans_.begin(), spans_.end(), [](const Span& s) { return !s.link.isEmpty(); });
  if (hasLink != hasMouseTracking()) setMouseTracking(hasLink);
  invalidate();
}

std::pair<QString, std::vector<SelectableTextView::Span>> SelectableTextView::styled(const MarkdownAttributedText& t) {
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
  return {std::move(text), std::move(spans)};
}

void SelectableTextView::setAttributedText(const MarkdownAttributedText& t) {
  auto [text, spans] = styled(t);
  setStyledText(text, std::move(spans));
}

void SelectableTextView::setMarker(const QString& marker, bool secondary) {
  if (marker == marker_ && secondary == markerSecondary_) return;
  marker_ = marker;
  markerSecondary_ = secondary;
  invalidate();
}

namespace {

// Where the text beside a laid out marker starts.
int indentAfter(const QTextLayout& marker) {
  return static_cast<int>(std::ceil(SelectableTextView::widestLine(marker))) + Metrics::snug;
}

// Markers repeat ("•", "1.", "2." in every list): pieces share the layout of a marker in a font, the most recently
// used first. Main thread.
std::shared_ptr<const QTextLayout> sharedMarkerLayout(const QString& marker, const QFont& font) {
  struct Shared {
    QString marker;
    QFont font;
    std::shared_ptr<const QTextLayout> layout;
  };
  // Kept past the application's end, never destroyed: a layout holds font engines that go with the application.
  static auto& recent = *new std::vector<Shared>();
  constexpr std::size_t kKept = 32;
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (it->marker == marker && it->font == font) {
      std::rotate(recent.begin(), it, it + 1);
      return recent.front().layout;
    }
  }
  std::shared_ptr<const QTextLayout> layout =
      SelectableTextView::layOut(SelectableTextView::LayoutInputs{marker, {}, font, false, {}, {}, 0}, 0, nullptr);
  recent.insert(recent.begin(), Shared{marker, font, layout});
  if (recent.size() > kKept) recent.pop_back();
  return layout;
}

}  // namespace

int SelectableTextView::markerIndent(const QString& marker, const QFont& font) {
  if (marker.isEmpty()) return 0;
  return indentAfter(*layOut(LayoutInputs{marker, {}, font, false, {}, {}, 0}, 0, nullptr));
}

std::shared_ptr<const QTextLayout> SelectableTextView::markerLayout() const {
  if (marker_.isEmpty()) return nullptr;
  if (!markerLayout_) markerLayout_ = sharedMarkerLayout(marker_, font());
  return markerLayout_;
}

SelectableTextFragment SelectableTextView::markerFragment() const {
  SelectableTextFragment marker = SelectableTextFragment::plain(marker_, QStringLiteral(" "));
  if (fragment_) marker.column = fragment_->column;
  return marker;
}

int SelectableTextView::indent() const { return marker_.isEmpty() ? 0 : indentAfter(*markerLayout()); }

void SelectableTextView::setWordWrap(bool on) {
  if (on == wordWrap_) return;
  wordWrap_ = on;
  setSizePolicy(on ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Minimum);
  invalidate();
}

void SelectableTextView::invalidate() {
  laidOutWidth_ = -1;
  aheadNatural_.reset();
  aheadAtWidth_.reset();
  releaseImage(aheadImage_);
  triedAhead_ = false;
  markerLayout_.reset();
  cachedHeights_.fill(HeightAtWidth{});
  cachedNatural_ = QSize();
  naturalLayout_.reset();
  updateGeometry();
  update();
  Q_EMIT laidOut();
}

SelectableTextView::LayoutInputs SelectableTextView::layoutInputs() const {
  QColor codeFill = color(ColorRole::secondaryText, palette());
  codeFill.setAlphaF(0.15f);
  return LayoutInputs{text_, spans_, font(), wordWrap_, color(ColorRole::link, palette()), codeFill, indent()};
}

std::shared_ptr<QTextLayout> SelectableTextView::layOut(const LayoutInputs& in, qreal width, qreal* height) {
  auto layout = std::make_shared<QTextLayout>();
  layout->setText(layoutText(in.text));
  layout->setFont(in.font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(in.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const Span& span : in.spans) {
    QTextCharFormat f;
    if (span.styles & strong) f.setFontWeight(QFont::Bold);
    if (span.styles & emphasis) f.setFontItalic(true);
    if (span.styles & strikethrough) f.setFontStrikeOut(true);
    if (span.styles & code) {
      f.setFontFamilies({fixedFamily()});
      f.setBackground(in.codeFill);
    }
    if (!span.link.isEmpty()) {
      f.setForeground(in.link);
      f.setFontUnderline(true);
    }
    if (span.styles & dottedUnderline) {
      f.setFontUnderline(true);
      f.setUnderlineStyle(QTextCharFormat::DotLine);
    }
    if (span.styles & hidden) f.setForeground(QColor(Qt::transparent));
    formats.push_back(QTextLayout::FormatRange{span.start, span.length, f});
  }
  layout->setFormats(formats);
  // The layout keeps its shaped glyphs: it is the one drawn (and read by selections) until the text or width
  // changes, and without them every paint would shape the text again.
  layout->setCacheEnabled(true);
  qreal y = 0;
  layout->beginLayout();
  for (;;) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    if (in.wordWrap) {
      line.setLineWidth(std::max<qreal>(width - in.indent, 1));
    } else {
      line.setNumColumns(std::numeric_limits<int>::max() / 2);
    }
    line.setPosition(QPointF(in.indent, y));
    y += line.height();
  }
  layout->endLayout();
  if (height) *height = y;
  return layout;
}

qreal SelectableTextView::widestLine(const QTextLayout& layout) {
  qreal widest = 0;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    widest = std::max(widest, line.x() + line.naturalTextWidth());
  }
  return widest;
}

std::shared_ptr<QTextLayout> SelectableTextView::layoutAt(qreal width, bool wrap, qreal* height) const {
  LayoutInputs inputs = layoutInputs();
  inputs.wordWrap = wrap;
  return layOut(inputs, width, height);
}

void SelectableTextView::setLayoutsAhead(std::shared_ptr<SelectableTextLayoutsAhead> source, int role) {
  ahead_ = std::move(source);
  aheadRole_ = role;
}

void SelectableTextView::tryLaidOutAhead() const {
  if (!ahead_ || triedAhead_ || cachedNatural_.isValid()) return;
  triedAhead_ = true;
  auto laid = ahead_->take(aheadRole_, layoutInputs(), palette().color(QPalette::WindowText), devicePixelRatioF());
  if (!laid) return;
  // Drawn with this thread's font engines: the ones of the thread that laid it out are let go.
  laid->natural->setFont(font());
  naturalLayout_ = std::move(laid->natural);
  aheadNatural_ = naturalLayout_;
  cachedNatural_ = laid->naturalSize;
  if (laid->atWidth) {
    laid->atWidth->setFont(font());
    cachedHeights_.front() = HeightAtWidth{laid->width, laid->height};
    layout_ = std::move(laid->atWidth);
    aheadAtWidth_ = layout_;
    laidOutWidth_ = laid->width;
  }
  if (!laid->image.isNull()) {
    aheadImage_ = std::move(laid->image);
    aheadImagePen_ = laid->pen;
    aheadImageMargin_ = laid->margin;
    aheadImageOf_ = aheadAtWidth_.expired() ? aheadNatural_ : aheadAtWidth_;
  }
}

bool SelectableTextView::laidOutAhead() const {
  const auto drawn = layoutSnapshot();
  return drawn && (drawn == aheadNatural_.lock() || drawn == aheadAtWidth_.lock());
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
      layout_ = layoutAt(width(), wordWrap_, nullptr);
    }
    laidOutWidth_ = width();
  }
  return layout_;
}

int SelectableTextView::heightForWidth(int width) const {
  tryLaidOutAhead();
  // At its natural width or wider no line wraps: the text is as tall as unwrapped (layouts ask at that width first),
  // and the unwrapped layout is the one drawn there.
  if (cachedNatural_.isValid() && (!wordWrap_ || width >= cachedNatural_.width())) return cachedNatural_.height();
  auto hit = std::find_if(cachedHeights_.begin(), cachedHeights_.end(),
                          [width](const HeightAtWidth& e) { return e.width == width; });
  if (hit == cachedHeights_.end()) {
    // Text is laid out (shaped) once per width it is measured at: the measured layout is the one drawn.
    qreal height = 0;
    auto measure = layoutAt(width, wordWrap_, &height);
    hit = cachedHeights_.end() - 1;
    *hit = HeightAtWidth{width, static_cast<int>(std::ceil(height))};
    layout_ = std::move(measure);
    laidOutWidth_ = width;
  }
  std::rotate(cachedHeights_.begin(), hit, hit + 1);
  return cachedHeights_.front().height;
}

QSize SelectableTextView::sizeHint() const {
  tryLaidOutAhead();
  if (!cachedNatural_.isValid()) {
    qreal height = 0;
    auto measure = layoutAt(0, false, &height);
    cachedNatural_ = QSize(static_cast<int>(std::ceil(widestLine(*measure))), static_cast<int>(std::ceil(height)));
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
    // Beside the text (a list item's marker stands before it) is no link.
    if (point.x() < line.x() || point.x() > line.naturalTextWidth() + line.x()) return {};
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
  const QColor pen = palette().color(QPalette::WindowText);
  if (const auto marker = markerLayout()) {
    painter.setPen(markerSecondary_ ? color(ColorRole::secondaryText, palette()) : pen);
    marker->draw(&painter, QPointF(0, 0));
  }
  // The first paint of text drawn ahead copies its image, when it is of the layout drawn here in this colour; the
  // image goes with it (later paints are of the strips that scrolling brings in).
  if (!aheadImage_.isNull()) {
    QImage image = std::exchange(aheadImage_, QImage());
    const bool drawable = layoutSnapshot() == aheadImageOf_.lock() && pen == aheadImagePen_ &&
                          image.devicePixelRatio() == devicePixelRatioF();
    if (drawable) painter.drawImage(QPointF(-aheadImageMargin_, -aheadImageMargin_), image);
    releaseImage(image);
    if (drawable) {
      drewAhead_ = true;
      return;
    }
  }
  painter.setPen(pen);
  // Only the lines in the exposed part are drawn (with a line's height around it, for glyphs that reach out of their
  // line): a piece that is mostly outside the view draws a few lines, not all of them.
  const int margin = fontMetrics().height();
  textLayout().draw(&painter, QPointF(0, 0), {}, QRectF(event->rect().adjusted(0, -margin, 0, margin)));
}

void SelectableTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Its lines hang from its top at its width: a taller piece at the same width draws what it drew and more below (a
  // change of text asks for its own paint), so a piece that grows as static contents (a streamed text's tail) shows
  // only the strip it grew by; a new width draws it all again.
  if (event->oldSize().width() != width()) update();
  // The width that pieces of this kind wrap at, for the layouts made ahead of them.
  if (ahead_ && wordWrap_ && cachedNatural_.isValid() && cachedNatural_.width() > width()) {
    ahead_->noteWidth(aheadRole_, width());
  }
  Q_EMIT laidOut();
}

void SelectableTextView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  releaseImage(aheadImage_);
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

void SelectableTextView::activateLink(const QString& url) {
  const bool shown = std::any_of(spans_.begin(), spans_.end(), [&](const Span& span) { return span.link == url; });
  if (shown && !url.isEmpty()) Q_EMIT linkActivated(url);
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
