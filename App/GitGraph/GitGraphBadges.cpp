/*
 * Turns ref names and lane indexes into colours, and measures, paints and arranges the badges.
 * Measuring and painting share refBadgeFont() and badgeSize(), with padding 5 for ref and
 * merge-base badges and 4 for the "+N" badge, so font and padding must be changed in both places
 * together. The collapsing row stores no arrangement: painting, tooltip and accessible text work
 * out the shown count afresh from the current width. The flow layout instead asks measure() for
 * sizes and place() for positions, and these two must break lines by the same rule.
 */
#include "App/GitGraph/GitGraphBadges.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <array>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

QColor laneColor(int colorIndex) {
  static const std::array<QColor, 10> palette = {
      QColor::fromRgbF(0.902f, 0.098f, 0.294f), QColor::fromRgbF(0.235f, 0.706f, 0.294f),
      QColor::fromRgbF(0.263f, 0.388f, 0.847f), QColor::fromRgbF(0.961f, 0.51f, 0.192f),
      QColor::fromRgbF(0.569f, 0.118f, 0.706f), QColor::fromRgbF(0.259f, 0.831f, 0.957f),
      QColor::fromRgbF(0.941f, 0.196f, 0.902f), QColor::fromRgbF(0.604f, 0.388f, 0.141f),
      QColor::fromRgbF(0.275f, 0.6f, 0.565f),   QColor::fromRgbF(0.749f, 0.937f, 0.271f)};
  // In C++ the remainder keeps the sign of the dividend, hence the second step: -13 gives -3, then
  // 7, then entry 7.
  return palette[static_cast<std::size_t>(((colorIndex % 10) + 10) % 10)];
}

// For a dot in lane 1 and a segment from lane 3, m is 3, laneX(3) is 38 and the width 52. A row
// without segments is sized by its dot.
int graphWidth(const GitGraphRow& row) {
  int m = row.col;
  for (const auto& line : row.lines) m = std::max({m, line.from, line.to});
  return static_cast<int>(laneX(m)) + 14;
}

// The order of the tests matters: "HEAD" has no slash and would otherwise come out green, and a
// tag such as "tag: v1/rc" would be taken for a name with a slash.
RefBadgeStyle refBadgeStyle(const std::string& name) {
  const QColor white = color(ColorRole::onTint, false);
  const QString text = QString::fromStdString(name);
  if (name == "HEAD") return {text, white, color(ColorRole::tintOrange, false)};
  if (name.rfind("tag: ", 0) == 0) {
    QColor yellow = color(ColorRole::tintYellow, false);
    yellow.setAlphaF(0.8f);
    // Drops the five characters of "tag: ", so "tag: v1.2" reads "v1.2".
    return {text.mid(5), white, yellow};
  }
  const QColor gray = color(ColorRole::tintGray, false);
  if (name.rfind("origin/", 0) == 0) return {text, white, gray};
  // A name without a slash, such as "main", is green; "feature/login" falls through to the gray
  // that "origin/main" gets.
  if (name.find('/') == std::string::npos) {
    QColor green = color(ColorRole::tintGreen, false);
    green.setAlphaF(0.85f);
    return {text, white, green};
  }
  return {text, white, gray};
}

QFont refBadgeFont(bool italic, double scale) {
  AppFont font = AppFont::points(10, AppFont::Weight::semibold);
  if (italic) font = font.italic();
  return font.font(scale);
}

// A text 40 wide in a font 13 high with hpad 5 gives 50 by 15.
QSize badgeSize(const QString& label, const QFont& font, int hpad) {
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(label) + 2 * hpad, metrics.height() + 2};
}

void paintRefBadge(QPainter& painter, const QRectF& rect, const RefBadgeStyle& style, const QFont& font) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect, 3, 3);
  painter.fillPath(path, style.background);
  painter.setFont(font);
  painter.setPen(style.foreground);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, style.label);
  painter.restore();
}

void paintOutlinedBadge(QPainter& painter, const QRectF& rect, const QString& label, const QColor& color,
                        const QFont& font) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor outline = color;
  // Halves the colour's own alpha, so a translucent colour gets a still fainter outline.
  outline.setAlphaF(color.alphaF() * 0.5f);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen is centred on its path; moving the edges in by half a pixel keeps the stroke
  // inside `rect`.
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, label);
  painter.restore();
}

QString overflowLabel(std::size_t hidden) { return QStringLiteral("+%1").arg(hidden); }

// Widths {30, 40, 50}, an overflow badge of 20, spacing 4 and 100 available: three badges need 120
// + 8 = 128, two need 70 + 20 + 8 = 98, so the result is 2.
std::size_t collapsingBadgeCount(const std::vector<int>& widths, const std::function<int(std::size_t)>& overflow,
                                 int spacing, int available) {
  const std::size_t n = widths.size();
  // Tests before decrementing, so the body sees n down to 0 without the unsigned k wrapping.
  for (std::size_t k = n + 1; k-- > 0;) {
    int width = 0;
    std::size_t parts = 0;
    for (std::size_t i = 0; i < k; ++i, ++parts) width += widths[i];
    // With nothing hidden there is no overflow badge to make room for.
    if (k < n) {
      width += overflow(n - k);
      ++parts;
    }
    if (parts > 1) width += spacing * static_cast<int>(parts - 1);
    if (width <= available) return k;
  }
  // Reached when even the overflow badge alone is too wide; paintEvent() draws it all the same.
  return 0;
}

// ---- widgets ----

RefBadge::RefBadge(std::string name, QWidget* parent) : QWidget(parent), style_(refBadgeStyle(name)) {
  setObjectName(QStringLiteral("ref-badge"));
  // The label, not the raw name, so a tag is announced without its prefix.
  setAccessibleName(style_.label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize RefBadge::sizeHint() const { return badgeSize(style_.label, refBadgeFont(false, appTextScale(this)), 5); }

void RefBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintRefBadge(painter, rect(), style_, refBadgeFont(false, appTextScale(this)));
}

MergeBaseBadge::MergeBaseBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("merge-base-badge"));
  setAccessibleName(tr("merge-base with upstream"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measured in the italic font that paintEvent() uses; the upright one could give a different
// width.
QSize MergeBaseBadge::sizeHint() const { return badgeSize(tr("merge-base"), refBadgeFont(true, appTextScale(this)), 5); }

void MergeBaseBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintOutlinedBadge(painter, rect(), tr("merge-base"), color(ColorRole::secondaryText, this), refBadgeFont(true, appTextScale(this)));
}

CollapsingBadgeRow::CollapsingBadgeRow(std::vector<std::string> items, int spacing, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), spacing_(spacing) {
  setObjectName(QStringLiteral("ref-badges"));
  // Preferred lets a layout squeeze the row below sizeHint(), which is what makes badges collapse.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

namespace {

// Measures the labels rather than the raw names, since a tag's label is shorter.
std::vector<int> badgeWidths(const std::vector<std::string>& items, const QFont& font) {
  std::vector<int> widths;
  widths.reserve(items.size());
  for (const auto& item : items) widths.push_back(badgeSize(refBadgeStyle(item).label, font, 5).width());
  return widths;
}

}  // namespace

QSize CollapsingBadgeRow::sizeHint() const {
  const auto widths = badgeWidths(items_, refBadgeFont(false, appTextScale(this)));
  int width = 0;
  for (int w : widths) width += w;
  // The test for empty matters: size() - 1 on an empty vector would wrap to a huge value.
  if (!widths.empty()) width += spacing_ * static_cast<int>(widths.size() - 1);
  return {width, badgeSize(QStringLiteral("+"), refBadgeFont(false, appTextScale(this)), 4).height()};
}

// Room for the badge that counts all names as hidden, the state in which no ref badge is shown.
QSize CollapsingBadgeRow::minimumSizeHint() const {
  return badgeSize(overflowLabel(items_.size()), refBadgeFont(false, appTextScale(this)), 4);
}

std::size_t CollapsingBadgeRow::shownCount() const {
  const QFont font = refBadgeFont(false, appTextScale(this));
  return collapsingBadgeCount(
      badgeWidths(items_, font), [&](std::size_t hidden) { return badgeSize(overflowLabel(hidden), font, 4).width(); },
      spacing_, width());
}

// Lists the full ref names, tag prefix included; empty when every badge fits.
QString CollapsingBadgeRow::hiddenNames(const QString& separator) const {
  QStringList names;
  for (std::size_t i = shownCount(); i < items_.size(); ++i) names << QString::fromStdString(items_[i]);
  return names.join(separator);
}

// Which names are hidden depends on the width, so both texts are renewed on resize.
void CollapsingBadgeRow::resizeEvent(QResizeEvent*) {
  setToolTip(plainToolTip(hiddenNames(QStringLiteral("\n"))));
  setAccessibleDescription(hiddenNames(QStringLiteral(", ")));
}

void CollapsingBadgeRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = refBadgeFont(false, appTextScale(this));
  const std::size_t shown = shownCount();
  double x = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto style = refBadgeStyle(items_[i]);
    const QSize size = badgeSize(style.label, font, 5);
    paintRefBadge(painter, QRectF(x, (height() - size.height()) / 2.0, size.width(), size.height()), style, font);
    x += size.width() + spacing_;
  }
  // x already includes the spacing after the last badge, or is 0 when none is shown.
  if (shown < items_.size()) {
    const QString label = overflowLabel(items_.size() - shown);
    const QSize size = badgeSize(label, font, 4);
    paintOutlinedBadge(painter, QRectF(x, (height() - size.height()) / 2.0, size.width(), size.height()), label,
                       color(ColorRole::secondaryText, this), font);
  }
}

// ---- flow ----

RefBadgeFlow::RefBadgeFlow(int spacing, int runSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing) {
  // Neither measure() nor setGeometry() takes contents margins into account, so they are cleared
  // here.
  setContentsMargins(Metrics::noMargins);
}

RefBadgeFlow::~RefBadgeFlow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// Three 40 by 15 badges, width 90, both spacings 4: the second ends at 84 and stays, the third
// would end at 128 and wraps, giving 88 by 34.
QSize RefBadgeFlow::measure(const std::vector<QSize>& sizes, int width, int spacing, int runSpacing) {
  int x = 0, lineHeight = 0, height = 0, widest = 0;
  for (const QSize& s : sizes) {
    // x > 0 keeps a badge wider than the line from leaving an empty line above itself.
    if (width >= 0 && x > 0 && x + s.width() > width) {
      height += lineHeight + runSpacing;
      x = 0;
      lineHeight = 0;
    }
    x += s.width() + spacing;
    lineHeight = std::max(lineHeight, s.height());
    widest = std::max(widest, x);
  }
  return {widest, height + lineHeight};
}

std::vector<QRect> RefBadgeFlow::place(const std::vector<QSize>& sizes, const QRect& bounds, int spacing,
                                       int runSpacing) {
  std::vector<QRect> rects;
  int x = bounds.left(), y = bounds.top(), lineHeight = 0;
  // QRect::right() is one less than left() + width(), so the edge is computed by hand.
  const int maxX = bounds.left() + bounds.width();
  for (const QSize& s : sizes) {
    if (x + s.width() > maxX && x > bounds.left()) {
      y += lineHeight + runSpacing;
      x = bounds.left();
      lineHeight = 0;
    }
    rects.emplace_back(QPoint(x, y), s);
    x += s.width() + spacing;
    lineHeight = std::max(lineHeight, s.height());
  }
  return rects;
}

void RefBadgeFlow::addItem(QLayoutItem* item) { items_.append(item); }
int RefBadgeFlow::count() const { return static_cast<int>(items_.size()); }
// value() yields null past the end, which is how Qt's layout code detects the last item.
QLayoutItem* RefBadgeFlow::itemAt(int index) const { return items_.value(index); }
// The caller takes ownership of the returned item.
QLayoutItem* RefBadgeFlow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSize> RefBadgeFlow::sizes() const {
  std::vector<QSize> out;
  for (QLayoutItem* item : items_) out.push_back(item->sizeHint());
  return out;
}

int RefBadgeFlow::heightForWidth(int width) const { return measure(sizes(), width, spacing_, runSpacing_).height(); }
QSize RefBadgeFlow::sizeHint() const { return measure(sizes(), -1, spacing_, runSpacing_); }
// As wide as the widest badge, and as high as the lines that result at that width.
QSize RefBadgeFlow::minimumSize() const {
  int w = 0;
  for (const QSize& s : sizes()) w = std::max(w, s.width());
  return {w, heightForWidth(w)};
}

void RefBadgeFlow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto rects = place(sizes(), rect, spacing_, runSpacing_);
  for (int i = 0; i < items_.size(); ++i) items_[i]->setGeometry(rects[static_cast<std::size_t>(i)]);
}

}  // namespace orvek

#include "moc_GitGraphBadges.cpp"
