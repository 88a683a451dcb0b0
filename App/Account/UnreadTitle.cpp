/*
 * Draws a one-line title with an optional unread dot, and a small badge that counts background
 * jobs and subagents. The title widget has no layout: place() elides the text and positions label
 * and dot by hand, and changes of state, title, size or font lead back to it. sizeHint repeats the
 * vertical arithmetic of place(), so the two must change together. The badge turns an activity
 * into plain content first, and render() then copies that content into its labels.
 */
#include "App/Account/UnreadTitle.h"

#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {
constexpr int kDotSpacing = 5;
}

UnreadDot::UnreadDot(AppFont titleFont, double size, QWidget* parent)
    : QWidget(parent), titleFont_(titleFont), size_(size) {
  setObjectName(QStringLiteral("unread-dot"));
  setAccessibleName(QStringLiteral("Unread"));
  // Rounded up so that a fractional diameter is not clipped: 7.5 gives an 8 pixel widget, while
  // paintEvent still draws a 7.5 circle.
  const int px = static_cast<int>(std::ceil(size_));
  setFixedSize(px, px);
}

QSize UnreadDot::sizeHint() const {
  const int px = static_cast<int>(std::ceil(size_));
  return {px, px};
}

void UnreadDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::Highlight));
  const QRectF box(0, 0, size_, size_);
  p.drawEllipse(box.center(), size_ / 2, size_ / 2);
}

UnreadTitle::UnreadTitle(bool isUnread, AppFont font, const QString& title, QWidget* parent)
    : QWidget(parent), font_(font), title_(title), label_(new QLabel(title, this)) {
  setObjectName(QStringLiteral("unread-title"));
  label_->setObjectName(QStringLiteral("unread-title-text"));
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setContentsMargins(Metrics::noMargins);
  label_->setTextFormat(Qt::PlainText);
  label_->installEventFilter(this);
  setAppFont(label_, font_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setUnread(isUnread);
}

void UnreadTitle::setUnread(bool isUnread) {
  // The dot's existence is itself the unread state, so there is no separate flag to keep in step.
  if (isUnread == (dot_ != nullptr)) return;
  if (isUnread) {
    dot_ = new UnreadDot(font_, 8, this);
    // Qt keeps a child hidden when it is added to a parent that is already visible, so the dot
    // must be shown explicitly.
    dot_->show();
  } else {
    delete dot_;
    dot_ = nullptr;
  }
  place();
  updateGeometry();
}

void UnreadTitle::setTitle(const QString& title) {
  title_ = title;
  // The label's text is not set here, because place() decides how much of the title fits.
  place();
  updateGeometry();
}

// Height of the dot's centre above the baseline: half the x-height, which lines it up with the
// middle of the lowercase letters.
double UnreadTitle::dotRise() const { return font_.xHeight(appTextScale(this)) / 2; }

double UnreadTitle::titleBaseline() const { return label_->y() + QFontMetricsF(label_->font()).ascent(); }

QSize UnreadTitle::sizeHint() const {
  // Measured on the whole title, not on what the label shows at its present width.
  const QFontMetricsF metrics(label_->font());
  const QSize text(static_cast<int>(std::ceil(metrics.horizontalAdvance(title_))), label_->sizeHint().height());
  int width = text.width();
  int height = text.height();
  if (dot_) {
    const double ascent = QFontMetricsF(label_->font()).ascent();
    const double r = dot_->diameter() / 2;
    // The text moves down only when the dot would stick out above it. With r 4 and rise 3, an
    // ascent of 12 gives 0, and an ascent of 5 gives 2.
    const double labelTop = std::max(0.0, r + dotRise() - ascent);
    height = static_cast<int>(std::ceil(labelTop)) + text.height();
    width += dot_->width() + kDotSpacing;
  }
  return {width, height};
}

QSize UnreadTitle::minimumSizeHint() const {
  QSize s = sizeHint();
  // The title may shrink to 20 pixels of elided text beside the dot: 8 + 5 + 20 = 33 with a dot,
  // 20 without. A title that needs less keeps its full width as the minimum.
  s.setWidth(std::min(s.width(), (dot_ ? dot_->width() + kDotSpacing : 0) + 20));
  return s;
}

bool UnreadTitle::event(QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) place();
  return QWidget::event(event);
}

bool UnreadTitle::eventFilter(QObject* watched, QEvent* event) {
  // The title's font follows the app text scale; the dot follows the title.
  if (watched == label_ && event->type() == QEvent::FontChange) {
    place();
    updateGeometry();
  }
  return QWidget::eventFilter(watched, event);
}

void UnreadTitle::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void UnreadTitle::place() {
  const double ascent = QFontMetricsF(label_->font()).ascent();
  const auto showIn = [this](int left, int top) {
    // A widget narrower than the dot and its gap would give a negative width, so the room stops at
    // zero.
    const int room = std::max(0, width() - left);
    // Elided from title_ rather than from the label's present text, so that widening the widget
    // brings the cut part back.
    const QString shown = label_->fontMetrics().elidedText(title_, Qt::ElideRight, room);
    if (shown != label_->text()) label_->setText(shown);
    label_->setGeometry(left, top, room, label_->sizeHint().height());
  };
  if (!dot_) {
    showIn(0, 0);
    return;
  }
  const double r = dot_->diameter() / 2;
  const double rise = dotRise();
  const int labelTop = static_cast<int>(std::ceil(std::max(0.0, r + rise - ascent)));
  const double baseline = labelTop + ascent;
  // Puts the dot's centre at the rise above the baseline. With ascent 12, rise 3 and r 4, the
  // label stays at 0, the baseline is 12 and the dot's top is 5, so its centre is at 9. Since
  // labelTop is at least r + rise - ascent, the result does not go below zero.
  const int dotTop = static_cast<int>(std::lround(baseline - rise - r));
  dot_->move(0, dotTop);
  showIn(dot_->width() + kDotSpacing, labelTop);
}

QWidget* unreadTitle(bool isUnread, const AppFont& font, const QString& title, QWidget* parent) {
  return new UnreadTitle(isUnread, font, title, parent);
}

// ---- BackgroundActivityBadge ----

BackgroundActivityBadgeContent backgroundActivityBadgeContent(
    const std::optional<DrevanWire::BackgroundActivity>& activity) {
  BackgroundActivityBadgeContent c;
  if (!activity) return c;
  // Negative counts are treated as zero, so they can neither lower the total nor show the badge:
  // -2 jobs and 3 subagents read as "3".
  const std::int64_t jobs = std::max<std::int64_t>(0, activity->jobs);
  const std::int64_t subagents = std::max<std::int64_t>(0, activity->subagents);
  if (jobs < 1 && subagents < 1) return c;
  c.visible = true;
  c.symbol = jobs > 0 && subagents > 0 ? "bolt.horizontal.circle" : jobs > 0 ? "terminal" : "person.2";
  // One number covers both kinds and the tooltip splits it: 2 jobs and 1 subagent show "3" with "2
  // background jobs, 1 subagent".
  c.countText = std::to_string(jobs + subagents);
  std::string tip;
  if (jobs > 0) tip = std::to_string(jobs) + (jobs == 1 ? " background job" : " background jobs");
  if (subagents > 0) {
    if (!tip.empty()) tip += ", ";
    tip += std::to_string(subagents) + (subagents == 1 ? " subagent" : " subagents");
  }
  c.tooltip = tip;
  return c;
}

BackgroundActivityBadge::BackgroundActivityBadge(std::optional<DrevanWire::BackgroundActivity> activity,
                                                 AppFont font, QWidget* parent)
    : QWidget(parent), font_(font), glyph_(new QLabel(this)), count_(new QLabel(this)) {
  setObjectName(QStringLiteral("conversation-activity"));
  glyph_->setObjectName(QStringLiteral("conversation-activity-glyph"));
  count_->setObjectName(QStringLiteral("conversation-activity-count"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::tight);
  layout->addWidget(glyph_);
  layout->addWidget(count_);
  // The content is known before the font is set: the font change renders, and must not hide a badge with activity.
  content_ = backgroundActivityBadgeContent(activity);
  setAppFont(this, font_);
  render();
}

void BackgroundActivityBadge::setActivity(std::optional<DrevanWire::BackgroundActivity> activity) {
  content_ = backgroundActivityBadgeContent(activity);
  render();
}

bool BackgroundActivityBadge::event(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::ParentChange) {
    // The glyph is a pixmap made for one size and colour, so it has to be made again when the
    // font, palette or parent changes.
    render();
  }
  return QWidget::event(event);
}

void BackgroundActivityBadge::render() {
  // Shown again only inside a parent: a badge without one would otherwise open as a window of its own.
  if (!content_.visible) {
    hide();
  } else if (isHidden() && parentWidget()) {
    show();
  }
  setAccessibleName(QString::fromStdString(content_.tooltip));
  setToolTip(plainToolTip(QString::fromStdString(content_.tooltip)));
  count_->setText(QString::fromStdString(content_.countText));
  // A hidden badge needs no glyph; the accessible name, tooltip and count above are still updated,
  // so they don't keep the earlier activity.
  if (!content_.visible) return;
  const int px = static_cast<int>(std::lround(font_.pointSize(appTextScale(this))));
  glyph_->setPixmap(Icons::pixmap(content_.symbol, px, palette().color(QPalette::WindowText)));
}

}  // namespace orvek

#include "moc_UnreadTitle.cpp"
