#include "App/Transcript/CopyButton.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QStyleOptionToolButton>

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/RowKeyboardFocusWatch.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/HoverChange.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

CopyButtonModel::CopyButtonModel(std::function<std::string()> text) : text_(std::move(text)) {}

CopyButtonModel::~CopyButtonModel() = default;

void CopyButtonModel::copy() {
  platform::assertMainThread();
  copyToClipboard(text_ ? text_() : std::string());
  copied_.set(true);
  // Not kept: every click's timer runs, and the first one clears the mark.
  platform::postToMainAfter(platform::seconds(kCopiedSeconds), tasks_.bind([this] { copied_.set(false); }));
}

CopyButton::CopyButton(std::function<std::string()> text, QString accessibilityID, QString accessibilityName,
                       bool bordered, QWidget* parent)
    : QToolButton(parent), model_(std::move(text)), name_(std::move(accessibilityName)), bordered_(bordered) {
  setObjectName(accessibilityID);
  setToolTip(QStringLiteral("Copy"));
  setAutoRaise(true);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(bordered ? QSize(22, 20) : QSize(26 + 8, 24 + 8));
  QSizePolicy policy = sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  connect(this, &QToolButton::clicked, this, [this] { model_.copy(); });
  hide();
  platform::observeRendering(this, [this] { render(); });
  // Shown from the next turn on: a button shown while it is made under the pointer is entered at once, with every
  // widget above it, and an owner that makes it from its own enter event would be entered again before it has it.
  platform::postToMain(tasks_.bind([this] {
    firstTurnDone_ = true;
    render();
  }));
}

void CopyButton::setShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  render();
}

void CopyButton::render() {
  const bool copied = model_.copied();
  setAccessibleName(copied ? QStringLiteral("Copied") : name_);
  setProperty("symbol", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
  if (firstTurnDone_) setVisible(!suppressed_ && (shown_ || copied));
  update();
}

void CopyButton::setSuppressed(bool suppressed) {
  if (suppressed_ == suppressed) return;
  suppressed_ = suppressed;
  render();
}

void CopyButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face = bordered_ ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect()).adjusted(4, 4, -4, -4);
  QPainterPath shape;
  shape.addRoundedRect(face, 5, 5);
  QColor fill = color(ColorRole::secondaryBackground, this);
  if (isDown()) fill = fill.darker(110);
  p.fillPath(shape, fill);
  if (bordered_) p.strokePath(shape, QPen(color(ColorRole::separator, this), 1));
  const int side = 12;
  const QString symbol = property("symbol").toString();
  const QPixmap glyph = Icons::pixmap(symbol.toStdString(), side, color(ColorRole::secondaryText, this));
  p.drawPixmap(QPointF(face.center().x() - side / 2.0, face.center().y() - side / 2.0), glyph);
  if (hasFocus()) {
    p.setPen(QPen(color(ColorRole::accent, this), 1.5));
    p.drawPath(shape);
  }
}

namespace {

// Follows the pointer over the block and keeps the button in its top-right corner. The button is made when the
// pointer first comes over the block (most blocks are never pointed at, and a button is dear to make), on the turn
// after the enter event, as it is shown and hidden. While the transcript's keyboard mark is on the block's message
// the button shows as under the pointer, so the keyboard can reach it.
class CodeBlockCopyOverlay : public QObject {
 public:
  CodeBlockCopyOverlay(QWidget* block, std::string text) : QObject(block), block_(block), text_(std::move(text)) {
    block->installEventFilter(this);
    new RowKeyboardFocusWatch(this, [this](bool marked) {
      marked_ = marked;
      change_.request();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == block_) {
      switch (event->type()) {
        case QEvent::Enter:
          hovered_ = true;
          change_.request();
          break;
        case QEvent::Leave:
          hovered_ = false;
          change_.request();
          break;
        case QEvent::Resize:
        case QEvent::Show: place(); break;
        default: break;
      }
    }
    return false;
  }

 private:
  void apply() {
    const bool wanted = hovered_ || marked_;
    if (wanted && !button_) {
      button_ = new CopyButton([text = text_] { return text; }, QStringLiteral("code-copy"),
                               QStringLiteral("Copy code"), false, block_);
    }
    if (!button_) return;
    place();
    button_->setShown(wanted);
  }

  void place() {
    if (!button_) return;
    button_->move(block_->width() - button_->width(), 0);
    button_->raise();
  }

  QWidget* block_;
  std::string text_;
  CopyButton* button_ = nullptr;
  bool hovered_ = false;
  bool marked_ = false;
  platform::HoverChange change_{[this] { apply(); }};
};

}  // namespace

void attachCodeBlockCopyOverlay(QWidget* block, std::string text) { new CodeBlockCopyOverlay(block, std::move(text)); }

QPointF messageCopyButtonCenter(bool isUser, const std::optional<QRectF>& bubble, QSizeF overlay) {
  const QRectF rect = bubble.value_or(QRectF(QPointF(0, 0), overlay));
  if (isUser) return {rect.right() - 11, rect.bottom() + 12};
  return {overlay.width() - 11, rect.bottom() - 10};
}

MessageCopyButton::MessageCopyButton(MessageHover& hover, bool isUser, std::function<std::string()> text, QWidget* row)
    : CopyButton(std::move(text), QStringLiteral("message-copy"), QStringLiteral("Copy message"), true, row),
      isUser_(isUser) {
  // Leaving the bubble removes the button at once, even while it shows the check mark.
  platform::observeRendering(this, [this, &hover] { setSuppressed(!hover.isHovering()); });
}

void MessageCopyButton::place(const std::optional<QRectF>& bubble, QSizeF overlay) {
  const QPointF center = messageCopyButtonCenter(isUser_, bubble, overlay);
  move(static_cast<int>(center.x() - width() / 2.0), static_cast<int>(center.y() - height() / 2.0));
  raise();
}

}  // namespace orvek

#include "moc_CopyButton.cpp"
