/*
 * Provides the display pieces from which an info form is put together: plain labels, a status dot,
 * a label-and-value row, a self-shortening label, an emoji badge and a titled box of rows. The
 * setters of the dot, the shortening label and the badge compare with the stored value and return
 * early when nothing changed, so a caller can call them on every render at little cost. Label
 * texts are shown as plain text, so a "<" in a name is not read as markup.
 */
#include "App/VM/Info/InfoRows.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "AppCore/VMEmoji.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

QLabel* roleLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(7, 7);
  setAttribute(Qt::WA_TranslucentBackground);
}

void StatusDot::setStatus(const std::string& status) {
  if (status == status_) return;
  status_ = status;
  update();
}

QColor StatusDot::color(const std::string& status) {
  switch (statusTint(status)) {
    case StatusTint::green: return FixedColor::statusGreen;
    case StatusTint::yellow: return FixedColor::statusYellow;
    case StatusTint::gray: return FixedColor::statusGray;
    case StatusTint::orange: return FixedColor::statusOrange;
  }
  // The switch has no default, so a compiler can warn about a newly added tint. This line covers a
  // value outside the enumerators.
  return FixedColor::statusOrange;
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color(status_));
  painter.drawEllipse(QRectF(rect()));
}

LabeledRow::LabeledRow(const QString& label, QWidget* trailing, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  label_ = new QLabel(label, this);
  label_->setTextFormat(Qt::PlainText);
  setTextRole(label_, ColorRole::primaryText);
  row->addWidget(label_);
  row->addStretch(1);
  if (trailing) {
    // The row takes over the trailing widget, which is then deleted with it. A null one leaves
    // just the label and the stretch.
    trailing->setParent(this);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }
}

ElidingLabel::ElidingLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidingLabel::setFullText(const QString& text) {
  // An equal text is skipped only if the label shows something exactly when the text is not empty.
  // If a label too narrow for any character ended up blank, setting the same name again still
  // elides it afresh.
  if (text == full_ && !this->text().isEmpty() == !text.isEmpty()) return;
  full_ = text;
  setToolTip(plainToolTip(text));
  setAccessibleName(text);
  elide();
  // sizeHint() depends on full_, so the layout has to be told that the wanted width may have
  // changed.
  updateGeometry();
}

// QLabel's own minimum is the width of the shown text, which would stop a layout from squeezing
// the label. Zero lets it shrink and elide.
QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidingLabel::sizeHint() const {
  // The width is measured on the whole text, not the elided one, or a label once shortened would
  // never ask for its room back. A text 100 px wide asks for 102, the 2 px being slack against
  // rounding.
  return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidingLabel::elide() { setText(fontMetrics().elidedText(full_, mode_, std::max(0, width()))); }

EmojiBadge::EmojiBadge(int diameter, double emojiPoints, QWidget* parent)
    : QWidget(parent), diameter_(diameter), points_(emojiPoints) {
  setFixedSize(diameter, diameter);
  // Clicks pass through to the widget behind, so a badge inside a button does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(this, AppFont::points(emojiPoints));
}

void EmojiBadge::setEmoji(const QString& emoji, bool dimmed) {
  if (emoji == emoji_ && dimmed == dimmed_) return;
  emoji_ = emoji;
  dimmed_ = dimmed;
  setAccessibleName(emoji);
  update();
}

void EmojiBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = color(ColorRole::primaryText, this);
  fill.setAlphaF(0.06);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(rect()));
  // The opacity is set after the circle is painted, so dimming fades the emoji and leaves the
  // circle as it was.
  painter.setOpacity(VMEmojiView{emoji_.toStdString(), points_, dimmed_}.opacity());
  painter.setFont(font());
  painter.setPen(color(ColorRole::primaryText, this));
  painter.drawText(rect(), Qt::AlignCenter, emoji_);
}

InfoSection::InfoSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::small);
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, this);
    title->setTextFormat(Qt::PlainText);
    title->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
    setAppFont(title, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
    setTextRole(title, ColorRole::secondaryText);
    column->addWidget(title);
  }
  box_ = new RoleFill(ColorRole::groupedBackground, 1.0, this);
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  rows_->setSpacing(Metrics::compact);
  column->addWidget(box_);
  footer_ = new QLabel(this);
  footer_->setTextFormat(Qt::PlainText);
  footer_->setWordWrap(true);
  footer_->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
  setAppFont(footer_, AppFont::footnote());
  setTextRole(footer_, ColorRole::secondaryText);
  // The footer takes no room in the column until setFooter() gives it a text.
  footer_->hide();
  column->addWidget(footer_);
}

void InfoSection::setFooter(const QString& text) {
  footer_->setText(text);
  footer_->setVisible(!text.isEmpty());
}

}  // namespace orvek
