/*
 * Draws a pair of eyes over the application icon and animates them in two ways that share the
 * geometry and the view. The look-around runs from install through startLookAround to repeated
 * tick calls, which turn pointer and Dock position into a gaze and render a new icon image. The
 * About dialog's eyes live in one process-wide state: attachPanelEyes lays a child widget over the
 * icon, event filters and signals lead to updatePanelEyes, and that starts or stops panelTick. The
 * look-around computes with y growing upwards, the panel with Qt's downward y, so their points
 * must not be mixed. The state has no locks and belongs to the main thread.
 */
#include "App/DockEyes/DockEyes.h"

#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <random>

namespace orvek {

namespace {

double eyesLength(QPointF v) { return std::hypot(v.x(), v.y()); }

// The rectangle's lowest y in y-up coordinates.
double eyesMinY(const QRectF& r) { return r.y(); }

// Callers compare readings from the same scheduler, so the size of one reading on its own carries
// no meaning.
double eyesUptimeSeconds(platform::Scheduler& scheduler) { return platform::toSeconds(scheduler.now().sinceBoot()); }

}  // namespace

// ---- Geometry --------------------------------------------------------------------------------------------------------

const char* DockEyesGeometry::name(Edge edge) {
  switch (edge) {
    case Edge::bottom: return "bottom";
    case Edge::left: return "left";
    case Edge::right: return "right";
  }
  return "bottom";
}

// Mirroring maps x to 205 - x, so 90.014 becomes 114.986, and turns the resting offset the other
// way. The order of the eyes is kept: index 0 is the same eye of the artwork in both cases.
std::array<DockEyesGeometry::Eye, 2> DockEyesGeometry::eyes(bool mirrored) {
  if (mirrored) {
    return {Eye{QPointF(114.986, 93.425), QPointF(-kHomeOffset, 0)},
            Eye{QPointF(50.81, 93.418), QPointF(-kHomeOffset, 0)}};
  }
  return {Eye{QPointF(90.014, 93.425), QPointF(kHomeOffset, 0)}, Eye{QPointF(154.19, 93.418), QPointF(kHomeOffset, 0)}};
}

// Width and height scale separately around the icon's centre. The first socket (90.014, 93.425)
// lands at about (475.8, 503.1) in a 1024-pixel square and at about (59.5, 62.9) in a 128-pixel
// tile.
QPointF DockEyesGeometry::viewPoint(QPointF design, QSizeF size) {
  return QPointF(size.width() * ((design.x() - 102.5) * kScale + 0.5),
                 size.height() * ((design.y() - 96.5) * kScale + 0.5));
}

// At full travel the pupil's rim stays one unit inside the socket: 17.602 - 9.097 - 7.505 = 1. A
// gaze of length 1 gives 7.305 and is left alone; shortening starts at a length of about 1.027. A
// zero gaze skips the division.
QPointF DockEyesGeometry::pupilOffset(QPointF gaze) {
  QPointF o = gaze * kGazeScale;
  const double len = eyesLength(o);
  if (len > kMaxTravel) o *= kMaxTravel / len;
  return o;
}

// Both rectangles must be y up. With a frame of 1920 x 1080 at the origin and a visible part from
// y = 48 to 1080, the insets are bottom 48, left 0 and right 0, which gives a bottom Dock of
// thickness 48. The top inset is not measured, so a panel there alone yields no Dock.
std::optional<DockEyesGeometry::Dock> DockEyesGeometry::dock(QRectF frame, QRectF visible) {
  const double bottom = eyesMinY(visible) - eyesMinY(frame);
  const double left = visible.left() - frame.left();
  const double right = frame.right() - visible.right();
  const double m = std::max(right, std::max(left, bottom));
  if (!(m > 0)) return std::nullopt;
  Edge edge = Edge::bottom;
  // The strict comparisons settle ties: equal insets fall through to the edge chosen earlier, with
  // bottom as the starting value.
  if (right > std::max(left, bottom)) {
    edge = Edge::right;
  } else if (left > bottom) {
    edge = Edge::left;
  }
  return Dock{edge, m};
}

// On a bottom Dock 48 thick on a screen 1920 wide at the origin, the point (480, 30) is within 58
// of the edge and gives 0.25; at y = 59 the result is empty. On the side edges the fraction grows
// upwards from the screen's bottom.
std::optional<double> DockEyesGeometry::along(Edge edge, QPointF point, QRectF screen, double thickness) {
  double distance = 0;
  double fraction = 0;
  switch (edge) {
    case Edge::bottom:
      distance = point.y() - eyesMinY(screen);
      fraction = (point.x() - screen.left()) / screen.width();
      break;
    case Edge::left:
      distance = point.x() - screen.left();
      fraction = (point.y() - eyesMinY(screen)) / screen.height();
      break;
    case Edge::right:
      distance = screen.right() - point.x();
      fraction = (point.y() - eyesMinY(screen)) / screen.height();
      break;
  }
  if (distance > thickness + 10) return std::nullopt;
  return fraction;
}

// Turns a fraction from `along` back into a point, placed halfway through the Dock's thickness:
// 0.25 on that same 48-thick bottom Dock gives (480, 24). With thickness 0 the point sits on the
// screen edge itself.
QPointF DockEyesGeometry::iconCenter(Edge edge, QRectF screen, double thickness, double f) {
  switch (edge) {
    case Edge::bottom: return QPointF(screen.left() + f * screen.width(), eyesMinY(screen) + thickness / 2);
    case Edge::left: return QPointF(screen.left() + thickness / 2, eyesMinY(screen) + f * screen.height());
    case Edge::right: return QPointF(screen.right() - thickness / 2, eyesMinY(screen) + f * screen.height());
  }
  return {};
}

// The divisor is at least 150, so a zero offset gives a zero gaze without a division by zero. An
// offset of (75, 0) gives (0.5, 0) and (300, 0) gives (1, 0).
QPointF DockEyesGeometry::gazeTarget(QPointF offset) { return offset / std::max(eyesLength(offset), 150.0); }

// Phases 0.225 and 0.725 both give x = 0.5 and a half-shut lid; 0.45 gives 1. Phases past 1 clamp
// to 0, but negative ones are not clamped, so callers pass a phase only once the blink has begun.
double DockEyesGeometry::blinkLid(double p) {
  const double x = p < 0.45 ? p / 0.45 : std::clamp(1 - (p - 0.45) / 0.55, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

// The rectangle's lower edge on screen becomes its new y, which keeps the height positive. On a
// primary screen 1080 high, a rectangle at y = 0 with height 1032 moves to y = 48.
QRectF DockEyesGeometry::toYUp(QRectF rect, QRectF primary) {
  const double base = primary.y() + primary.height();
  return QRectF(rect.x(), base - (rect.y() + rect.height()), rect.width(), rect.height());
}

QPointF DockEyesGeometry::toYUp(QPointF point, QRectF primary) {
  return QPointF(point.x(), primary.y() + primary.height() - point.y());
}

// ---- The view ------------------------------------------------------------------------------------------------------

DockEyesView::DockEyesView(QImage icon, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), colors_(sampleColors(icon_)) {
  // The colours are sampled from the member icon_, since the argument has been moved from by then.
  // This relies on icon_ being declared before colors_ in the class, because members are
  // initialised in declaration order.
  platform::assertMainThread();
  setObjectName(QStringLiteral("dock-eyes"));
  // As an overlay on the About icon the view must let clicks and pointer events through to the
  // widgets beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(0, 0, kTileSize, kTileSize);
}

void DockEyesView::setMirrored(bool mirrored) {
  mirrored_ = mirrored;
  update();
}

// The gaze is stored as given; its limit is applied in pupilOffset when painting. update() only
// queues a repaint of the widget, while render() reads the new value directly.
void DockEyesView::setGaze(QPointF gaze) {
  gaze_ = gaze;
  update();
}

void DockEyesView::setShut(double shut) {
  shut_ = shut;
  update();
}

// Shared by paintEvent and render, so the overlay and the icon frames look the same. Radii scale
// with the width alone while centres use width and height, so the size should be square.
void DockEyesView::paint(QPainter& p, QSizeF size) const {
  using G = DockEyesGeometry;
  const double w = size.width();
  const double s = w * 0.0009765625 * G::kUnitPixels;  // points per design unit
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.save();
  // Only the artwork is flipped. The eyes are drawn afterwards in unflipped coordinates from
  // mirrored socket positions, so a positive gaze x still means right on the screen.
  if (mirrored_) {
    p.translate(w, 0);
    p.scale(-1, 1);
  }
  p.drawImage(QRectF(QPointF(0, 0), size), icon_);
  p.restore();

  const double r = G::kSocketRadius * s;
  const double pr = G::kPupilRadius * s;
  // The lid reaches 3 units beyond the socket, so no rim of the socket shows when it is shut.
  const double l = 3 * s + r;
  p.setPen(Qt::NoPen);
  for (const auto& eye : G::eyes(mirrored_)) {
    const QPointF c = G::viewPoint(eye.socket, size);
    p.setBrush(colors_.socket);
    p.drawEllipse(c, r, r);
    const QPointF q = G::viewPoint(eye.socket + G::pupilOffset(gaze_), size);
    p.setBrush(colors_.pupil);
    p.drawEllipse(q, pr, pr);
    // The clip is set inside its own save and restore; otherwise it would also cut off the next
    // eye.
    if (shut_ > 0.001) {
      p.save();
      QPainterPath lidCircle;
      lidCircle.addEllipse(c, l, l);
      p.setClipPath(lidCircle);
      // The lid falls from the top: shut 0.5 fills the upper half of the clip circle, 1 fills all
      // of it.
      p.fillRect(QRectF(c.x() - l, c.y() - l, 2 * l, shut_ * 2 * l), colors_.lid);
      p.restore();
    }
  }
  p.restore();
}

QImage DockEyesView::render(int side) const {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, so it has to be cleared before the icon is drawn with
  // its transparent parts.
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p, QSizeF(side, side));
  return image;
}

void DockEyesView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QSizeF(size()));
}

EyeColors DockEyesView::defaultColors() {
  return EyeColors{QColor(Qt::white), QColor::fromRgbF(0.157f, 0.149f, 0.141f, 1.0f),
                   QColor::fromRgbF(0.957f, 0.557f, 0.0f, 1.0f)};
}

// Reads the unflipped icon, which is right for mirrored views too, since paint flips the artwork
// and not the stored image. A null icon, or a bitmap that could not be allocated, yields the
// defaults.
EyeColors DockEyesView::sampleColors(const QImage& icon) {
  using G = DockEyesGeometry;
  EyeColors colors = defaultColors();
  if (icon.isNull()) return colors;
  QImage bitmap(1024, 1024, QImage::Format_ARGB32);
  if (bitmap.isNull()) return colors;
  bitmap.fill(Qt::transparent);
  {
    // Whatever its own size, the icon is stretched to 1024 x 1024, where one design unit is
    // kUnitPixels pixels.
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 1024, 1024), icon);
  }
  // A pixel outside the bitmap or fully transparent gives no colour: that part keeps its default.
  auto sample = [&bitmap](QPointF design, const QColor& fallback) {
    const int col = static_cast<int>((design.x() - 102.5) * G::kUnitPixels + 512);
    const int row = static_cast<int>((design.y() - 96.5) * G::kUnitPixels + 512);
    if (col < 0 || row < 0 || col >= bitmap.width() || row >= bitmap.height()) return fallback;
    const QColor c = bitmap.pixelColor(col, row);
    return c.alpha() == 0 ? fallback : c;
  };
  const auto eye = G::eyes(false)[0];
  // Left of the socket's centre, inside its radius of 17.602 and clear of the resting pupil, whose
  // left rim is at 4.362 - 9.097 = -4.735. For the first eye this reads pixel (437, 503).
  colors.socket = sample(QPointF(eye.socket.x() - 13.2015, eye.socket.y()), colors.socket);
  // Dividing the resting offset by kGazeScale makes it a gaze, and pupilOffset multiplies it back,
  // so the sample is taken at the centre of the resting pupil.
  colors.pupil = sample(eye.socket + G::pupilOffset(eye.home / G::kGazeScale), colors.pupil);
  // Four units above the socket's upper rim, on the face itself, so that a closed lid blends with
  // its surroundings.
  colors.lid = sample(QPointF(eye.socket.x(), eye.socket.y() - G::kSocketRadius - 4), colors.lid);
  return colors;
}

namespace {

// The app's own artwork: an orange rounded face with white eyes and dark pupils where the geometry puts them.
QImage drawEyesAppArtwork() {
  using G = DockEyesGeometry;
  QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face(100, 100, 824, 824);
  QLinearGradient fill(face.topLeft(), face.bottomLeft());
  fill.setColorAt(0, QColor::fromRgbF(0.957f, 0.557f, 0.0f));
  fill.setColorAt(1, QColor::fromRgbF(0.88f, 0.45f, 0.0f));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(face, 185, 185);
  const QSizeF size(1024, 1024);
  const double unit = G::kUnitPixels;
  for (const auto& eye : G::eyes(false)) {
    p.setBrush(Qt::white);
    // One unit larger than the socket that paint draws on top, so the artwork's own white
    // surrounds it.
    p.drawEllipse(G::viewPoint(eye.socket, size), (G::kSocketRadius + 1) * unit, (G::kSocketRadius + 1) * unit);
    p.setBrush(QColor::fromRgbF(0.157f, 0.149f, 0.141f));
    p.drawEllipse(G::viewPoint(eye.socket + eye.home, size), G::kPupilRadius * unit, G::kPupilRadius * unit);
  }
  // A small smile under the eyes.
  QPen mouth(QColor::fromRgbF(0.157f, 0.149f, 0.141f), 26, Qt::SolidLine, Qt::RoundCap);
  p.setPen(mouth);
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Starting
  // at 200 and sweeping 140 degrees covers the lower part of the ellipse, hence a smile.
  p.drawArc(QRectF(500, 560, 140, 110), 200 * 16, 140 * 16);
  return image;
}

}  // namespace

QImage applicationIconImage() {
  // Read once: the eyes replace the window icon with their own frames later.
  static const QImage icon = [] {
    // The pixmap may come out smaller than asked for; paint and sampleColors both scale it.
    const QIcon windowIcon = QGuiApplication::windowIcon();
    if (!windowIcon.isNull()) {
      const QImage fromWindow = windowIcon.pixmap(1024, 1024).toImage();
      if (!fromWindow.isNull()) return fromWindow;
    }
    return drawEyesAppArtwork();
  }();
  return icon;
}

// ---- Environment ---------------------------------------------------------------------------------------------------

namespace {
// Without a primary screen the rectangle is empty, and toYUp then merely negates y for points.
QRectF eyesPrimaryScreenRect() {
  auto* primary = QGuiApplication::primaryScreen();
  return primary ? QRectF(primary->geometry()) : QRectF();
}
}  // namespace

// Each function asks Qt anew when called, so pointer and screen changes show up without rebuilding
// the environment. showIcon stays empty, which makes displayTile set the window icon and allows
// install to create a tray icon.
DockEyesEnvironment DockEyesEnvironment::system() {
  DockEyesEnvironment env;
  env.mouseLocationYDown = [] { return QPointF(QCursor::pos()); };
  env.mouseLocation = [] { return DockEyesGeometry::toYUp(QPointF(QCursor::pos()), eyesPrimaryScreenRect()); };
  env.screens = [] {
    std::vector<Screen> out;
    const QRectF primary = eyesPrimaryScreenRect();
    for (auto* screen : QGuiApplication::screens()) {
      out.push_back(Screen{DockEyesGeometry::toYUp(QRectF(screen->geometry()), primary),
                           DockEyesGeometry::toYUp(QRectF(screen->availableGeometry()), primary)});
    }
    return out;
  };
  env.uniform = [](double a, double b) {
    static std::mt19937_64 generator{std::random_device{}()};
    // The distribution excludes its upper bound; moving that bound to the next double above b
    // makes b itself possible. The generator is seeded once and kept between calls.
    return std::uniform_real_distribution<double>(a, std::nextafter(b, b + 1))(generator);
  };
  env.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  return env;
}

// ---- Look-around -----------------------------------------------------------------------------------------------------

DockEyes::DockEyes(platform::UserDefaults& defaults, platform::Scheduler& scheduler, DockEyesEnvironment environment,
                   QObject* parent)
    : QObject(parent), defaults_(defaults), scheduler_(scheduler), env_(std::move(environment)) {
  defaults_.registerDefaults({{kEnabledKey, true}});
}

// QSystemTrayIcon does not own its context menu. Deleting the tray icon here, before the members
// are destroyed, means it never points at a menu that is already gone.
DockEyes::~DockEyes() { delete tray_; }

void DockEyes::install() {
  platform::assertMainThread();
  if (installed_) return;
  installed_ = true;
  // The view must exist before refreshDock, which sets its mirroring, and the resting gaze depends
  // on that mirroring. The original icon is also cached here before displayTile replaces the
  // window icon; otherwise eyes would be drawn over eyes.
  view_ = std::make_unique<DockEyesView>(applicationIconImage());
  refreshDock();
  setViewGaze(DockEyesGeometry::restGaze(view_->mirrored()));
  // An environment that supplies showIcon receives the frames itself and gets no tray icon.
  if (!env_.showIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon();
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->setObjectName(QStringLiteral("dock-eyes-menu"));
    // The tray menu opens with the pointer on the icon: learn where the icon is, then show a fresh item.
    connect(trayMenu_.get(), &QMenu::aboutToShow, this, [this] {
      savePositionAlongDock();
      // clear() deletes the actions the menu owns, so the old item goes away and the new one reads
      // the current setting.
      trayMenu_->clear();
      trayMenu_->addAction(lookAroundMenuItem(trayMenu_.get()));
    });
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) savePositionAlongDock();
    });
    tray_->setContextMenu(trayMenu_.get());
    tray_->setToolTip(QGuiApplication::applicationDisplayName());
  }
  // The first frame is set on the tray icon before it is shown, so it appears with a picture.
  displayTile();
  if (tray_) tray_->show();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Panels that move or screens that come and go change the Dock; the observation lasts for the process.
    auto watch = [this](QScreen* screen) {
      connect(screen, &QScreen::availableGeometryChanged, this, [this] { refreshDock(); });
      connect(screen, &QScreen::geometryChanged, this, [this] { refreshDock(); });
    };
    for (auto* screen : QGuiApplication::screens()) watch(screen);
    // `watch` is captured by value because this connection outlives the call to install. Using
    // `this` as context ends the connections together with the object.
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
      watch(screen);
      refreshDock();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { refreshDock(); });
  }
  // Comes last because tick needs both the view and a Dock, and stops the look-around if either is
  // absent.
  if (defaults_.boolForKey(kEnabledKey)) startLookAround();
}

// The first screen with a Dock wins, in the environment's order, even if a later one has a larger
// inset. Afterwards dock_ holds a value in either case.
void DockEyes::refreshDock() {
  platform::assertMainThread();
  const auto screens = env_.screens ? env_.screens() : std::vector<DockEyesEnvironment::Screen>{};
  bool found = false;
  for (const auto& screen : screens) {
    if (auto d = DockEyesGeometry::dock(screen.frame, screen.visible)) {
      dock_ = d;
      dockScreen_ = screen.frame;
      found = true;
      break;
    }
  }
  if (!found) {
    // A hidden Dock: taken to be at the bottom of the first screen, with no thickness.
    dock_ = DockEyesGeometry::Dock{DockEyesGeometry::Edge::bottom, 0};
    dockScreen_ = screens.empty() ? QRectF() : screens.front().frame;
  }
  const bool mirrored = dock_->edge == DockEyesGeometry::Edge::right;
  // The artwork is flipped for a Dock on the right edge, so that the resting eyes look towards the
  // screen's middle. The icon is redrawn only when the side really changes, not on every screen
  // signal.
  if (view_ && view_->mirrored() != mirrored) {
    view_->setMirrored(mirrored);
    setViewGaze(DockEyesGeometry::restGaze(mirrored));
    displayTile();
  }
}

// Positions are kept separately for each edge. Without a usable number the icon is taken to be at
// the middle of the Dock.
double DockEyes::storedAlong(DockEyesGeometry::Edge edge) const {
  const auto value = defaults_.object(std::string(kAlongKeyPrefix) + DockEyesGeometry::name(edge));
  if (!value) return 0.5;
  if (const auto* d = value->get<double>()) return *d;
  // A whole number such as 1 may be stored as an integer and is accepted as well.
  if (const auto* i = value->get<std::int64_t>()) return static_cast<double>(*i);
  return 0.5;  // a value of another type counts as missing
}

void DockEyes::savePositionAlongDock() {
  platform::assertMainThread();
  // The edge, screen and thickness must be current, as they decide both the fraction and the key
  // it is stored under.
  refreshDock();
  if (!dock_ || !env_.mouseLocation) return;
  const auto f = DockEyesGeometry::along(dock_->edge, env_.mouseLocation(), dockScreen_, dock_->thickness);
  // A pointer too far from the Dock leaves the earlier stored position untouched.
  if (!f) return;
  defaults_.set(std::string(kAlongKeyPrefix) + DockEyesGeometry::name(dock_->edge), *f);
}

QAction* DockEyes::lookAroundMenuItem(QObject* parent) {
  auto* item = new QAction(QStringLiteral("Look Around at Launch"), parent);
  item->setObjectName(QStringLiteral("dock-eyes-look-around"));
  item->setCheckable(true);
  item->setChecked(defaults_.boolForKey(kEnabledKey));
  // triggered fires on activation and not on setChecked, so setting the initial check mark cannot
  // flip the setting.
  connect(item, &QAction::triggered, this, [this] { toggle(); });
  return item;
}

void DockEyes::toggle() {
  platform::assertMainThread();
  defaults_.set(kEnabledKey, !defaults_.boolForKey(kEnabledKey));
  if (defaults_.boolForKey(kEnabledKey)) {
    startLookAround();
  } else {
    stopLookAround();
  }
}

// Keeps the look-around's own gaze and the view's equal. tick instead advances gaze_ first and
// passes it to the view only when a frame is worth drawing.
void DockEyes::setViewGaze(QPointF gaze) {
  gaze_ = gaze;
  if (view_) view_->setGaze(gaze);
}

// Renders at once rather than waiting for a repaint. The counter goes up for frames handed to
// showIcon too.
void DockEyes::displayTile() {
  if (!view_) return;
  ++tileDisplays_;
  const QImage frame = view_->render(DockEyesView::kTileSize);
  if (env_.showIcon) {
    env_.showIcon(frame);
    return;
  }
  const QIcon icon(QPixmap::fromImage(frame));
  QGuiApplication::setWindowIcon(icon);
  if (tray_) tray_->setIcon(icon);
}

void DockEyes::startLookAround() {
  platform::assertMainThread();
  t_ = 0;
  // Measured in t_, the look-around's own time, so the blink falls 2.5 to 4.5 seconds after the
  // start, or at 3.5 without a random source.
  nextBlink_ = env_.uniform ? env_.uniform(2.5, 4.5) : 3.5;
  blinkT_ = -1;
  // Taken afresh so that the first step does not include the time since an earlier look-around.
  last_ = eyesUptimeSeconds(scheduler_);
  // A look-around already running goes on with its timer and simply starts again from t = 0.
  if (!running_) {
    running_ = true;
    scheduleTick();
  }
}

void DockEyes::scheduleTick() {
  timer_ = scheduler_.schedule(platform::seconds(kTickInterval), platform::mainExecutor(), [this] {
    tick();
    // Each callback arms the next one. running_ is read after tick because tick may have stopped
    // the look-around, and rearming would then bring it back.
    if (running_) scheduleTick();
  });
}

// Leaves the icon at rest with open lids and draws that once more, since the last frame may show a
// sideways gaze or a half-closed lid.
void DockEyes::stopLookAround() {
  platform::assertMainThread();
  running_ = false;
  timer_.reset();
  if (view_) {
    setViewGaze(DockEyesGeometry::restGaze(view_->mirrored()));
    view_->setShut(0);
    displayTile();
  }
}

// Follows the pointer until t_ reaches 8, then eases back to rest and ends at 9 at the latest,
// with one blink on the way.
void DockEyes::tick() {
  if (!view_ || !dock_) {
    stopLookAround();
    return;
  }
  const double now = eyesUptimeSeconds(scheduler_);
  // A late tick counts as 0.05 seconds at most, so the eyes do not jump after a stall. t_ then
  // runs behind real time: a stall of two seconds adds only 0.05.
  const double dt = std::min(now - last_, 0.05);
  last_ = now;
  t_ += dt;

  const QPointF rest = DockEyesGeometry::restGaze(view_->mirrored());
  QPointF target = rest;
  if (t_ < 8) {
    // The stored position is read on each tick, so one saved from the tray during the look-around
    // takes effect straight away. Without a pointer source the offset is zero and the eyes look
    // straight ahead.
    const QPointF c = DockEyesGeometry::iconCenter(dock_->edge, dockScreen_, dock_->thickness, storedAlong(dock_->edge));
    const QPointF m = env_.mouseLocation ? env_.mouseLocation() : c;
    // y turned to the view's downward direction
    target = DockEyesGeometry::gazeTarget(QPointF(m.x() - c.x(), -(m.y() - c.y())));
  }
  const double tau = t_ < 8 ? 0.07 : 0.25;
  // Exponential easing makes the speed independent of the tick length. At 1/30 second the gaze
  // covers about 38% of the remaining way while following and about 12% while returning.
  const double a = 1 - std::exp(-dt / tau);
  const QPointF change = a * (target - gaze_);
  const double movement = eyesLength(change);
  gaze_ += change;

  double lid = 0;
  bool blinking = false;
  // A blinkT_ of -1 means no blink is under way. The tick that starts a blink also adds its dt, so
  // at 30 ticks a second the phase runs 0.22, 0.44, 0.67, 0.89 and ends on the fifth tick.
  if (blinkT_ < 0 && t_ > nextBlink_) {
    blinkT_ = 0;
    blinking = true;
  } else if (blinkT_ >= 0) {
    blinking = true;
  }
  if (blinking) {
    blinkT_ += dt;
    const double p = blinkT_ / 0.15;
    if (p >= 1) {
      blinkT_ = -1;
      // No t_ exceeds infinity, so there is no second blink until startLookAround picks a new
      // time. This last tick still draws a frame, which shows the lid open again.
      nextBlink_ = std::numeric_limits<double>::infinity();
      lid = 0;
    } else {
      lid = DockEyesGeometry::blinkLid(p);
    }
    if (t_ >= 9) {
      stopLookAround();
      return;
    }
  } else {
    // From 8 seconds on, the run ends as soon as the gaze is within 0.01 of rest; stopLookAround
    // then sets the exact resting gaze.
    if (t_ >= 9 || (t_ >= 8 && eyesLength(gaze_ - rest) < 0.01)) {
      stopLookAround();
      return;
    }
    // Such a small step is not worth a new icon. It stays in gaze_, so the next frame drawn
    // includes it.
    if (movement <= 0.004) return;
  }
  view_->setGaze(gaze_);
  view_->setShut(lid);
  displayTile();
}

// ---- Eyes on the About dialog ----------------------------------------------------------------------------------------

namespace {

// `last` and `nextBlink` are readings of the panel clock in seconds, unlike DockEyes::nextBlink_,
// which counts from the start of a look-around.
struct AboutEyesRun {
  QPointF gaze;
  double last = 0;
  double nextBlink = 0;
};

// Watches the dialog (shown, hidden, minimised, exposed, closed) and the application's activity.
class AboutEyesWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// One record, so eyes sit on one panel at a time. The widgets belong to Qt parents that can delete
// them at any moment; the QPointers turn null then, and the functions below check for that.
struct AboutEyesState {
  QPointer<DockEyesView> eyes;
  QPointer<QWidget> panel;
  QPointer<QWindow> panelWindow;
  std::unique_ptr<AboutEyesWatcher> watcher;
  std::vector<QMetaObject::Connection> connections;
  int observations = 0;
  platform::ScopedTimer timer;
  bool moving = false;
  AboutEyesRun run;
  std::optional<DockEyesEnvironment> environment;
  platform::Scheduler* clock = nullptr;  // the clock of the panel the eyes are on
};

AboutEyesState& aboutEyesState() {
  static AboutEyesState state;
  return state;
}

const DockEyesEnvironment& aboutEyesEnvironment() {
  static const DockEyesEnvironment system = DockEyesEnvironment::system();
  auto& s = aboutEyesState();
  return s.environment ? *s.environment : system;
}

bool aboutEyesAppActive() {
  const auto& env = aboutEyesEnvironment();
  // An environment without this function counts as active.
  return env.applicationActive ? env.applicationActive() : true;
}

bool AboutEyesWatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      DockEyes::detachPanelEyes();
      break;
    case QEvent::Resize:
      // The overlay keeps the icon's size.
      if (auto* eyes = aboutEyesState().eyes.data(); eyes && watched == eyes->parentWidget()) {
        eyes->setGeometry(eyes->parentWidget()->rect());
      }
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose: {
      // Re-check after the event has been handled, when the window's state reflects it.
      QPointer<QObject> alive(watched);
      platform::postToMain([alive] {
        if (alive) DockEyes::updatePanelEyes(aboutEyesAppActive());
      });
      break;
    }
    default:
      break;
  }
  // Returning false passes the event on to its receiver.
  return false;
}

// The panel timer: 60 steps a second while the eyes move.
void scheduleAboutEyesTick() {
  auto& s = aboutEyesState();
  s.timer = s.clock->schedule(platform::seconds(1.0 / 60), platform::mainExecutor(), [] { DockEyes::panelTick(); });
}

// Lists a label before its descendants; this order decides ties in findIconView.
void collectAboutIconViews(QWidget* view, std::vector<QLabel*>& out) {
  if (auto* label = qobject_cast<QLabel*>(view); label && !label->pixmap().isNull()) out.push_back(label);
  for (auto* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) collectAboutIconViews(child, out);
}

}  // namespace

void DockEyes::setPanelEnvironment(std::optional<DockEyesEnvironment> environment) {
  aboutEyesState().environment = std::move(environment);
}

DockEyesView* DockEyes::panelEyes() { return aboutEyesState().eyes.data(); }
bool DockEyes::panelMoving() { return aboutEyesState().moving; }
int DockEyes::panelObservationCount() { return aboutEyesState().observations; }

QLabel* DockEyes::findIconView(QWidget* view) {
  if (!view) return nullptr;
  std::vector<QLabel*> labels;
  collectAboutIconViews(view, labels);
  QLabel* best = nullptr;
  for (auto* label : labels) {
    if (label->width() < 32) continue;
    if (!best || label->width() > best->width()) best = label;
  }
  return best;
}

void DockEyes::attachToVisiblePanel(platform::Scheduler& clock) {
  platform::assertMainThread();
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible() || !qobject_cast<QDialog*>(widget)) continue;
    if (auto* icon = findIconView(widget)) {
      attachPanelEyes(icon, widget, clock);
      return;
    }
  }
}

void DockEyes::attachPanelEyes(QLabel* iconView, QWidget* panel, platform::Scheduler& clock) {
  platform::assertMainThread();
  auto& s = aboutEyesState();
  // Attaching again to the same label keeps the overlay and its gaze and only rechecks whether it
  // should move.
  if (s.eyes && s.eyes->parentWidget() == iconView) {
    updatePanelEyes(aboutEyesAppActive());
    return;
  }
  detachPanelEyes();
  // The label is the overlay's parent, so destroying the label destroys the overlay as well and
  // s.eyes becomes null.
  auto* eyes = new DockEyesView(applicationIconImage(), iconView);
  eyes->setObjectName(QStringLiteral("about-eyes"));
  eyes->setGeometry(iconView->rect());
  eyes->setGaze(QPointF(DockEyesGeometry::kRestGaze, 0));
  eyes->show();
  eyes->raise();
  s.eyes = eyes;
  s.panel = panel;
  // Only the address is kept, so the scheduler must outlive the attached eyes.
  s.clock = &clock;
  s.watcher = std::make_unique<AboutEyesWatcher>();
  panel->installEventFilter(s.watcher.get());
  iconView->installEventFilter(s.watcher.get());
  s.observations = 2;
  // Expose events go to the QWindow, not to the widget, so it needs a filter of its own. The
  // handle is null if no native window has been created yet.
  if (QWindow* window = panel->windowHandle()) {
    window->installEventFilter(s.watcher.get());
    s.panelWindow = window;
    ++s.observations;
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    s.connections.push_back(QObject::connect(app, &QGuiApplication::applicationStateChanged, s.watcher.get(),
                                             [](Qt::ApplicationState state) {
                                               DockEyes::updatePanelEyes(state == Qt::ApplicationActive);
                                             }));
    ++s.observations;
  }
  s.connections.push_back(QObject::connect(iconView, &QObject::destroyed, s.watcher.get(), [] {
    // The label is still being destroyed at this moment, so detaching is left to a later turn of
    // the main queue.
    platform::postToMain([] { DockEyes::detachPanelEyes(); });
  }));
  ++s.observations;
  updatePanelEyes(aboutEyesAppActive());
}

void DockEyes::updatePanelEyes(bool appActive) {
  auto& s = aboutEyesState();
  if (!s.panel || !s.eyes) {
    detachPanelEyes();
    return;
  }
  // A panel without a native window counts as covered. Minimising is tested separately because
  // isVisible() stays true for a minimised window.
  const QWindow* window = s.panel->windowHandle();
  const bool uncovered = window != nullptr && window->isExposed();
  const bool minimized = (s.panel->windowState() & Qt::WindowMinimized) != 0;
  if (appActive && s.panel->isVisible() && !minimized && uncovered) {
    startPanelTimer();
  } else {
    stopPanelTimer();
  }
}

void DockEyes::startPanelTimer() {
  auto& s = aboutEyesState();
  // Repeated updates while the eyes move must neither arm a second timer nor reset the blink.
  if (s.moving || !s.eyes || !s.clock) return;
  const double now = eyesUptimeSeconds(*s.clock);
  // Continues from the gaze now shown, so a resumed overlay does not jump. The first blink is due
  // one second later.
  s.run = AboutEyesRun{s.eyes->gaze(), now, now + 1};
  s.moving = true;
  scheduleAboutEyesTick();
}

void DockEyes::stopPanelTimer() {
  auto& s = aboutEyesState();
  s.moving = false;
  s.timer.reset();
  // The timer may stop in the middle of a blink, and without this the lid would stay partly shut.
  // The gaze is left as it is.
  if (s.eyes) s.eyes->setShut(0);
}

// Also works when nothing is attached, or when some of the widgets are already gone. The timer
// stops first, so that no tick comes while the rest is taken down.
void DockEyes::detachPanelEyes() {
  auto& s = aboutEyesState();
  stopPanelTimer();
  for (auto& c : s.connections) QObject::disconnect(c);
  s.connections.clear();
  // The watcher may be filtering the event that brought us here: remove its filters now, delete it later.
  if (s.watcher) {
    if (s.panel) s.panel->removeEventFilter(s.watcher.get());
    // The label is reached through the overlay's parent, so this has to come before the overlay is
    // deleted.
    if (s.eyes && s.eyes->parentWidget()) s.eyes->parentWidget()->removeEventFilter(s.watcher.get());
    if (s.panelWindow) s.panelWindow->removeEventFilter(s.watcher.get());
    s.watcher.release()->deleteLater();
  }
  s.observations = 0;
  if (s.eyes) {
    s.eyes->hide();
    s.eyes->setParent(nullptr);
    delete s.eyes.data();
  }
  s.eyes = nullptr;
  s.panel = nullptr;
  s.panelWindow = nullptr;
}

void DockEyes::panelTick() {
  auto& s = aboutEyesState();
  if (!s.eyes || !s.eyes->window() || !s.eyes->window()->isVisible()) {
    detachPanelEyes();
    return;
  }
  const double now = eyesUptimeSeconds(*s.clock);
  const double dt = now - s.run.last;
  s.run.last = now;
  const auto& env = aboutEyesEnvironment();
  const QPointF c = s.eyes->mapToGlobal(QRectF(s.eyes->rect()).center());
  const QPointF m = env.mouseLocationYDown ? env.mouseLocationYDown() : c;
  // Qt's screen coordinates already grow downwards, as the view's do.
  const QPointF target = DockEyesGeometry::gazeTarget(m - c);
  // The constant is 1 - exp(-0.05 / 0.07), so longer gaps move the gaze as far as a gap of 0.05
  // seconds would.
  const double a = dt < 0.05 ? 1 - std::exp(-dt / 0.07) : 0.5104583404430469;
  s.run.gaze += a * (target - s.run.gaze);
  // Compared with the gaze last shown, not with the previous step: tiny steps add up in s.run.gaze
  // until the difference is worth a repaint.
  if (eyesLength(s.run.gaze - s.eyes->gaze()) > 0.002) s.eyes->setGaze(s.run.gaze);

  // Negative until the blink is due. With nextBlink at 100 and now at 100.075 the phase is 0.5 and
  // the lid about 0.98 shut.
  const double p = (now - s.run.nextBlink) / 0.15;
  if (p >= 1) {
    // The wait is 2.5 to 6.5 seconds, or 4.5 without a random source. A tick that comes after the
    // whole blink has passed skips it and lands here directly.
    s.run.nextBlink = now + 2.5 + (env.uniform ? env.uniform(0, 4) : 2);
    s.eyes->setShut(0);
  } else if (p >= 0) {
    s.eyes->setShut(DockEyesGeometry::blinkLid(p));
  }
  if (s.moving) scheduleAboutEyesTick();
}

}  // namespace orvek

#include "moc_DockEyes.cpp"
