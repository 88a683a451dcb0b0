#include "App/LiveCall/Views/LiveCallToolbar.h"

#include <QtCore/QEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <vector>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using Phase = LiveCallController::Phase;

namespace {
// The window's shortcut hints read this property (the menu commands' hint overlay).
constexpr const char* kHintProperty = "shortcutHint";
}  // namespace

LiveCallToolbarButton::LiveCallToolbarButton(LiveCallController* call,
                                             std::function<std::optional<LiveCallRequest>()> request,
                                             QWidget* parent, std::function<bool()> reduceMotion)
    : QToolButton(parent), call_(call), request_(std::move(request)),
      swap_({call, std::string(), std::nullopt, std::move(reduceMotion)}) {
  setObjectName(QStringLiteral("live-call-start"));
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setMinimumSize(28, 24);
  setProperty(kHintProperty, QString::fromUtf8(kLiveCallShortcutLabel));
  connect(this, &QToolButton::clicked, this, [this] {
    if (!call_ || placeholder_) return;
    if (auto r = request_ ? request_() : std::nullopt) liveToolbarClick(*call_, *r);
  });
  if (!call_) {
    hide();
    return;
  }
  fade_ = new QGraphicsOpacityEffect(this);
  fade_->setEnabled(false);
  setGraphicsEffect(fade_);
  renderer_ = platform::observeRendering(this, [this] { render(); });
  // The swap redraws every frame while it runs: only the opacity follows it.
  platform::observeRendering(this, [this] { renderSwap(); });
}

LiveCallToolbarButton::~LiveCallToolbarButton() = default;

QSize LiveCallToolbarButton::sizeHint() const {
  const int icon = static_cast<int>(std::lround(15 * appTextScale(this)));
  return {std::max(28, icon + 12), std::max(24, icon + 9)};
}

void LiveCallToolbarButton::refresh() {
  if (renderer_) renderer_->renderNow();
}

void LiveCallToolbarButton::setChat(std::string vmName, std::optional<std::string> conversationID) {
  chat_ = Chat{std::move(vmName), std::move(conversationID)};
  refresh();
}

void LiveCallToolbarButton::render() {
  const Phase phase = call_->phase.get();
  const auto wording = liveToolbarWording(phase);
  setToolTip(QString::fromStdString(wording.tooltip));
  setAccessibleName(QString::fromStdString(wording.accessibilityLabel));
  const auto request = request_ ? request_() : std::nullopt;
  if (chat_) {
    swap_.setChat(chat_->vmName, chat_->conversationID);
  } else if (request) {
    swap_.setChat(request->target.vmName, request->target.conversationID);
  } else {
    swap_.setChat(std::nullopt, std::nullopt);
  }
  swap_.sync();
  const bool here = swap_.placeholder();
  placeholder_ = here;
  setEnabled(request.has_value() && !here);
  setProperty(kHintProperty, here ? QVariant() : QVariant(QString::fromUtf8(kLiveCallShortcutLabel)));
  const int size = static_cast<int>(std::lround(15 * appTextScale(this)));
  setIconSize(QSize(size, size));
  setIcon(Icons::icon("phone", color(ColorRole::primaryText, this)));
  update();
}

void LiveCallToolbarButton::renderSwap() {
  const double opacity = swap_.buttonOpacity();
  if (opacity == opacity_) return;
  opacity_ = opacity;
  fade_->setOpacity(opacity);
  fade_->setEnabled(opacity > 0 && opacity < 1);
  update();
}

void LiveCallToolbarButton::paintEvent(QPaintEvent* event) {
  // The strip's placeholder keeps the room and draws nothing; between the two the button is drawn faded.
  if (opacity_ <= 0) return;
  QToolButton::paintEvent(event);
}

bool LiveCallToolbarButton::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && renderer_) renderer_->renderNow();
  return QToolButton::event(event);
}

void LiveCallToolbarButton::trackFrame(LiveCallMorphGeometry* geometry, QWidget* space) {
  geometry_ = geometry;
  space_ = space;
  // Moves of the button inside its bar and of the bar inside the space.
  for (QWidget* w = this; w && w != space; w = w->parentWidget()) w->installEventFilter(this);
  record();
}

bool LiveCallToolbarButton::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) record();
  return QToolButton::eventFilter(watched, event);
}

void LiveCallToolbarButton::record() {
  if (!geometry_ || !space_ || !isVisibleTo(space_)) return;
  const QPoint origin = mapTo(space_, QPoint(0, 0));
  LiveCallMorphGeometry::record(QRectF(origin, QSizeF(size())), geometry_);
}

// ---- LiveCallSwitchConfirmation ----

namespace {
// Every window's confirmation; one of them asks.
std::vector<LiveCallSwitchConfirmation*>& confirmations() {
  static std::vector<LiveCallSwitchConfirmation*> all;
  return all;
}
}  // namespace

LiveCallSwitchConfirmation::LiveCallSwitchConfirmation(LiveCallController* call, QWidget* window)
    : QObject(window), call_(call), window_(window) {
  setObjectName(QStringLiteral("live-call-switch-confirmation"));
  confirmations().push_back(this);
  if (call_) platform::observeRendering(this, [this] { render(); });
}

LiveCallSwitchConfirmation::~LiveCallSwitchConfirmation() {
  std::erase(confirmations(), this);
  if (box_) delete box_.data();
}

LiveCallSwitchConfirmation* LiveCallSwitchConfirmation::presenter() const {
  // The one of the window in front, else the first whose window is shown.
  LiveCallSwitchConfirmation* first = nullptr;
  for (auto* c : confirmations()) {
    if (c->call_ != call_ || !c->window_ || !c->window_->window()->isVisible()) continue;
    if (c->box_ || c->window_->window()->isActiveWindow()) return c;
    if (!first) first = c;
  }
  return first;
}

void LiveCallSwitchConfirmation::render() {
  const bool asked = call_->switchRequest.get().has_value();
  const auto running = call_->target.get();
  if (!asked) {
    if (box_) box_->close();
    return;
  }
  if (box_ || !window_) {
    if (box_) box_->setInformativeText(QString::fromStdString(liveSwitchMessage(running)));
    return;
  }
  // Only the window in front asks; the others leave the request to it.
  if (presenter() != this) return;
  auto* box = new QMessageBox(window_->window());
  box->setObjectName(QStringLiteral("live-call-switch"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(QString::fromUtf8(kLiveSwitchTitle));
  box->setText(QString::fromUtf8(kLiveSwitchTitle));
  box->setInformativeText(QString::fromStdString(liveSwitchMessage(running)));
  auto* confirm = box->addButton(QString::fromUtf8(kLiveSwitchConfirm), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("live-call-switch-confirm"));
  auto* cancel = box->addButton(QMessageBox::Cancel);
  cancel->setObjectName(QStringLiteral("live-call-switch-cancel"));
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, confirm] {
    if (!call_) return;
    if (box->clickedButton() == confirm) {
      liveSwitchConfirm(*call_);
    } else {
      liveSwitchCancel(*call_);
    }
  });
  box_ = box;
  box->open();
}

}  // namespace orvek

#include "moc_LiveCallToolbar.cpp"
