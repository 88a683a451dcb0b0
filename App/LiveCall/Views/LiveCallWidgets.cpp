#include "App/LiveCall/Views/LiveCallWidgets.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmapCache>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

int scaled(const QWidget* widget, double points) {
  return static_cast<int>(std::lround(points * appTextScale(widget)));
}

}  // namespace

QColor liveTintColor(LiveTint tint, const QWidget* widget, double opacity) {
  QColor c;
  switch (tint) {
    case LiveTint::primary: c = color(ColorRole::primaryText, widget); break;
    case LiveTint::secondary: c = color(ColorRole::secondaryText, widget); break;
    case LiveTint::green: c = FixedColor::liveCallAccent; break;
    case LiveTint::blue: c = QColor(0, 122, 255); break;
    case LiveTint::purple: c = QColor(175, 82, 222); break;
    case LiveTint::orange: c = FixedColor::statusOrange; break;
    case LiveTint::red: c = FixedColor::statusRed; break;
    case LiveTint::white: c = Qt::white; break;
  }
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

QColor liveCanvasColor(const QWidget* widget) {
  // The conversation's canvas: a touch off white in the light scheme, the dark window's own grey in the dark one.
  const QColor window = widget->palette().color(QPalette::Window);
  return window.lightnessF() < 0.5 ? window.lighter(115) : QColor(252, 252, 252);
}

QPixmap livePixmap(const char* symbol, int size, const QColor& color) {
  const QString key = QStringLiteral("live-call:%1:%2:%3").arg(QLatin1String(symbol)).arg(size).arg(color.rgba(), 0, 16);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  cached = Icons::pixmap(symbol, size, color);
  QPixmapCache::insert(key, cached);
  return cached;
}

// ---- LiveStatusDot ----

LiveStatusDot::LiveStatusDot(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LiveStatusDot::setStatus(LiveCallController::Status status) {
  if (status == status_) return;
  status_ = status;
  update();
}

QSize LiveStatusDot::sizeHint() const { return {22, std::max(18, scaled(this, 18))}; }

void LiveStatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& look = liveStatusLook(status_);
  const int size = scaled(this, 15);
  const QPixmap icon = livePixmap(look.symbol, size, liveTintColor(look.tint, this));
  const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
  p.drawPixmap(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), icon);
}

// ---- LiveLevelMeter ----

LiveLevelMeter::LiveLevelMeter(platform::Scheduler& clock, int bars, QWidget* parent)
    : QWidget(parent), clock_(clock), bars_(std::max(0, bars)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

LiveLevelMeter::~LiveLevelMeter() = default;

QSize LiveLevelMeter::sizeHint() const {
  return {bars_ > 0 ? bars_ * 3 + (bars_ - 1) * 3 : 0, static_cast<int>(kLiveMeterHeight)};
}

double LiveLevelMeter::shownLevel() const { return ease_.value(clock_.now()); }

void LiveLevelMeter::setInputs(LiveCallController::Status status, const LiveAudioLevels& levels) {
  const bool recolour = status != status_;
  status_ = status;
  const auto now = clock_.now();
  const double target = liveMeterLevel(status, levels);
  const bool changed = target != ease_.target();
  ease_.setTarget(target, now);
  if (changed || recolour) update();
  schedule();
}

void LiveLevelMeter::schedule() {
  const auto now = clock_.now();
  // Paused while silent and settled: a muted or quiet call costs no redraws.
  if (ease_.target() == 0 && ease_.settled(now)) {
    timer_.reset();
    return;
  }
  if (timer_.isPending()) return;
  timer_ = clock_.schedule(platform::seconds(kLiveMeterFrameSeconds), platform::mainExecutor(),
                                                  [this] {
                                                    ++ticks_;
                                                    update();
                                                    timer_.reset();
                                                    schedule();
                                                  });
}

void LiveLevelMeter::paintEvent(QPaintEvent*) {
  if (bars_ == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double level = shownLevel();
  const double t = liveReferenceSeconds(clock_.nowWall());
  QColor fill = liveTintColor(liveStatusLook(status_).tint, this, liveMeterBarOpacity(ease_.target()));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  const double total = bars_ * 3 + (bars_ - 1) * 3;
  double x = (width() - total) / 2;
  const double cy = height() / 2.0;
  for (int i = 0; i < bars_; ++i) {
    const double h = std::min(liveMeterBarHeight(level, t, i), static_cast<double>(height()));
    p.drawRoundedRect(QRectF(x, cy - h / 2, 3, h), 1.5, 1.5);
    x += 6;
  }
}

// ---- LiveRoundButton ----

LiveRoundButton::LiveRoundButton(const LiveRoundButtonLook& look, QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(34, 34);
  setLook(look);
}

void LiveRoundButton::setLook(const LiveRoundButtonLook& look) {
  if (look == look_ && !objectName().isEmpty()) return;
  look_ = look;
  setObjectName(QString::fromStdString(look.identifier));
  setAccessibleName(QString::fromStdString(look.label));
  setToolTip(QString::fromStdString(look.label));
  update();
}

bool LiveRoundButton::hitButton(const QPoint& pos) const {
  const QPointF d = QPointF(pos) - QRectF(rect()).center();
  return std::hypot(d.x(), d.y()) <= 17;
}

namespace {

// The button's disc, drawn once per colour and pixel ratio: an antialiased circle has enough spans for the raster
// engine to split its fill over the GUI thread pool, and waiting for those threads on a busy machine costs the
// main thread milliseconds a frame.
QPixmap roundButtonDisc(const QColor& colour, qreal ratio) {
  const QString key = QStringLiteral("live-round-disc-%1-%2").arg(colour.rgba(), 8, 16, QLatin1Char('0')).arg(ratio);
  QPixmap disc;
  if (QPixmapCache::find(key, &disc)) return disc;
  disc = QPixmap(QSize(34, 34) * ratio);
  disc.setDevicePixelRatio(ratio);
  disc.fill(Qt::transparent);
  {
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0.5, 0.5, 33, 33));
  }
  QPixmapCache::insert(key, disc);
  return disc;
}

}  // namespace

void LiveRoundButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor disc = liveTintColor(look_.background, this, look_.backgroundOpacity);
  if (isDown()) disc = disc.darker(120);
  p.drawPixmap(QPointF(0, 0), roundButtonDisc(disc, devicePixelRatioF()));
  const int size = std::min(22, scaled(this, 14));
  const QPixmap icon = livePixmap(look_.symbol.c_str(), size, liveTintColor(look_.tint, this));
  const QSizeF logical = QSizeF(icon.size()) / icon.devicePixelRatio();
  p.drawPixmap(QPointF((34 - logical.width()) / 2, (34 - logical.height()) / 2), icon);
}

// ---- LiveTimerLabel ----

LiveTimerLabel::LiveTimerLabel(platform::Scheduler& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
  setObjectName(QStringLiteral("live-call-timer"));
  setAppFont(this, AppFont::caption2().monospacedDigits());
  setTextRole(this, ColorRole::secondaryText);
}

LiveTimerLabel::~LiveTimerLabel() = default;

void LiveTimerLabel::setStart(std::optional<platform::ContinuousInstant> start) {
  if (start == start_ && (start_ || text_.isEmpty())) return;
  start_ = start;
  timer_.reset();
  if (!start_) {
    setText(QString());
    return;
  }
  tick();
}

void LiveTimerLabel::setText(const QString& text) {
  if (text == text_) return;
  const bool resize = text.size() != text_.size();
  text_ = text;
  setAccessibleName(text_);
  if (resize) updateGeometry();
  update();
}

QSize LiveTimerLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {text_.isEmpty() ? 0 : fm.horizontalAdvance(text_) + 1, fm.height()};
}

void LiveTimerLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter, text_);
}

void LiveTimerLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateGeometry();
}

void LiveTimerLabel::tick() {
  if (!start_) return;
  const double elapsed = liveElapsedSeconds(*start_, clock_.now());
  setText(QString::fromStdString(liveTimerText(elapsed)));
  // Next redraw when the next whole second begins.
  const double next = std::floor(elapsed) + 1 - elapsed;
  timer_ = clock_.schedule(platform::seconds(next), platform::mainExecutor(), [this] { tick(); });
}

}  // namespace orvek

#include "moc_LiveCallWidgets.cpp"
