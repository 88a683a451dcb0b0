/*
 * Two small painted widgets show or hide themselves by the predicates of the view state. Each
 * constructor hides the badge first and starts an observed render only when there is a controller,
 * so without one the badge stays hidden and its layout gives it no room. The size hint and the
 * painting take the symbol size from the same helper, so the phone fits the space the layout
 * reserves.
 */
#include "App/LiveCall/Views/LiveCallBadges.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include <cmath>

#include "App/LiveCall/Views/LiveCallWidgets.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The symbol's size: the caption2 text's height at the widget's text scale.
int badgeSymbolSize(const QWidget* widget) {
  const QFont font = AppFont::caption2().withWeight(AppFont::Weight::bold).font(appTextScale(widget));
  // Rounded up so that the pixmap has a whole size: a font height of 14 gives 11.2, hence 12.
  return static_cast<int>(std::ceil(QFontMetricsF(font).height() * 0.8));
}

}  // namespace

LiveCallChatBadge::LiveCallChatBadge(LiveCallController* call, std::string vmName, std::string conversationID,
                                     QWidget* parent)
    : QWidget(parent), call_(call), vmName_(std::move(vmName)), conversationID_(std::move(conversationID)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(QString::fromUtf8(kLiveChatBadgeLabel));
  setToolTip(QString::fromUtf8(kLiveChatBadgeLabel));
  hide();
  if (call_) platform::observeRendering(this, [this] { render(); });
}

void LiveCallChatBadge::setChat(std::string vmName, std::string conversationID) {
  if (vmName == vmName_ && conversationID == conversationID_) return;
  vmName_ = std::move(vmName);
  conversationID_ = std::move(conversationID);
  // The names are plain strings that no observation tracks, so a change of chat has to be rendered
  // by hand.
  if (call_) render();
}

void LiveCallChatBadge::render() {
  setObjectName(QString::fromStdString(liveChatBadgeIdentifier(conversationID_)));
  setVisible(liveChatBadgeShown(call_, vmName_, conversationID_));
}

QSize LiveCallChatBadge::sizeHint() const {
  const int symbol = badgeSymbolSize(this);
  // Room around the symbol for the capsule: a symbol of 12 gives 24 by 18, whose ends are then
  // rounded with radius 9.
  return {symbol + 12, symbol + 6};
}

void LiveCallChatBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(FixedColor::liveCallAccent);
  const QRectF r = QRectF(rect());
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const int symbol = badgeSymbolSize(this);
  const QPixmap icon = livePixmap("phone.fill", symbol, color(ColorRole::onTint, this));
  // The pixmap's size is in device pixels and the painter works in logical ones: 24 pixels at a
  // ratio of 2 are centred as 12.
  const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
  p.drawPixmap(QPointF((r.width() - logical.width()) / 2, (r.height() - logical.height()) / 2), icon);
}

LiveCallVMBadge::LiveCallVMBadge(LiveCallController* call, std::string vmName, QWidget* parent)
    : QWidget(parent), call_(call), vmName_(std::move(vmName)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setObjectName(QString::fromStdString(liveVMBadgeIdentifier(vmName_)));
  setAccessibleName(QString::fromUtf8(kLiveVMBadgeLabel));
  setToolTip(QString::fromUtf8(kLiveVMBadgeLabel));
  hide();
  if (call_) platform::observeRendering(this, [this] { setVisible(liveVMBadgeShown(call_, vmName_)); });
}

QSize LiveCallVMBadge::sizeHint() const {
  const int symbol = badgeSymbolSize(this);
  return {symbol, symbol};
}

void LiveCallVMBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, livePixmap("phone.fill", badgeSymbolSize(this), FixedColor::liveCallAccent));
}

}  // namespace orvek

#include "moc_LiveCallBadges.cpp"
