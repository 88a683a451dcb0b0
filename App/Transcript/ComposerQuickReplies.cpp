/*
 * Lays out quick replies as chips in one row and sends the clicked one. setReplies rebuilds the
 * chips when the list changes, then fit() places them and hides those beyond the prefix that
 * quickReplyFittingCount allows; every resize runs fit() again. Each chip's sizeHint decides both
 * the fitting and its geometry, and paintEvent draws with the same insets. replies_ and chips_ run
 * in parallel by index.
 */
#include "App/Transcript/ComposerQuickReplies.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "Platform/MainQueue.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

constexpr double kLeading = 10;
constexpr double kTrailing = 8;
constexpr double kSpacing = 3;
constexpr int kArrow = 10;

QFont chipFont() {
  QFont font = AppFont::callout().font(1.0);
  font.setWeight(QFont::Medium);
  return font;
}

}  // namespace

// Stops at the first chip that does not fit, even if a later one would: widths 60, 80 and 30 in
// 100 points give 1, since 60 + 80 is too much and 30 is never tried.
std::size_t quickReplyFittingCount(const std::vector<double>& chipWidths, double available) {
  double used = 0;
  std::size_t n = 0;
  for (const double w : chipWidths) {
    if (used + w > available) break;
    used += w;
    ++n;
  }
  return n;
}

QuickReplyChip::QuickReplyChip(QString reply, int index, QWidget* parent) : QAbstractButton(parent), reply_(std::move(reply)) {
  setObjectName(QStringLiteral("composer-quick-reply-%1").arg(index));
  const QString help = QStringLiteral("Send \u201C") + reply_ + QStringLiteral("\u201D");
  setToolTip(plainToolTip(help));
  setAccessibleName(help);
  setText(reply_);
  setFont(chipFont());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

QSize QuickReplyChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  // The fixed parts add up to 3 + 10 + 3 + 10 + 8 + 3 = 37, so a text 40.2 wide gives 77.2,
  // rounded up to 78.
  const double width = kGap / 2 + kLeading + metrics.horizontalAdvance(reply_) + kSpacing + kArrow + kTrailing + kGap / 2;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::max(kHeight, metrics.height() + 4))};
}

void QuickReplyChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressed: the whole chip at 0.55.
  if (isDown()) p.setOpacity(0.55);
  const QColor accent = color(ColorRole::accent, this);
  // Inset by half the 0.5 wide outline, so that the stroke stays inside the chip's own area.
  const QRectF capsule = QRectF(rect()).adjusted(kGap / 2 + 0.25, 0.25, -kGap / 2 - 0.25, -0.25);
  QPainterPath path;
  path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  QColor fill = accent;
  fill.setAlphaF(0.12);
  p.fillPath(path, fill);
  QColor stroke = accent;
  stroke.setAlphaF(0.28);
  p.strokePath(path, QPen(stroke, 0.5));
  if (hasFocus()) p.strokePath(path, QPen(accent, 1.5));
  p.setPen(accent);
  p.setFont(font());
  // Uses the same insets as sizeHint(); a change to one has to be made in the other, or the text
  // runs into the arrow or gets cut.
  const QRectF textRect(capsule.left() + kLeading, capsule.top(), capsule.width() - kLeading - kTrailing - kArrow - kSpacing,
                        capsule.height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, reply_);
  const QPixmap arrow = Icons::pixmap("arrow.up", kArrow, accent);
  p.drawPixmap(QPointF(capsule.right() - kTrailing - kArrow, capsule.center().y() - kArrow / 2.0), arrow);
}

ComposerQuickReplies::ComposerQuickReplies(QWidget* parent) : QWidget(parent) {
  setObjectName("composer-quick-replies");
  setAccessibleName("Quick replies");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ComposerQuickReplies::setReplies(std::vector<std::string> replies, std::function<void(const std::string&)> send) {
  platform::assertMainThread();
  // Taken over before the early return, so equal replies still get the new callback while their
  // chips stay as they are.
  send_ = std::move(send);
  if (replies == replies_) return;
  replies_ = std::move(replies);
  // Deferred, because a chip's click may lead back here through send_, and a button must not be
  // deleted while it is emitting.
  for (auto* chip : chips_) chip->deleteLater();
  chips_.clear();
  for (std::size_t i = 0; i < replies_.size(); ++i) {
    auto* chip = new QuickReplyChip(QString::fromStdString(replies_[i]), static_cast<int>(i), this);
    // A click sends at once; nothing is debounced and the caller hides the row once the reply is in flight.
    connect(chip, &QAbstractButton::clicked, this, [this, i] {
      if (send_ && i < replies_.size()) send_(replies_[i]);
    });
    chips_.push_back(chip);
  }
  updateGeometry();
  // Called directly: if the row keeps its size, no resize event comes to place the new chips.
  fit();
}

int ComposerQuickReplies::visibleChipCount() const {
  int n = 0;
  // Relative to this row, so chips count as visible even while the row itself is hidden.
  for (auto* chip : chips_) n += chip->isVisibleTo(this);
  return n;
}

QSize ComposerQuickReplies::sizeHint() const {
  int width = 0;
  int height = 0;
  for (auto* chip : chips_) {
    // Sums all chips, hidden ones too, so the row asks for room for every reply; its zero minimum
    // lets a layout give it less.
    width += chip->sizeHint().width();
    height = std::max(height, chip->sizeHint().height());
  }
  return {width, chips_.empty() ? 0 : height};
}

void ComposerQuickReplies::resizeEvent(QResizeEvent*) { fit(); }

void ComposerQuickReplies::fit() {
  std::vector<double> widths;
  widths.reserve(chips_.size());
  for (auto* chip : chips_) widths.push_back(chip->outerWidth());
  const std::size_t n = quickReplyFittingCount(widths, width());
  int x = 0;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    QuickReplyChip* chip = chips_[i];
    const QSize size = chip->sizeHint();
    // Chips past the prefix get a position as well, but stay hidden.
    chip->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
    chip->setVisible(i < n);
    x += size.width();
  }
}

}  // namespace orvek

#include "moc_ComposerQuickReplies.cpp"
