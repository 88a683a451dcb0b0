/*
 * Builds a centred column of a painted symbol, two lines of text and a button, and passes a click
 * on that button to the callback given at construction. All the work is done in the constructor;
 * afterwards the view keeps just the button and the callback. It holds no session state, so
 * replacing the ended session is entirely up to the callback.
 */
#include "App/Terminal/TerminalSessionEndedView.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"

namespace orvek {
namespace {

constexpr int kSymbolSize = 40;

// A terminal window symbol: a rounded frame with a prompt chevron and a cursor bar, in the secondary text colour.
QPixmap terminalSymbol(const QColor& color, qreal devicePixelRatio) {
  // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it is 80
  // by 80 pixels, while the coordinates below still run from 0 to 40.
  QPixmap pixmap(QSize(kSymbolSize, kSymbolSize) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new QPixmap has undefined content, so it must be filled before painting; transparent lets
  // the pane's background show through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(3, 6, 34, 28), 5, 5);
  painter.drawPolyline(QPolygonF({QPointF(10, 14), QPointF(16, 20), QPointF(10, 26)}));
  painter.drawLine(QPointF(19, 26), QPointF(29, 26));
  return pixmap;
}

}  // namespace

TerminalSessionEndedView::TerminalSessionEndedView(std::function<void()> onNewSession, QWidget* parent)
    : QWidget(parent), onNewSession_(std::move(onNewSession)) {
  setObjectName("terminal-session-ended");
  const QColor secondary = palette().color(QPalette::PlaceholderText);

  auto* symbol = new QLabel(this);
  symbol->setObjectName("terminal-session-ended-symbol");
  // The symbol is painted once, with the palette colour and pixel ratio found at construction.
  symbol->setPixmap(terminalSymbol(secondary, devicePixelRatioF()));
  symbol->setAlignment(Qt::AlignCenter);

  auto* headline = new QLabel(QStringLiteral("Session Ended"), this);
  headline->setObjectName("terminal-session-ended-title");
  QFont headlineFont = headline->font();
  headlineFont.setWeight(QFont::DemiBold);
  headline->setFont(headlineFont);
  headline->setAlignment(Qt::AlignCenter);

  auto* detail = new QLabel(QStringLiteral("The shell exited."), this);
  detail->setObjectName("terminal-session-ended-detail");
  QFont detailFont = detail->font();
  // The size is relative to the label's own font: 10 pt becomes 9.2 pt.
  detailFont.setPointSizeF(detailFont.pointSizeF() * 0.92);
  detail->setFont(detailFont);
  setTextRole(detail, ColorRole::secondaryText);
  detail->setAlignment(Qt::AlignCenter);

  button_ = new QPushButton(QStringLiteral("New Session"), this);
  button_->setObjectName("terminal-new-session");
  button_->setAccessibleName(QStringLiteral("New Session"));
  connect(button_, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a view built without a callback ignores the click.
    if (onNewSession_) onNewSession_();
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::large, Metrics::large, Metrics::large, Metrics::large);
  column->setSpacing(Metrics::regular);
  // This stretch and the equal one after the button share the spare height, which keeps the column
  // vertically centred.
  column->addStretch(1);
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  column->addWidget(headline, 0, Qt::AlignHCenter);
  column->addWidget(detail, 0, Qt::AlignHCenter);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

}  // namespace orvek

#include "moc_TerminalSessionEndedView.cpp"
