/*
 * Shows a running or failed call as a strip that can morph or fade in and out. Control starts in
 * the slot: its observed render syncs the model and creates or deletes the strip, then place()
 * measures the strip, sets the slot's height and hands over the morph, frame and fade. The strip
 * fills its rows from the controller, and clicks change the controller, which brings the next
 * render. The background is painted by the strip inside the slot and by an overlay outside it,
 * both through paintBackground(), so the two parts join. The slot starts observing only once it
 * sits in its place in the widget tree.
 */
#include "App/LiveCall/Views/LiveCallStrip.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/LiveCall/Views/LiveCallPanel.h"
#include "App/LiveCall/Views/LiveCallWidgets.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using Phase = LiveCallController::Phase;

namespace {

QLabel* symbolLabel(const char* symbol, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(livePixmap(symbol, size, colour));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Fixed in both directions, so spare width goes to the text beside the symbol.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

// Names one of two labels "live-call-error" at a time: the one shown.
void nameWhenShown(QLabel* label, bool shown) {
  label->setObjectName(shown ? QStringLiteral("live-call-error") : QString());
}

}  // namespace

// ---- LiveCallErrorRow ----

LiveCallErrorRow::LiveCallErrorRow(LiveCallController& call, QWidget* parent) : QWidget(parent), call_(call) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  row->addWidget(symbolLabel("exclamationmark.triangle.fill", FixedColor::statusRed, 14, this));
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(text_, AppFont::footnote());
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(text_, 1);
  row->addWidget(new LiveCallLogShareButton(call.log(), this));
  auto* retry = new QPushButton(QStringLiteral("Retry"), this);
  retry->setObjectName(QStringLiteral("live-call-retry"));
  setAppFont(retry, AppFont::footnote());
  connect(retry, &QPushButton::clicked, this, [this] { liveRetry(call_); });
  row->addWidget(retry);
  auto* dismiss = new LiveRoundButton(liveDismissButton("live-call-dismiss"), this);
  connect(dismiss, &QAbstractButton::clicked, this, [this] { liveDismiss(call_); });
  row->addWidget(dismiss);
}

// The cap is worked out from the label's current font on each call: a line spacing of 15.2 gives
// ceil(45.6) + 1 = 47. The row observes nothing itself; the strip's render passes the text in.
void LiveCallErrorRow::setError(const std::string& error) {
  text_->setText(QString::fromStdString(error));
  // At most three lines.
  text_->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(text_->font()).lineSpacing() * 3)) + 1);
}

// ---- LiveStatusButton ----

LiveStatusButton::LiveStatusButton(platform::Scheduler& clock, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("live-call-expand"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The button keeps its natural width; the level meter next to it has the stretch and takes the
  // rest of the row.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  dot_ = new LiveStatusDot(this);
  row->addWidget(dot_);
  auto* column = new QVBoxLayout;
  column->setSpacing(Metrics::none);
  column->setContentsMargins(Metrics::noMargins);
  // With its twin below the timer, this stretch keeps the label vertically centred while the timer
  // is hidden, that is, until the call has a start time.
  column->addStretch(1);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("live-call-status"));
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(label_, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  column->addWidget(label_);
  timer_ = new LiveTimerLabel(clock, this);
  timer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(timer_);
  column->addStretch(1);
  row->addLayout(column);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("live-call-transcript-button"));
  icon_->setFixedSize(22, 30);
  icon_->setAlignment(Qt::AlignCenter);
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon_);
}

void LiveStatusButton::setState(LiveCallController::Status status,
                                std::optional<platform::ContinuousInstant> startedAt, bool expanded) {
  // The strip renders with every level change; the button changes only with its own inputs.
  const State state{status, startedAt, expanded};
  if (state_ && *state_ == state) return;
  state_ = state;
  const auto& look = liveStatusLook(status);
  dot_->setStatus(status);
  label_->setText(QString::fromUtf8(look.label));
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, liveTintColor(look.tint, this));
  label_->setPalette(pal);
  timer_->setStart(startedAt);
  timer_->setVisible(startedAt.has_value());
  const char* symbol = liveExpandSymbol(expanded);
  // Kept so that changeEvent() can draw the same icon again without a new state.
  iconSymbol_ = symbol;
  // The icon grows with the app's text: 12 at a scale of 1.25 is drawn at 15.
  const double scale = appTextScale(this);
  icon_->setPixmap(livePixmap(symbol, static_cast<int>(std::lround(12 * scale)),
                                 color(ColorRole::secondaryText, this)));
  setAccessibleName(QString::fromUtf8(look.label));
  setAccessibleDescription(QString::fromUtf8(liveExpandHint(expanded)));
  setToolTip(QString::fromUtf8(liveExpandHint(expanded)));
}

// The label's children draw everything; the window's focus ring marks keyboard focus.
void LiveStatusButton::paintEvent(QPaintEvent*) {}

// The icon's colour is baked into its pixmap, so a new palette means drawing it again. setState()
// wouldn't do it, since the palette is not part of the state it compares. Before the first
// setState() there is no symbol and so no icon to redraw.
void LiveStatusButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !iconSymbol_.empty()) {
    icon_->setPixmap(livePixmap(iconSymbol_.c_str(), static_cast<int>(std::lround(12 * appTextScale(this))),
                                   color(ColorRole::secondaryText, this)));
  }
}

// ---- LiveCallStrip ----

LiveCallStrip::LiveCallStrip(LiveCallController& call, std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent), call_(call), reduceMotion_(std::move(reduceMotion)) {
  setObjectName(QStringLiteral("live-call-strip"));
  glass_.follow(this);
  setAccessibleName(QStringLiteral("Live call"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  content_ = new QWidget(this);
  contentOpacity_ = new QGraphicsOpacityEffect(content_);
  contentOpacity_->setOpacity(1);
  // Off while the content is fully opaque, because an enabled effect draws the whole content
  // through an off-screen pixmap on every repaint. setMorph() turns it on below an opacity of 1.
  contentOpacity_->setEnabled(false);
  content_->setGraphicsEffect(contentOpacity_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  column->setSpacing(Metrics::compact);
  outer->addWidget(content_);

  statusRow_ = new QWidget(content_);
  auto* row = new QHBoxLayout(statusRow_);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  status_ = new LiveStatusButton(call_.scheduler(), statusRow_);
  status_->dot()->setReduceMotion(reduceMotion_);
  // A click only flips the controller's flag; render() sees the change and creates or deletes the
  // panel.
  connect(status_, &QAbstractButton::clicked, this,
          [this] { call_.transcriptExpanded.set(!call_.transcriptExpanded.peek()); });
  row->addWidget(status_);
  meter_ = new LiveLevelMeter(call_.scheduler(), 9, statusRow_);
  row->addWidget(meter_, 1);
  // This look and the end button's below are starting values; render() sets the real ones while
  // the call runs.
  mute_ = new LiveRoundButton(liveMuteButton(false, "live-call-mute"), statusRow_);
  connect(mute_, &QAbstractButton::clicked, this, [this] { call_.toggleMute(); });
  row->addWidget(mute_);
  end_ = new LiveRoundButton(liveStripEndButton(Phase::connecting), statusRow_);
  connect(end_, &QAbstractButton::clicked, this, [this] { call_.hangUp(); });
  row->addWidget(end_);
  column->addWidget(statusRow_);

  // For an error that comes while the call goes on. A call that has failed gets the separate
  // LiveCallErrorRow instead, which render() builds.
  errorLine_ = new QWidget(content_);
  auto* errorRow = new QHBoxLayout(errorLine_);
  errorRow->setContentsMargins(Metrics::noMargins);
  errorRow->setSpacing(Metrics::small);
  errorRow->addWidget(symbolLabel("exclamationmark.triangle.fill", FixedColor::statusRed, 12, errorLine_),
                      0, Qt::AlignTop);
  errorText_ = new QLabel(errorLine_);
  errorText_->setWordWrap(true);
  setAppFont(errorText_, AppFont::caption());
  setTextRole(errorText_, ColorRole::error);
  errorRow->addWidget(errorText_, 1);
  column->addWidget(errorLine_);

  // Registered last, since render() uses the rows created above.
  platform::observeRendering(this, [this] { render(); });
}

LiveCallStrip::~LiveCallStrip() = default;

// Wrapped error text makes the height depend on the width. The slot places the strip by hand and
// asks here first; when nothing in the layout wraps, the plain size hint answers.
int LiveCallStrip::heightForWidth(int width) const {
  auto* l = layout();
  return l && l->hasHeightForWidth() ? l->totalHeightForWidth(width) : sizeHint().height();
}

void LiveCallStrip::render() {
  const Phase phase = call_.phase.get();
  const auto& error = call_.error.get();
  const bool running = phase != Phase::idle;
  statusRow_->setVisible(running);
  if (running) {
    const bool expanded = call_.transcriptExpanded.get();
    status_->setState(call_.status(), call_.startedAt.get(), expanded);
    meter_->setInputs(call_.status(), call_.levels.get());
    // Mute is offered only in the live phase; while still connecting, the row has just the end
    // button.
    mute_->setVisible(phase == Phase::live);
    mute_->setLook(liveMuteButton(call_.muted.get(), "live-call-mute"));
    end_->setLook(liveStripEndButton(phase));
    // The panel exists only while expanded, so a collapsed strip has no transcript or log to keep
    // up to date. It joins the column at the end, and the changed layout reaches the slot as a
    // LayoutRequest, which places the strip again.
    if (expanded && !panel_) {
      panel_ = new LiveCallPanel(call_, content_);
      static_cast<QVBoxLayout*>(content_->layout())->addWidget(panel_);
    } else if (!expanded && panel_) {
      delete panel_;
      panel_ = nullptr;
    }
  } else {
    // Clears the meter, so the next call doesn't open with the last one's levels. The expanded
    // flag is left as it is: if it is still set when a call runs again, the panel is built anew.
    meter_->setInputs(LiveCallController::Status::connecting, {});
    if (panel_) {
      delete panel_;
      panel_ = nullptr;
    }
  }
  const bool line = running && error.has_value();
  errorLine_->setVisible(line);
  nameWhenShown(errorText_, line);
  if (line) {
    errorText_->setText(QString::fromStdString(*error));
    errorText_->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(errorText_->font()).lineSpacing() * 2)) + 1);
  }
  // The error row (with its own share control) exists only while the call has failed.
  const bool failed = !running && error.has_value();
  // The error line needs a running call and this row an idle one, so the two are never up
  // together.
  if (failed && !errorRow_) {
    errorRow_ = new LiveCallErrorRow(call_, content_);
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(errorRow_);
    // The name was taken off the error line's label above, so a lookup by name finds one label.
    nameWhenShown(errorRow_->text(), true);
  } else if (!failed && errorRow_) {
    delete errorRow_;
    errorRow_ = nullptr;
  }
  // The row exists only when failed is true, which requires an error, so the dereference has a
  // value.
  if (errorRow_) errorRow_->setError(*error);
  // The background follows the morph (setMorph) and the border's colour; the rows redraw themselves, so the levels
  // of a running call do not repaint the whole strip every frame.
  if (const QColor border = borderColor(); border != drawnBorder_) {
    drawnBorder_ = border;
    update();
  }
}

void LiveCallStrip::setMorph(const LiveCallStripMorphState& morph, const QRectF& frame, double fade) {
  if (morph == morph_ && frame == frame_ && fade == fade_) return;
  // Worked out before the new values are stored, to catch the step to full opacity: going from 0.9
  // to 1 refreshes the glass, going from 1 to 1 does not.
  const double before = morph_.contentOpacity() * fade_;
  morph_ = morph;
  frame_ = frame;
  fade_ = fade;
  const double opacity = morph_.contentOpacity() * fade_;
  // The slot's backdrop behind the strip follows the same opacity: the glass takes it again once it is whole.
  if (opacity >= 1 && before < 1) glass_.scheduleRefresh(this);
  contentOpacity_->setEnabled(opacity < 1);
  contentOpacity_->setOpacity(opacity);
  update();
}

// Red needs both an error and an idle phase; an error during a running call keeps the green
// border. render() compares this colour with the last one drawn to decide on a repaint.
QColor LiveCallStrip::borderColor() const {
  if (call_.error.peek() && call_.phase.peek() == Phase::idle) {
    QColor red = FixedColor::statusRed;
    red.setAlphaF(0.5f);
    return red;
  }
  QColor green = FixedColor::liveCallAccent;
  green.setAlphaF(0.45f);
  return green;
}

// The shape is built in the strip's own coordinates and moved by origin: (0, 0) when the strip
// paints itself, its position in the morph space when the overlay does. The saved painter state
// keeps the opacity from leaking into the caller's drawing.
void LiveCallStrip::paintBackground(QPainter& p, const QPointF& origin) const {
  const QRectF r = backgroundRect();
  const double opacity = morph_.backgroundOpacity() * fade_;
  if (opacity <= 0 || r.width() <= 0 || r.height() <= 0) return;
  const double radius = morph_.cornerRadius(r);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity);
  QPainterPath shape;
  shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  // The canvas, the translucent material over it, then the border.
  p.fillPath(shape.translated(origin), liveCanvasColor(this));
  glass_.paint(p, shape, origin, this);
  p.setPen(QPen(borderColor(), 1));
  p.drawPath(shape.translated(origin));
  p.restore();
}

void LiveCallStrip::paintEvent(QPaintEvent*) {
  // Qt clips this painter to the visible part of the strip, so whatever of the background lies
  // beyond it is left to the overlay.
  QPainter p(this);
  paintBackground(p, QPointF(0, 0));
}

// ---- The overlay that draws the morphing background outside the slot ----

class LiveCallMorphOverlay : public QWidget {
 public:
  // The overlay covers the whole morph space, so it lets mouse events through and takes no focus;
  // otherwise it would block the widgets beneath it.
  LiveCallMorphOverlay(LiveCallStripSlot* slot, QWidget* space) : QWidget(space), slot_(slot) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  void follow(bool shown) {
    if (!shown) {
      hide();
      return;
    }
    // No layout holds the overlay, so it takes the space's current size each time and is raised
    // above siblings added since.
    setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // mapTo() below needs the morph space to be an ancestor, which fails while the strip is gone
    // or the slot has been moved elsewhere.
    if (!slot_ || !slot_->strip() || !parentWidget()->isAncestorOf(slot_->strip())) return;
    auto* strip = slot_->strip();
    QPainter p(this);
    // Inside the slot the strip draws itself; the overlay adds only what reaches beyond it.
    const QRect slotRect(slot_->mapTo(parentWidget(), QPoint(0, 0)), slot_->size());
    const QRect stripRect(strip->mapTo(parentWidget(), QPoint(0, 0)), strip->size());
    QRegion outside(rect());
    // Cuts out what the strip can show by itself. With a 50-high strip at y 2 in a slot closed to
    // 29, the strip shows 27 rows and the overlay paints the lower 23. Painting both would double
    // the translucent layers.
    outside -= stripRect & slotRect;
    p.setClipRegion(outside);
    strip->paintBackground(p, QPointF(strip->mapTo(parentWidget(), QPoint(0, 0))));
  }

 private:
  // The overlay is a child of the morph space, not of the slot, so the pointer must turn null if
  // the slot goes first.
  QPointer<LiveCallStripSlot> slot_;
};

// ---- LiveCallStripSlot ----

LiveCallStripSlot::LiveCallStripSlot(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("live-call-strip-slot"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The model gets the geometry only along with a morph space; the overlay likewise needs both.
  model_ = std::make_unique<LiveCallStripSlotModel>(LiveCallStripSlotModel::Inputs{
      inputs_.call, inputs_.vmName, inputs_.conversationID, inputs_.morphSpace ? inputs_.geometry : nullptr,
      inputs_.reduceMotion});
  if (inputs_.morphSpace && inputs_.geometry) overlay_ = new LiveCallMorphOverlay(this, inputs_.morphSpace);
  startRendering();
}

// With a morph space the slot must sit somewhere inside it, since frames are mapped into its
// coordinates. Without one, having a parent is enough.
bool LiveCallStripSlot::inPlace() const {
  return inputs_.morphSpace ? inputs_.morphSpace->isAncestorOf(this) : parentWidget() != nullptr;
}

// Called from the constructor and again on events; the renderer_ check makes the observation start
// just once.
void LiveCallStripSlot::startRendering() {
  if (renderer_ || !inPlace()) return;
  renderer_ = platform::observeRendering(this, [this] { render(); });
}

bool LiveCallStripSlot::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // ParentChange tells of the slot's own parent. When an ancestor is the one put into the morph
  // space, Show is the next chance to start.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) startRendering();
  return handled;
}

LiveCallStripSlot::~LiveCallStripSlot() {
  // The slot doesn't own the overlay as a child, so it is deleted by hand; the pointer is already
  // null if the morph space was destroyed before.
  if (overlay_) delete overlay_.data();
}

void LiveCallStripSlot::setChat(std::string vmName, std::optional<std::string> conversationID) {
  inputs_.vmName = vmName;
  inputs_.conversationID = conversationID;
  // The copies above come first because these moves empty the arguments. Before observing has
  // started there is nothing to render, and the model holds the new chat until then.
  model_->setChat(std::move(vmName), std::move(conversationID));
  if (renderer_) renderer_->renderNow();
}

// A fixed height from the model wins over the natural one. The 20 are the 10 left free on each
// side, the same as in place().
int LiveCallStripSlot::stripHeight() const {
  if (!strip_) return 0;
  const int natural = strip_->heightForWidth(std::max(0, width() - 20));
  const auto fixed = model_->fixedHeight();
  return fixed ? static_cast<int>(std::lround(*fixed)) : natural;
}

void LiveCallStripSlot::render() {
  // Synced first, so that stripShown() answers for the current state.
  model_->sync();
  const bool shown = model_->stripShown();
  if (shown && !strip_ && inputs_.call) {
    strip_ = new LiveCallStrip(*inputs_.call, inputs_.reduceMotion, this);
    // The strip's content changes its height (the panel, the error line): place it again when it asks.
    strip_->installEventFilter(this);
    strip_->show();
  } else if (!shown && strip_) {
    // strip_ turns null by itself when the strip is destroyed, so place() below finds no strip.
    delete strip_.data();
  }
  (void)model_->progress.get();
  (void)model_->fadeOpacity();
  // The two values above are read and dropped so that this render observes them and runs again
  // with each step of the animation.
  place();
}

void LiveCallStripSlot::place() {
  const auto morph = model_->morphState();
  int height = 0;
  if (strip_) {
    const int natural = strip_->heightForWidth(std::max(0, width() - 20));
    // The model hears the natural height before stripHeight() asks it for a fixed one, so its
    // answer can take this measurement into account.
    model_->heightChanged(natural);
    const int h = stripHeight();
    strip_->setGeometry(10, 2, std::max(0, width() - 20), h);
    // When morphing, the room closes as progress grows: a strip of 50 with its 2 above and 6 below
    // needs 58, and at progress 0.25 gets 43.5, rounded to 44. When only fading, the full room
    // stays.
    const double room = model_->morphs() ? 1 - std::clamp(morph.progress, 0.0, 1.0) : 1;
    height = static_cast<int>(std::lround((h + 8) * room));
    QRectF frame(QPointF(10, 2), QSizeF(strip_->size()));
    if (inputs_.morphSpace && inputs_.morphSpace->isAncestorOf(strip_)) {
      frame.moveTopLeft(QPointF(strip_->mapTo(inputs_.morphSpace, QPoint(0, 0))));
    }
    // Just one of the two effects applies: while the model morphs, the fade is held at 1.
    strip_->setMorph(morph, frame, model_->morphs() ? 1.0 : model_->fadeOpacity());
  }
  if (height != height_) {
    // Stored before setFixedHeight(), which can lead through resizeEvent() back into place(); that
    // inner pass then finds the height unchanged and stops there.
    height_ = height;
    setFixedHeight(height);
    updateGeometry();
  }
  // The overlay is needed only while the strip is at least partly morphed and the button's frame
  // is known; otherwise it hides.
  if (overlay_) overlay_->follow(strip_ && morph.progress > 0 && morph.buttonFrame.has_value());
  update();
}

QSize LiveCallStripSlot::sizeHint() const { return {0, height_}; }

bool LiveCallStripSlot::eventFilter(QObject* watched, QEvent* event) {
  // The event's type first: the strip also sends events (a child removed) while it is being destroyed, when it is no
  // longer a strip that its pointer may be read as.
  if (event->type() == QEvent::LayoutRequest && watched == strip_) {
    // A filter sees the request before the strip has handled it, so measuring is put off until
    // control returns to the event loop. With this as context, the call is dropped if the slot is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void LiveCallStripSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void LiveCallStripSlot::paintEvent(QPaintEvent*) {
  if (!strip_) return;
  // The backdrop: the canvas behind the strip and its margins while it is open.
  const double opacity = strip_->morph().contentOpacity() * (model_->morphs() ? 1.0 : model_->fadeOpacity());
  // The same product as the content's opacity in setMorph(), so backdrop and content fade
  // together; at zero there is nothing to fill.
  if (opacity <= 0) return;
  QPainter p(this);
  p.setOpacity(opacity);
  p.fillRect(rect(), liveCanvasColor(this));
}

}  // namespace orvek

#include "moc_LiveCallStrip.cpp"
