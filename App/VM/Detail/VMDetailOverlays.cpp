/*
 * Builds the toast and the drawer layer that float over a host widget. Both recognise drags alike:
 * a press stores its origin, moves past a threshold become a drag whose latest speed is kept, and
 * the release projects that speed ahead to detect a fling. The toast holds its own drag offset and
 * reports the outcome through callbacks. The drawer layer hands its drags to the model, and the
 * observer set up in its constructor turns the model's open flag and drag offset back into
 * movement. In both classes place() computes the geometry from the current state.
 */
#include "App/VM/Detail/VMDetailOverlays.h"

#include <QtCore/QDateTime>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// How far a drag would carry on at its current speed (points per millisecond) once let go.
constexpr double kPredictionMillis = 250;

// Wall-clock time, used just for drag speed. It can stand still or step back between two moves, so
// the handlers check that time has advanced before dividing by the difference.
qint64 overlayNowMillis() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

// ---- Toast ----

QPointF ToastSwipe::offset(QPointF t) { return QPointF(t.x(), t.y() > 0 ? t.y() : t.y() * 0.35); }

// Judges the raw drag, not the damped offset on screen: 50 points up dismisses although the toast
// has moved only 17.5. A short fling counts too: 30 points down at 0.8 points per millisecond
// predicts 30 + 0.8 * 250 = 230, which is past 200.
bool ToastSwipe::dismisses(QPointF t, QPointF predicted) {
  return std::abs(t.y()) > 44 || std::abs(t.x()) > 80 || std::abs(predicted.y()) > 200 || std::abs(predicted.x()) > 200;
}

QString ArchiveUndoToast::name(const std::optional<std::string>& slug) {
  return slug && !slug->empty() ? QString::fromStdString(*slug) : QStringLiteral("Conversation");
}

ArchiveUndoToast::ArchiveUndoToast(const QString& title, std::function<void()> onUndo, std::function<void()> onDismiss,
                                   QWidget* parent)
    : QWidget(parent), title_(title), onUndo_(std::move(onUndo)), onDismiss_(std::move(onDismiss)) {
  setObjectName(QStringLiteral("archive-undo-toast"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::medium);
  row->setSpacing(Metrics::regular);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("dismiss-archive-toast"));
  close->setAccessibleName(tr("Dismiss"));
  close->setToolTip(tr("Dismiss"));
  close->setAutoRaise(true);
  close->setIcon(Icons::icon("xmark", color(ColorRole::secondaryText, this)));
  close->setIconSize(QSize(12, 12));
  close->setFixedSize(22, 22);
  connect(close, &QToolButton::clicked, this, [this] {
    if (onDismiss_) onDismiss_();
  });
  row->addWidget(close);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Icons::pixmap("archivebox.fill", 16, color(ColorRole::secondaryText, this)));
  row->addWidget(symbol);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("archive-undo-toast-title"));
  // The title is arbitrary text; plain format keeps markup-like characters in it from being
  // rendered as rich text.
  label_->setTextFormat(Qt::PlainText);
  setAppFont(label_, AppFont::subheadline());
  // Ignoring the label's width hint keeps a long title from widening the toast; fitText() shortens
  // the text to whatever width the layout grants.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_->setMinimumWidth(60);
  row->addWidget(label_, 1);
  row->addSpacing(8);
  auto* undo = new QToolButton(this);
  undo->setObjectName(QStringLiteral("undo-archive"));
  undo->setText(tr("Undo"));
  undo->setAutoRaise(true);
  // Reachable with Tab, while a click leaves the keyboard focus where it was.
  undo->setFocusPolicy(Qt::TabFocus);
  setAppFont(undo, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(undo, ColorRole::accent);
  connect(undo, &QToolButton::clicked, this, [this] {
    if (onUndo_) onUndo_();
  });
  row->addWidget(undo);
  fitText();
}

void ArchiveUndoToast::fitText() {
  // One line, shortened in the middle.
  const QString full = QStringLiteral("Archived \u201c") + title_ + QStringLiteral("\u201d");
  label_->setText(label_->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(40, label_->width())));
  label_->setToolTip(plainToolTip(full));
}

void ArchiveUndoToast::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout has already given the label its new width here, so the text is shortened to the
  // right size.
  fitText();
}

// Prefers at least 320 points but keeps the side padding: a 300-point host gives 300 - 32 = 268.
// The outer clamp to 0 covers hosts narrower than the padding. Within this class only the drag
// handlers call it, so the owner places the toast initially and after a host resize.
void ArchiveUndoToast::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  const int width = std::min(host->width() - 2 * kSidePadding, std::max(sizeHint().width(), 320));
  const int height = sizeHint().height();
  const QPoint base((host->width() - width) / 2, host->height() - kBottomPadding - height);
  setGeometry(QRect(base + dragOffset_.toPoint(), QSize(std::max(0, width), height)));
  raise();
}

void ArchiveUndoToast::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The larger bottom inset leaves room inside the widget for the shadow, which is drawn 2 points
  // lower.
  const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
  const double radius = box.height() / 2;
  // The shadow, the capsule and its hairline.
  QPainterPath shadow;
  shadow.addRoundedRect(box.translated(0, 2), radius, radius);
  painter.fillPath(shadow, color(ColorRole::shadow, palette(), 30 / 255.0));
  QPainterPath capsule;
  capsule.addRoundedRect(box, radius, radius);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlpha(245);
  painter.fillPath(capsule, fill);
  QColor line = palette().color(QPalette::WindowText);
  line.setAlphaF(0.08);
  painter.setPen(QPen(line, 0.5));
  painter.drawPath(capsule);
}

void ArchiveUndoToast::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressAt_ = event->globalPosition();
  lastMove_ = pressAt_;
  lastMoveTime_ = overlayNowMillis();
  velocity_ = {};
  dragging_ = false;
}

void ArchiveUndoToast::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  // Global positions, because place() moves the toast under the pointer and local ones would shift
  // with it.
  const QPointF t = event->globalPosition() - *pressAt_;
  if (!dragging_ && std::hypot(t.x(), t.y()) < ToastSwipe::kStartDistance) return;
  dragging_ = true;
  const qint64 now = overlayNowMillis();
  // Moves below the threshold don't update lastMove_, so the first speed is the average since the
  // press. A move within the same millisecond keeps the previous speed.
  if (lastMove_ && now > lastMoveTime_) velocity_ = (event->globalPosition() - *lastMove_) / double(now - lastMoveTime_);
  lastMove_ = event->globalPosition();
  lastMoveTime_ = now;
  dragOffset_ = ToastSwipe::offset(t);
  place();
}

void ArchiveUndoToast::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  const QPointF t = event->globalPosition() - *pressAt_;
  const bool wasDragging = dragging_;
  // Cleared before the callback runs; after onDismiss_ nothing here touches the toast again.
  pressAt_.reset();
  dragging_ = false;
  if (!wasDragging) return;
  if (ToastSwipe::dismisses(t, t + velocity_ * kPredictionMillis)) {
    if (onDismiss_) onDismiss_();
    return;
  }
  dragOffset_ = {};
  place();
}

// ---- Drawer layer ----

RecentDrawerLayer::RecentDrawerLayer(VMDetailModel& model, QWidget* drawer, QWidget* parent)
    : QWidget(parent), model_(model), drawer_(drawer) {
  setObjectName(QStringLiteral("recent-drawer-layer"));
  drawer_->setParent(this);
  drawer_->setAutoFillBackground(true);
  drawer_->installEventFilter(this);
  // Mouse events that a child accepts don't reach the drawer, so the children present at
  // construction are filtered as well.
  for (auto* child : drawer_->findChildren<QWidget*>()) child->installEventFilter(this);
  setVisible(false);
  platform::observeRendering(this, [this] {
    const bool open = model_.showingRecentDrawer.get();
    // The value is read only so that a drag change runs this observer again; place() fetches it
    // with peek().
    model_.recentDrawerDragOffset.get();
    // Closed, the layer lets every click through while the drawer moves out.
    setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    // target_ is only ever 0.0 or 1.0, so the exact comparison is reliable. Drag changes leave the
    // flag alone and just reposition the drawer.
    if (open != (target_ == 1.0)) moveTo(open ? 1.0 : 0.0);
    if (open || moving_) place();
  });
}

void RecentDrawerLayer::moveTo(double target) {
  // Starting from the current position lets a reversal halfway continue without a jump.
  from_ = presentation_;
  target_ = target;
  moveStart_ = platform::Scheduler::shared().now();
  moving_ = true;
  setVisible(true);
  step();
}

void RecentDrawerLayer::step() {
  // A damped spring from where the drawer is towards its target: response 0.3 s, damping fraction 0.9.
  constexpr double kResponse = 0.3;
  constexpr double kDamping = 0.9;
  const double omega = 2 * std::numbers::pi / kResponse;
  const double decay = kDamping * omega;
  // Needs a damping fraction below 1; at 1 this becomes zero and the division below breaks down.
  const double damped = omega * std::sqrt(1 - kDamping * kDamping);
  // Progress follows elapsed time, not a frame count, so a late frame lands where it should.
  const double t = platform::toSeconds(platform::Scheduler::shared().now() - moveStart_);
  // The share of the distance still to go, 1 at the start. When opening from 0, after 0.1 s it is
  // about 0.34, so presentation_ is about 0.66.
  const double left = std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
  presentation_ = target_ + (from_ - target_) * left;
  // Snaps exactly onto the target, and hides the layer only once the drawer is fully out.
  if (std::abs(left) < 0.001 || t > 1.5) {
    presentation_ = target_;
    moving_ = false;
    tick_.reset();
    if (target_ == 0.0) setVisible(false);
  } else {
    tick_ = platform::postToMainAfter(platform::seconds(1.0 / 60), [this] { step(); });
  }
  place();
}

double RecentDrawerLayer::drawerWidth() const {
  return parentWidget() ? VMDetailModel::recentDrawerWidth(parentWidget()->width()) : 0;
}

// The drawer keeps its full width and slides: with a width of 300 in a 1000-point host, half open
// puts its left edge at 850, and a drag of 40 moves that to 890.
void RecentDrawerLayer::place() {
  if (QWidget* host = parentWidget()) setGeometry(host->rect());
  const int w = static_cast<int>(drawerWidth());
  const int offset = static_cast<int>(model_.recentDrawerDragOffset.peek());
  const int shown = static_cast<int>(std::lround(w * presentation_));
  drawer_->setGeometry(width() - shown + offset, 0, w, height());
  raise();
  // The dim depends on presentation_ and the drag, so it needs repainting even if the layer's own
  // geometry is unchanged.
  update();
}

void RecentDrawerLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor dim = color(ColorRole::shadow, this);
  // The spring may pass its target slightly, while an alpha must stay between 0 and 1.
  dim.setAlphaF(std::clamp(presentation_, 0.0, 1.0) *
                VMDetailModel::recentDrawerDimOpacity(model_.recentDrawerDragOffset.peek(), drawerWidth()));
  painter.fillRect(rect(), dim);
}

void RecentDrawerLayer::mousePressEvent(QMouseEvent* event) {
  // A click on the dimmed backdrop closes the drawer.
  if (!drawer_->geometry().contains(event->position().toPoint())) model_.closeRecentDrawer();
}

// Presses are noted and passed on, so ordinary clicks still work. Once a drag has begun, moves and
// the release are consumed, so letting go doesn't click the child underneath.
bool RecentDrawerLayer::eventFilter(QObject* watched, QEvent* event) {
  // A drag of the drawer towards the trailing edge; its children keep their own clicks.
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        pressAt_ = mouse->globalPosition();
        lastMove_ = mouse->globalPosition();
        lastMoveTime_ = overlayNowMillis();
        velocity_ = 0;
        dragging_ = false;
      }
      break;
    }
    case QEvent::MouseMove: {
      if (!pressAt_) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPointF t = mouse->globalPosition() - *pressAt_;
      if (!dragging_ && std::hypot(t.x(), t.y()) < 8) break;
      dragging_ = true;
      const qint64 now = overlayNowMillis();
      // Only sideways speed matters for closing, though the 8-point threshold above counts
      // movement in either direction.
      if (now > lastMoveTime_) velocity_ = (mouse->globalPosition().x() - lastMove_.x()) / double(now - lastMoveTime_);
      lastMove_ = mouse->globalPosition();
      lastMoveTime_ = now;
      model_.recentDrawerDragChanged(t.x());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!pressAt_) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const double t = mouse->globalPosition().x() - pressAt_->x();
      const bool wasDragging = dragging_;
      pressAt_.reset();
      dragging_ = false;
      if (wasDragging) {
        // The model decides the outcome from the actual and the predicted distance: 60 points at
        // 0.6 per millisecond predicts 210.
        model_.recentDrawerDragEnded(t, t + velocity_ * kPredictionMillis, drawerWidth());
        return true;
      }
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_VMDetailOverlays.cpp"
