/*
 * Draws and measures a row of the composer's pop-up menu from the title, subtitle and highlight
 * its item carries. Painting and measuring take their fonts from the same two helpers, which
 * follow the widget's text scale, or 1 without a widget, so the measured widths match what is
 * drawn. The 12 pixel insets and the 8 pixel gap appear in both and must change together.
 */
#include "App/Composer/ComposerMenuRows.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <QtWidgets/QWidget>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

namespace orvek {

namespace {

QFont titleFont(const QWidget* widget) {
  return AppFont::subheadline().monospaced().font(widget ? appTextScale(widget) : 1.0);
}
QFont subtitleFont(const QWidget* widget) { return AppFont::caption().font(widget ? appTextScale(widget) : 1.0); }

}  // namespace

void ComposerMenuRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  if (index.data(kHighlightedRole).toBool()) {
    QColor fill = color(ColorRole::accent, widget);
    fill.setAlphaF(0.15);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(row).adjusted(0, 0, 0, 0), 6, 6);
  }
  const QRect content = row.adjusted(12, 0, -12, 0);
  const QString title = index.data(kTitleRole).toString();
  const QString subtitle = index.data(kSubtitleRole).toString();
  painter->setFont(titleFont(widget));
  painter->setPen(color(ColorRole::primaryText, widget));
  const int titleWidth = painter->fontMetrics().horizontalAdvance(title);
  painter->drawText(content, Qt::AlignVCenter | Qt::AlignLeft, title);
  painter->setFont(subtitleFont(widget));
  painter->setPen(color(ColorRole::secondaryText, widget));
  // The subtitle gets what the title leaves: in a row 320 wide the content is 296, so a title 60
  // wide leaves 296 - 68 = 228.
  const QRect subtitleArea = content.adjusted(titleWidth + 8, 0, 0, 0);
  painter->drawText(subtitleArea, Qt::AlignVCenter | Qt::AlignRight,
                    painter->fontMetrics().elidedText(subtitle, Qt::ElideRight, subtitleArea.width()));
  painter->restore();
}

QSize ComposerMenuRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QFontMetrics title(titleFont(option.widget));
  const QFontMetrics subtitle(subtitleFont(option.widget));
  // 24 is the two side insets. A title of 60 and a subtitle of 300 ask for 392 and get 320;
  // paint() then cuts the subtitle.
  const int width = 24 + title.horizontalAdvance(index.data(kTitleRole).toString()) + 8 +
                    subtitle.horizontalAdvance(index.data(kSubtitleRole).toString());
  return {std::min(width, 320), std::max(title.height(), subtitle.height()) + 14};
}

}  // namespace orvek

#include "moc_ComposerMenuRows.cpp"
