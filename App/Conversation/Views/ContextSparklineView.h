#pragma once

// A conversation's context-size sparkline: a small filled line, and the label image that draws it behind an icon
// and a title for the button that shows the conversation's context size. Rendered rows are kept in a small cache
// (at most 9 images) so redrawing a screen does not render the same row again. Main thread only.

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "App/Conversation/ChannelViewModelValues.h"

namespace orvek {

class ContextSparklineView : public QWidget {
 public:
  ContextSparklineView(ContextSparkline sparkline, QColor tint, bool strong, QWidget* parent = nullptr);

  // Draws the sparkline into `rect`: nothing for fewer than two values.
  static void paint(QPainter& painter, const QRectF& rect, const ContextSparkline& sparkline, const QColor& tint,
                    bool strong);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ContextSparkline sparkline_;
  QColor tint_;
  bool strong_;
};

// The label of the context-size button: the title with its icon, or, with a sparkline, a title of one space whose
// icon is the rendered row (sparkline behind icon and title) and whose accessible name is the title.
struct ContextSparklineLabel {
  QString text;
  QString symbol;       // the icon's symbol when there is no rendered row
  QPixmap row;          // the rendered row; null without a sparkline
  QString accessibleName;
};

ContextSparklineLabel contextSparklineLabel(const QString& title, const QString& symbol,
                                            const std::optional<ContextSparkline>& sparkline, bool dark,
                                            const QColor& accent, const QColor& textColor);

// The cache of rendered rows.
std::size_t contextSparklineCacheSize();
void clearContextSparklineCache();

}  // namespace orvek
