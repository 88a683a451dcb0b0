#include "App/LiveCall/Views/LiveCallWidgets.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmapCache>
#include <QtWidgets/QGraphicsBlurEffect>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>

#include <cmath>
#include <vector>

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
    case LiveTint::blue: c = color(ColorRole::tintBlue, false); break;
    case LiveTint::purple: c = color(ColorRole::tintPurple, false); break;
    case LiveTint::orange: c = FixedColor::statusOrange; break;
    case LiveTint::red: c = FixedColor::statusRed; break;
    case LiveTint::white: c = color(ColorRole::onTint, widget); break;
  }
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

QColor liveCanvasColor(const QWidget* widget) {
  // The conversation's canvas: a touch off white in the light scheme, the dark window's own grey in the dark one.
  return color(ColorRole::canvas, widget);
}

QPixmap livePixmap(const char* symbol, int size, const QColor& color) {
  const QString key = QStringLiteral("live-call:%1:%2:%3").arg(QLatin1String(symbol)).arg(size).arg(color.rgba(), 0, 16);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  cached = Icons::pixmap(symbol, size, color);
  QPixmapCache::insert(key, cached);
  return cached;
}

// ---- LiveGlass ----

QColor liveGlassTint(const QWidget* widget) {
  QColor tint = color(ColorRole::groupedBackground, widget);
  tint.setAlphaF(static_cast<float>(LiveGlass::kTintOpacity));
  return tint;
}

QImage liveBlurred(const QImage& image, double radius) {
  if (image.isNull() || radius <= 0) return image;
  const qreal ratio = image.devicePixelRatio();
  QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  source.setDevicePixelRatio(1);
  QGraphicsScene scene;
  auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
  auto* blur = new QGraphicsBlurEffect;
  blur->setBlurRadius(radius * ratio);
  blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(blur);
  scene.addItem(item);
  QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    const QRectF area(QPointF(0, 0), QSizeF(source.size()));
    scene.render(&p, area, area);
  }
  out.setDevicePixelRatio(ratio);
  return out;
}

namespace {

// Asks the host's glass for a new backdrop on the host's own events.
class LiveGlassFollower : public QObject {
 public:
  LiveGlassFollower(QWidget* host, LiveGlass* glass) : QObject(host), host_(host), glass_(glass) {
    host->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != host_) return false;
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Resize:
      case QEvent::Move:
      case QEvent::PaletteChange: glass_->scheduleRefresh(host_); break;
      default: break;
    }
    return false;
  }

 private:
  QWidget* host_;
  LiveGlass* glass_;
};

}  // namespace

LiveGlass::~LiveGlass() { delete follower_; }

void LiveGlass::follow(QWidget* host) {
  delete follower_;
  follower_ = new LiveGlassFollower(host, this);
}

void LiveGlass::scheduleRefresh(QWidget* host) {
  if (pending_) return;
  pending_ = true;
  // The host is the timer's context: nothing runs once it has gone.
  QTimer::singleShot(0, host, [this, host] {
    pending_ = false;
    if (!host->isVisible()) return;
    refresh(host);
    host->update();
  });
}

void LiveGlass::refresh(QWidget* widget) {
  if (!widget || widget->width() <= 0 || widget->height() <= 0) {
    backdrop_ = QImage();
    return;
  }
  const int margin = static_cast<int>(kBlurRadius);
  const qreal ratio = widget->devicePixelRatioF();
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0)) - QPoint(margin, margin);
  const QRect area(origin, widget->size() + QSize(2 * margin, 2 * margin));
  QImage image(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    // From the window down to the widget's parent, each ancestor's own drawing without its children: what the
    // widget stands on, never the widget itself.
    std::vector<QWidget*> chain;
    for (QWidget* w = widget->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.push_back(w);
    QPainter p(&image);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      QWidget* ancestor = *it;
      const QPoint at = ancestor->mapToGlobal(QPoint(0, 0));
      const QRect source = area.translated(-at) & ancestor->rect();
      if (source.isEmpty()) continue;
      // A background of its own only where the ancestor fills one (the window always does).
      const QWidget::RenderFlags flags = ancestor->isWindow() || ancestor->autoFillBackground()
                                             ? QWidget::RenderFlags(QWidget::DrawWindowBackground)
                                             : QWidget::RenderFlags();
      ancestor->render(&p, source.topLeft() + at - origin, QRegion(source), flags);
    }
  }
  backdrop_ = liveBlurred(image, kBlurRadius);
}

QColor LiveGlass::backdropColor(const QPoint& at) const {
  if (backdrop_.isNull()) return {};
  const int margin = static_cast<int>(kBlurRadius);
  const QPoint pixel = (at + QPoint(margin, margin)) * backdrop_.devicePixelRatio();
  if (!backdrop_.rect().contains(pixel)) return {};
  return backdrop_.pixelColor(pixel);
}

void LiveGlass::paint(QPainter& p, const QPainterPath& shape, const QPointF& origin, const QWidget* widget) const {
  p.save();
  p.translate(origin);
  p.setClipPath(shape, Qt::IntersectClip);
  if (!backdrop_.isNull()) p.drawImage(QPointF(-kBlurRadius, -kBlurRadius), backdrop_);
  p.fillPath(shape, liveGlassTint(widget));
  p.restore();
}

// ---- LiveStatusDot ----

LiveStatusDot::LiveStatusDot(QWidget* parent)
    : QWidget(parent), pulse_(new QVariantAnimation(this)), replace_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pulse_->setStartValue(0.0);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(kPulseMilliseconds);
  pulse_->setLoopCount(-1);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  replace_->setStartValue(0.0);
  replace_->setEndValue(1.0);
  replace_->setDuration(kReplaceMilliseconds);
  replace_->setEasingCurve(QEasingCurve::OutCubic);
  connect(replace_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(replace_, &QVariantAnimation::finished, this, [this] {
    previous_.reset();
    update();
  });
}

void LiveStatusDot::setStatus(LiveCallController::Status status) {
  if (status == status_) return;
  const auto old = status_;
  status_ = status;
  if (isVisible() && !reduceMotion()) {
    previous_ = old;
    replace_->stop();
    replace_->start();
  } else {
    replace_->stop();
    previous_.reset();
  }
  syncPulse();
  update();
}

void LiveStatusDot::setReduceMotion(std::function<bool()> reduceMotion) {
  reduceMotion_ = std::move(reduceMotion);
  syncPulse();
}

bool LiveStatusDot::pulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

double LiveStatusDot::pulsePhase() const { return pulsing() ? pulse_->currentValue().toDouble() : 0.0; }

bool LiveStatusDot::replacing() const { return replace_->state() == QAbstractAnimation::Running; }

void LiveStatusDot::syncPulse() {
  const bool run = liveStatusLook(status_).animated && isVisible() && !reduceMotion();
  if (run && !pulsing()) {
    pulse_->start();
  } else if (!run && pulse_->state() != QAbstractAnimation::Stopped) {
    pulse_->stop();
    update();
  }
}

void LiveStatusDot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncPulse();
}

void LiveStatusDot::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncPulse();
  replace_->stop();
  previous_.reset();
}

QSize LiveStatusDot::sizeHint() const { return {22, std::max(18, scaled(this, 18))}; }

void LiveStatusDot::drawSymbol(QPainter& p, LiveCallController::Status status, double opacity, double scale,
                               bool lit) const {
  const auto& look = liveStatusLook(status);
  const int size = scaled(this, 15);
  const QPixmap icon = livePixmap(look.symbol, size, liveTintColor(look.tint, this));
  const qreal ratio = icon.devicePixelRatio();
  const QSizeF logical = QSizeF(icon.size()) / ratio;
  p.save();
  p.translate(width() / 2.0, height() / 2.0);
  p.scale(scale, scale);
  const QPointF at(-logical.width() / 2, -logical.height() / 2);
  if (!lit) {
    p.setOpacity(opacity);
    p.drawPixmap(at, icon);
    p.restore();
    return;
  }
  // The variable-colour effect: the symbol dimmed, and a band of full colour sweeping across its layers.
  p.setOpacity(opacity * 0.45);
  p.drawPixmap(at, icon);
  QImage band(icon.size(), QImage::Format_ARGB32_Premultiplied);
  band.setDevicePixelRatio(ratio);
  band.fill(Qt::transparent);
  {
    QPainter b(&band);
    b.drawPixmap(QPointF(0, 0), icon);
    b.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const double w = logical.width();
    const double centre = -0.35 * w + pulsePhase() * 1.7 * w;
    QLinearGradient light(QPointF(centre - 0.45 * w, 0), QPointF(centre + 0.45 * w, 0));
    light.setColorAt(0, Qt::transparent);
    light.setColorAt(0.5, Qt::black);
    light.setColorAt(1, Qt::transparent);
    b.fillRect(QRectF(QPointF(0, 0), logical), light);
  }
  p.setOpacity(opacity);
  p.drawImage(at, band);
  p.restore();
}

void LiveStatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool lit = pulsing();
  if (previous_ && replacing()) {
    // The replace transition: the old symbol shrinks and fades as the new one grows in.
    const double t = replace_->currentValue().toDouble();
    drawSymbol(p, *previous_, 1 - t, 1 - 0.4 * t, false);
    drawSymbol(p, status_, t, 0.6 + 0.4 * t, lit);
    return;
  }
  drawSymbol(p, status_, 1, 1, lit);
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
