/*
 * Shows a call as a compact capsule and slides that capsule in and out of a slot. An observed
 * render copies the controller's state into the dot, labels, timer and buttons, while clicks go
 * straight to the controller and touch no widget. The slot's own render decides whether a pill is
 * wanted; a tween then moves reveal_ between 0 and 1, and place() turns that number into height,
 * position and opacity. A pill no longer wanted stays alive until its leaving tween ends, so it
 * can be called back half way.
 */
#include "App/LiveCall/Views/LiveCallPill.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/LiveCall/Views/LiveCallWidgets.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using Phase = LiveCallController::Phase;

namespace {

// The pill's body: a plain button over its whole row.
class PillBody : public QAbstractButton {
 public:
  explicit PillBody(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("live-call-pill"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }

 protected:
  // Its children draw the row; the window's focus ring marks keyboard focus.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

LiveCallPill::LiveCallPill(LiveCallController& call, QWidget* parent) : QWidget(parent), call_(call) {
  setObjectName(QStringLiteral("live-call-pill-capsule"));
  glass_.follow(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 5, 6, 5 + 2);  // 2 more below for the shadow
  row->setSpacing(Metrics::compact);
  body_ = new PillBody(this);
  body_->setAccessibleDescription(QStringLiteral("Opens the chat"));
  auto* bodyRow = new QHBoxLayout(body_);
  bodyRow->setContentsMargins(Metrics::noMargins);
  bodyRow->setSpacing(Metrics::compact);
  dot_ = new LiveStatusDot(body_);
  bodyRow->addWidget(dot_);
  failed_ = new QLabel(body_);
  failed_->setPixmap(livePixmap("exclamationmark.triangle.fill", 15, FixedColor::statusRed));
  failed_->setFixedWidth(22);
  failed_->setAlignment(Qt::AlignCenter);
  // Mouse events pass through to the body button, so a press on the symbol counts as a press on
  // the row; the emoji, title, status and timer labels do the same.
  failed_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bodyRow->addWidget(failed_);
  emoji_ = new QLabel(body_);
  emoji_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bodyRow->addWidget(emoji_);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  title_ = new QLabel(body_);
  title_->setObjectName(QStringLiteral("live-call-pill-title"));
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(title_, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  column->addWidget(title_);
  auto* statusRow = new QHBoxLayout;
  statusRow->setContentsMargins(Metrics::noMargins);
  statusRow->setSpacing(Metrics::none);
  status_ = new QLabel(body_);
  status_->setObjectName(QStringLiteral("live-call-pill-status"));
  status_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(status_, AppFont::caption().monospacedDigits());
  statusRow->addWidget(status_);
  timer_ = new LiveTimerLabel(call_.scheduler(), body_);
  timer_->setObjectName(QStringLiteral("live-call-pill-timer"));
  timer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(timer_, AppFont::caption().monospacedDigits());
  statusRow->addWidget(timer_);
  statusRow->addStretch(1);
  column->addLayout(statusRow);
  bodyRow->addLayout(column);
  bodyRow->addStretch(1);
  connect(body_, &QAbstractButton::clicked, this, [this] { call_.openCall(); });
  row->addWidget(body_, 1);
  buttonsLayout_ = new QHBoxLayout;
  buttonsLayout_->setContentsMargins(Metrics::noMargins);
  buttonsLayout_->setSpacing(Metrics::compact);
  row->addLayout(buttonsLayout_);
  // Registered last: render() uses the widgets and the buttons' layout created above, and those
  // pointers hold no value before that.
  platform::observeRendering(this, [this] { render(); });
}

// target_ is a plain member that no observer watches, so a change has to render by hand. The slot
// passes its target on each of its renders; the comparison stops equal ones from redoing the row.
void LiveCallPill::setTarget(const LiveCallTarget& target) {
  if (target == target_) return;
  target_ = target;
  render();
}

void LiveCallPill::act(const std::string& identifier) {
  if (identifier == "live-call-pill-mute") {
    call_.toggleMute();
  } else if (identifier == "live-call-pill-end") {
    call_.hangUp();
  } else if (identifier == "live-call-pill-retry") {
    liveRetry(call_);
  } else if (identifier == "live-call-pill-dismiss") {
    liveDismiss(call_);
  }
}

void LiveCallPill::render() {
  const Phase phase = call_.phase.get();
  const bool idle = phase == Phase::idle;
  // Idle means a failed call here: the warning triangle takes the dot's place, and the hidden dot
  // keeps its last status.
  dot_->setVisible(!idle);
  failed_->setVisible(idle);
  if (!idle) dot_->setStatus(call_.status());
  emoji_->setText(QString::fromStdString(target_.vmEmoji));
  emoji_->setVisible(!target_.vmEmoji.empty());
  title_->setText(QString::fromStdString(livePillTitle(target_)));
  const auto line = livePillStatusLine(call_);
  // The separator belongs to the text, not to the timer: a text of "Muted" becomes "Muted · " when
  // the timer label follows it and stays "Muted" when it doesn't.
  status_->setText(QString::fromStdString(line.text) + (line.showsTimer ? QStringLiteral(" \u00b7 ") : QString()));
  setTextRole(status_, line.isError ? ColorRole::error : ColorRole::secondaryText);
  timer_->setStart(line.showsTimer ? call_.startedAt.get() : std::nullopt);
  timer_->setVisible(line.showsTimer);
  body_->setAccessibleName(QString::fromStdString(livePillAccessibilityLabel(call_, target_)));
  body_->setToolTip(QStringLiteral("Opens the chat"));

  const auto looks = livePillButtons(phase, call_.muted.get());
  // Buttons are kept while the identifiers match in number and order, so a mute toggle only
  // changes a look. Going from mute and end to retry and dismiss rebuilds them. The size check
  // comes first and keeps buttons_[i] within range.
  bool same = looks.size() == buttons_.size();
  for (std::size_t i = 0; same && i < looks.size(); ++i) same = buttons_[i]->look().identifier == looks[i].identifier;
  if (!same) {
    for (auto* b : buttons_) delete b;
    buttons_.clear();
    for (const auto& look : looks) {
      auto* b = new LiveRoundButton(look, this);
      // The identifier is captured by value because looks is gone by the time of a click.
      connect(b, &QAbstractButton::clicked, this, [this, id = look.identifier] { act(id); });
      buttonsLayout_->addWidget(b);
      buttons_.push_back(b);
    }
  } else {
    for (std::size_t i = 0; i < looks.size(); ++i) buttons_[i]->setLook(looks[i]);
  }
  // The capsule itself changes only with the phase; the labels and buttons redraw themselves when they change, so
  // the levels of a running call do not repaint the whole pill every frame.
  if (drawnIdle_ != idle) {
    // drawnIdle_ starts empty, which differs from both true and false, so the first render asks
    // for a paint too.
    drawnIdle_ = idle;
    update();
  }
}

void LiveCallPill::paintEvent(QPaintEvent*) {
  // The capsule is drawn once per size, colours and pixel ratio and then copied: its children (the status dot and
  // texts) redraw as the call's levels change, and each of their repaints also repaints the capsule under them.
  const bool idle = call_.phase.peek() == Phase::idle;
  QColor border = idle ? FixedColor::statusRed : FixedColor::liveCallAccent;
  border.setAlphaF(idle ? 0.5f : 0.55f);
  const QColor tint = liveGlassTint(this);
  const qreal ratio = devicePixelRatioF();
  // The pixmap is measured in device pixels: a 300 by 46 pill at ratio 2 keeps 600 by 92. The same
  // rounded product is used to create it, so fractional ratios still compare equal.
  if (capsule_.size() != size() * ratio || capsule_.devicePixelRatio() != ratio || capsuleBorder_ != border ||
      capsuleTint_ != tint || capsuleGlass_ != glass_.key()) {
    capsuleBorder_ = border;
    capsuleTint_ = tint;
    capsuleGlass_ = glass_.key();
    capsule_ = QPixmap(size() * ratio);
    capsule_.setDevicePixelRatio(ratio);
    // A new QPixmap has undefined contents; without this the corners outside the capsule would
    // show them.
    capsule_.fill(Qt::transparent);
    QPainter p(&capsule_);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit inside each edge leaves room for the 1-wide border, and 2 more at the bottom for
    // the shadow. A height of 46 gives a capsule of 43 and a radius of 21.5.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
    const double radius = capsule.height() / 2;
    // The shadow: black at 8 %, 2 down.
    QPainterPath shadow;
    shadow.addRoundedRect(capsule.translated(0, 2), radius, radius);
    p.fillPath(shadow, color(ColorRole::shadow, palette(), 20 / 255.0));
    QPainterPath shape;
    shape.addRoundedRect(capsule, radius, radius);
    // The translucent material: what lies behind the pill, blurred, under the tint.
    glass_.paint(p, shape, QPointF(0, 0), this);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
  }
  QPainter p(this);
  p.drawPixmap(QPointF(0, 0), capsule_);
}

void LiveCallPill::setReduceMotion(std::function<bool()> reduceMotion) { dot_->setReduceMotion(std::move(reduceMotion)); }

// ---- LiveCallPillSlot ----

LiveCallPillSlot::LiveCallPillSlot(LiveCallController* call, QWidget* parent, std::function<bool()> reduceMotion)
    : QWidget(parent), call_(call), reduceMotion_(std::move(reduceMotion)) {
  setObjectName(QStringLiteral("live-call-pill-slot"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(0);
  hide();
  platform::observeRendering(this, [this] { render(); });
}

LiveCallPillSlot::~LiveCallPillSlot() = default;

// goal_ holds the direction last asked for, so repeated renders don't restart a tween. If the pill
// is wanted again while leaving at reveal_ 0.4, the same pill turns round and comes back from 0.4.
// The dereferences rely on livePillShown() being true only with a controller that has a target.
void LiveCallPillSlot::render() {
  const bool shown = livePillShown(call_);
  if (shown) {
    if (!pill_) {
      pill_ = new LiveCallPill(*call_, this);
      pill_->setReduceMotion(reduceMotion_);
      opacity_ = new QGraphicsOpacityEffect(pill_);
      pill_->setGraphicsEffect(opacity_);
      pill_->show();
      show();
    }
    pill_->setTarget(*call_->target.get());
    if (goal_ != 1) animate(1);
  } else if (pill_ && goal_ != 0) {
    animate(0);
  }
  place();
}

void LiveCallPillSlot::animate(double to) {
  goal_ = to;
  if (!call_) return;
  tween_.run(call_->scheduler(), reveal_, to, LiveMorphCurve{reduceMotion_ && reduceMotion_()}, [this](double value) {
    reveal_ = value;
    place();
  }, [this] {
    // This end step runs for both directions; after coming in, goal_ is 1 and the pill stays.
    if (goal_ != 0 || !pill_) return;
    // Gone: the pill is removed once it has left.
    delete pill_;
    // The opacity effect belongs to the pill and went with it, so both pointers are cleared before
    // place() looks at them.
    pill_ = nullptr;
    opacity_ = nullptr;
    hide();
    place();
  });
}

void LiveCallPillSlot::place() {
  if (!pill_) {
    setFixedHeight(0);
    return;
  }
  // The pill moves in from the top edge as it fades in (only fades with reduce motion on), 12 points in from the
  // sides, 2 above and 4 below.
  const bool slides = !(reduceMotion_ && reduceMotion_());
  const double shown = std::clamp(reveal_, 0.0, 1.0);
  const int h = pill_->sizeHint().height();
  // The 6 are the 2 above and 4 below. With h 40 the room is 46: at reveal 0.5 the slot is 23 high
  // and y is 2 - 23 = -21, so the pill ends at 19, still 4 above the slot's edge.
  const int room = h + 6;
  setFixedHeight(static_cast<int>(std::lround(slides ? room * shown : room)));
  const int y = 2 + (slides ? static_cast<int>(std::lround((shown - 1) * room)) : 0);
  pill_->setGeometry(12, y, std::max(0, width() - 24), h);
  opacity_->setOpacity(shown);
  // An enabled effect makes Qt draw the pill through an off-screen pixmap on every repaint, so it
  // is switched off once the pill is fully opaque.
  opacity_->setEnabled(shown < 1);
}

// No layout manages the pill, so its width has to follow the slot's here.
void LiveCallPillSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace orvek

#include "moc_LiveCallPill.cpp"
