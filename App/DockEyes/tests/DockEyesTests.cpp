#include "App/DockEyes/DockEyes.h"

#include "BarsTestSupport.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace orvek {
namespace {

using G = DockEyesGeometry;
using Edge = DockEyesGeometry::Edge;

// ---- Geometry --------------------------------------------------------------------------------------------------------

struct DockEdgeCase {
  const char* name;
  QRectF visible;  // of a 1440 × 900 screen at the origin, y up
  std::optional<G::Dock> expected;
};

TEST(DockEyesGeometryTest, FindsTheDockEdgeFromTheVisibleFrame) {
  const QRectF frame(0, 0, 1440, 900);
  const DockEdgeCase cases[] = {
      {"no inset", frame, std::nullopt},
      {"bottom", QRectF(0, 70, 1440, 830), G::Dock{Edge::bottom, 70}},
      {"left", QRectF(60, 0, 1380, 900), G::Dock{Edge::left, 60}},
      {"right", QRectF(0, 0, 1380, 900), G::Dock{Edge::right, 60}},
      {"bottom and left equal", QRectF(50, 50, 1390, 850), G::Dock{Edge::bottom, 50}},
      {"left and right equal, bottom smaller", QRectF(40, 10, 1360, 890), G::Dock{Edge::left, 40}},
      {"right beats the rest", QRectF(20, 20, 1340, 880), G::Dock{Edge::right, 80}},
      {"menu bar only (top inset)", QRectF(0, 0, 1440, 875), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(G::dock(frame, c.visible), c.expected) << c.name;
}

TEST(DockEyesGeometryTest, PositionAlongTheDockAndTheIconCentre) {
  const QRectF screen(0, 0, 1440, 900);
  struct AlongCase {
    Edge edge;
    QPointF point;
    std::optional<double> expected;
  };
  const AlongCase cases[] = {
      {Edge::bottom, {432, 80}, 0.3},           // 10 points beyond the Dock's inner edge still counts
      {Edge::bottom, {432, 80.01}, std::nullopt},
      {Edge::bottom, {-144, 0}, -0.1},          // not clamped
      {Edge::left, {20, 450}, 0.5},
      {Edge::left, {80.5, 450}, std::nullopt},
      {Edge::right, {1400, 225}, 0.25},
      {Edge::right, {1359, 225}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = G::along(c.edge, c.point, screen, 70);
    ASSERT_EQ(f.has_value(), c.expected.has_value()) << G::name(c.edge) << " " << c.point.x() << "," << c.point.y();
    if (f) {
      EXPECT_DOUBLE_EQ(*f, *c.expected);
    }
  }
  EXPECT_EQ(G::iconCenter(Edge::bottom, screen, 70, 0.5), QPointF(720, 35));
  EXPECT_EQ(G::iconCenter(Edge::left, screen, 60, 0.25), QPointF(30, 225));
  EXPECT_EQ(G::iconCenter(Edge::right, screen, 60, 0.5), QPointF(1410, 450));
  EXPECT_EQ(G::iconCenter(Edge::bottom, QRectF(100, 200, 1000, 800), 0, 0.1), QPointF(200, 200));
}

TEST(DockEyesGeometryTest, EyesAndPupilTravel) {
  // Wherever the eyes look, each pupil stays whole inside its socket, at least a unit from its rim.
  for (const QPointF gaze : {QPointF(0, 0), QPointF(2, 0), QPointF(-3, 3), QPointF(0, -10), QPointF(0.3, 0.4)}) {
    const QPointF o = G::pupilOffset(gaze);
    EXPECT_LE(std::hypot(o.x(), o.y()) + G::kPupilRadius, G::kSocketRadius - 1 + 1e-9) << gaze.x() << "," << gaze.y();
  }
  // The rest gaze is where a pupil sits at home.
  EXPECT_EQ(G::pupilOffset(G::restGaze(false)), G::eyes(false)[0].home);
  const auto plain = G::eyes(false);
  const auto mirrored = G::eyes(true);
  EXPECT_EQ(plain[0].socket, QPointF(90.014, 93.425));
  EXPECT_EQ(plain[1].socket, QPointF(154.19, 93.418));
  EXPECT_EQ(mirrored[0].socket, QPointF(114.986, 93.425));
  EXPECT_EQ(mirrored[1].socket, QPointF(50.81, 93.418));
  EXPECT_EQ(mirrored[0].home, QPointF(-4.362, 0));
  // A gaze of (2, 0) stops at the maximum travel; the rest gaze gives the home offset.
  EXPECT_NEAR(G::pupilOffset({2, 0}).x(), 7.505, 1e-9);
  EXPECT_NEAR(G::pupilOffset({G::kRestGaze, 0}).x(), 4.362, 1e-9);
  EXPECT_NEAR(G::pupilOffset({0.3, 0.4}).y(), 0.4 * 7.305, 1e-9);
  // The icon's centre maps to the view's centre.
  EXPECT_EQ(G::viewPoint({102.5, 96.5}, {128, 128}), QPointF(64, 64));
  // Gaze target: linear up to 150 points, then a unit vector.
  EXPECT_EQ(G::gazeTarget({75, 0}), QPointF(0.5, 0));
  EXPECT_EQ(G::gazeTarget({0, -300}), QPointF(0, -1));
  // Blink: closed at 0.45, open again at 1.
  EXPECT_DOUBLE_EQ(G::blinkLid(0), 0);
  EXPECT_DOUBLE_EQ(G::blinkLid(0.45), 1);
  EXPECT_DOUBLE_EQ(G::blinkLid(1), 0);
  EXPECT_NEAR(G::blinkLid(0.225), 0.5, 1e-12);
  // Qt's y-down screen rectangles turn into y-up ones measured from the primary screen's bottom.
  EXPECT_EQ(G::toYUp(QRectF(0, 830, 1440, 70), QRectF(0, 0, 1440, 900)), QRectF(0, 0, 1440, 70));
  EXPECT_EQ(G::toYUp(QPointF(10, 0), QRectF(0, 0, 1440, 900)), QPointF(10, 900));
}

// ---- The view --------------------------------------------------------------------------------------------------------

QColor eyesPixelAt(const QImage& image, QPointF design, QPointF offset = {}) {
  const QPointF p = G::viewPoint(design + offset, QSizeF(image.size()));
  return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
}

bool eyesColorNear(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(DockEyesViewTest, DrawsSocketsPupilsAndLids) {
  DockEyesView view(applicationIconImage());
  const EyeColors colors = view.colors();
  EXPECT_TRUE(eyesColorNear(colors.socket, Qt::white)) << colors.socket.name().toStdString();
  EXPECT_TRUE(eyesColorNear(colors.pupil, QColor::fromRgbF(0.157f, 0.149f, 0.141f)));
  EXPECT_TRUE(eyesColorNear(colors.lid, QColor::fromRgbF(0.957f, 0.557f, 0.0f), 30)) << colors.lid.name().toStdString();

  const auto eye = G::eyes(false)[0];
  view.setGaze({G::kRestGaze, 0});
  QImage rest = view.render(512);
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(rest, eye.socket, {4.362, 0}), colors.pupil));
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(rest, eye.socket, {-14, 0}), colors.socket));

  // Looking far to the right: the pupil stops 7.505 units from the centre, inside the socket.
  view.setGaze({2, 0});
  QImage right = view.render(512);
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(right, eye.socket, {7.505 + 8.5, 0}), colors.pupil));
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(right, eye.socket, {-8, 0}), colors.socket));

  // A lid at 0.001 is not drawn; just above it a band shows at the top of the lid circle; shut covers the eye.
  view.setShut(0.001);
  EXPECT_EQ(view.render(512), right);
  view.setShut(0.1);
  QImage band = view.render(512);
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(band, eye.socket, {0, -19.5}), colors.lid));
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(band, eye.socket, {-14, 0}), colors.socket));
  view.setShut(1);
  QImage shut = view.render(512);
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(shut, eye.socket, {-14, 0}), colors.lid));
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(shut, eye.socket, {7.505 + 8.5, 0}), colors.lid));

  // Mirrored: sockets at the mirrored places, pupils resting to the left.
  view.setShut(0);
  view.setMirrored(true);
  view.setGaze({-G::kRestGaze, 0});
  QImage mirrored = view.render(512);
  const auto mirroredEye = G::eyes(true)[0];
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(mirrored, mirroredEye.socket, {-4.362, 0}), colors.pupil));
  EXPECT_TRUE(eyesColorNear(eyesPixelAt(mirrored, mirroredEye.socket, {14, 0}), colors.socket));

  // One picture of the states for a reviewer.
  QImage sheet(4 * 256, 256, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xec, 0xec, 0xec));
  {
    QPainter p(&sheet);
    const QImage frames[] = {rest, right, band, mirrored};
    for (int i = 0; i < 4; ++i) p.drawImage(QRect(i * 256, 0, 256, 256), frames[i]);
  }
  EXPECT_FALSE(barstest::saveImage(sheet, "dock-eyes-states").isEmpty());
}

TEST(DockEyesViewTest, SamplesColoursFromTheIconWithDefaultsWhereItGivesNone) {
  EXPECT_EQ(DockEyesView::sampleColors(QImage()), DockEyesView::defaultColors());
  QImage blue(64, 64, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  const EyeColors allBlue = DockEyesView::sampleColors(blue);
  EXPECT_EQ(allBlue.socket, QColor(Qt::blue));
  EXPECT_EQ(allBlue.pupil, QColor(Qt::blue));
  EXPECT_EQ(allBlue.lid, QColor(Qt::blue));
  // Only the part above the socket has colour: the lid takes it, the others keep their defaults.
  QImage partly(1024, 1024, QImage::Format_ARGB32);
  partly.fill(Qt::transparent);
  {
    QPainter p(&partly);
    p.fillRect(QRect(450, 425, 50, 30), Qt::green);  // covers the lid's sample pixel (475, 440) only
  }
  const EyeColors sampled = DockEyesView::sampleColors(partly);
  EXPECT_EQ(sampled.lid, QColor(Qt::green));
  EXPECT_EQ(sampled.socket, DockEyesView::defaultColors().socket);
  EXPECT_EQ(sampled.pupil, DockEyesView::defaultColors().pupil);
}

// ---- Look-around on the virtual clock ----------------------------------------------------------------------------------

class DockEyesLookAroundTest : public ::testing::Test {
 protected:
  DockEyesLookAroundTest() {
    static std::atomic<int> counter{0};
    suite_ = "dock-eyes-tests-" + std::to_string(++counter);
  }

  platform::UserDefaults& defaults() { return platform::UserDefaults::suite(suite_); }

  DockEyesEnvironment environment() {
    DockEyesEnvironment env;
    env.mouseLocation = [this] { return mouse; };
    env.screens = [this] { return screens; };
    env.uniform = [this](double a, double b) {
      uniformCalls.push_back({a, b});
      return blinkAt;
    };
    env.showIcon = [this](const QImage& frame) { lastFrame = frame; };
    return env;
  }

  // Runs the look-around until it stops (or `limit` seconds pass); records the lids seen.
  void runFor(double limit) {
    const auto end = clock.now() + platform::seconds(limit);
    for (auto next = clock.nextDeadline(); next && *next <= end; next = clock.nextDeadline()) {
      clock.advanceToNextTimer();
      if (eyes && eyes->view()) maxShut = std::max(maxShut, eyes->view()->shut());
    }
  }

  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  testsupport::TempDir dir;
  platform::ScopedPathsRoot root{dir.path()};
  std::string suite_;
  QPointF mouse{1000, 500};
  std::vector<DockEyesEnvironment::Screen> screens{{QRectF(0, 0, 1440, 900), QRectF(0, 70, 1440, 830)}};
  double blinkAt = 3.0;
  std::vector<std::pair<double, double>> uniformCalls;
  QImage lastFrame;
  double maxShut = 0;
  std::unique_ptr<DockEyes> eyes;
};

TEST_F(DockEyesLookAroundTest, LooksAtThePointerBlinksOnceAndReturnsToRest) {
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  eyes->install();
  ASSERT_NE(eyes->view(), nullptr);
  EXPECT_EQ(eyes->dock(), (G::Dock{Edge::bottom, 70}));
  EXPECT_FALSE(eyes->view()->mirrored());
  EXPECT_TRUE(eyes->isLookingAround());
  ASSERT_EQ(uniformCalls.size(), 1u);
  EXPECT_EQ(uniformCalls[0], std::make_pair(2.5, 4.5));
  EXPECT_FALSE(lastFrame.isNull());
  EXPECT_EQ(lastFrame.size(), QSize(DockEyesView::kTileSize, DockEyesView::kTileSize));

  // The tile is at 0.5 of a bottom Dock: (720, 35). The pointer is 280 right and 465 up: a unit gaze up-right.
  runFor(2.0);
  const QPointF g = eyes->gaze();
  const double len = std::hypot(g.x(), g.y());
  EXPECT_NEAR(len, 1.0, 0.01);
  EXPECT_GT(g.x(), 0);
  EXPECT_LT(g.y(), 0);  // up on screen is negative in the view
  EXPECT_EQ(maxShut, 0);

  // The blink starts after 3 s and lasts 0.15 s.
  runFor(1.2);
  EXPECT_GT(maxShut, 0.9);
  EXPECT_EQ(eyes->blinkT(), -1);
  EXPECT_TRUE(std::isinf(eyes->nextBlink()));

  // After 8 s the eyes glide back to rest and the timer stops (by 9 s at the latest).
  runFor(10);
  EXPECT_FALSE(eyes->isLookingAround());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_LT(eyes->t(), 9.0 + DockEyes::kTickInterval);  // the first tick at or after 9 s at the latest
  EXPECT_EQ(eyes->gaze(), QPointF(G::kRestGaze, 0));
  EXPECT_EQ(eyes->view()->shut(), 0);
}

TEST_F(DockEyesLookAroundTest, DisabledShowsStillEyesAndTheMenuItemToggles) {
  defaults().set(DockEyes::kEnabledKey, false);
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  eyes->install();
  EXPECT_FALSE(eyes->isLookingAround());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
  EXPECT_EQ(eyes->view()->gaze(), QPointF(G::kRestGaze, 0));
  EXPECT_EQ(eyes->tileDisplays(), 1);

  QObject owner;
  QAction* item = eyes->lookAroundMenuItem(&owner);
  EXPECT_EQ(item->text(), "Look Around at Launch");
  EXPECT_FALSE(item->isChecked());
  item->trigger();
  EXPECT_TRUE(defaults().boolForKey(DockEyes::kEnabledKey));
  EXPECT_TRUE(eyes->isLookingAround());
  EXPECT_EQ(uniformCalls.size(), 1u);  // a new blink time
  EXPECT_TRUE(eyes->lookAroundMenuItem(&owner)->isChecked());
  runFor(1.0);
  EXPECT_NE(eyes->view()->gaze(), QPointF(G::kRestGaze, 0));

  eyes->toggle();
  EXPECT_FALSE(defaults().boolForKey(DockEyes::kEnabledKey));
  EXPECT_FALSE(eyes->isLookingAround());
  EXPECT_EQ(eyes->view()->gaze(), QPointF(G::kRestGaze, 0));
  EXPECT_EQ(eyes->view()->shut(), 0);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(DockEyesLookAroundTest, ARightDockMirrorsAndAMovedDockFlipsTheIcon) {
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  defaults().set(DockEyes::kEnabledKey, false);
  eyes->install();
  EXPECT_FALSE(eyes->view()->mirrored());
  screens = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1380, 900)}};
  const int displays = eyes->tileDisplays();
  eyes->refreshDock();
  EXPECT_EQ(eyes->dock(), (G::Dock{Edge::right, 60}));
  EXPECT_TRUE(eyes->view()->mirrored());
  EXPECT_EQ(eyes->view()->gaze(), QPointF(-G::kRestGaze, 0));
  EXPECT_EQ(eyes->tileDisplays(), displays + 1);
  // Nothing changes on a second look.
  eyes->refreshDock();
  EXPECT_EQ(eyes->tileDisplays(), displays + 1);
}

TEST_F(DockEyesLookAroundTest, StoresThePointerPositionAlongTheDock) {
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  defaults().set(DockEyes::kEnabledKey, false);
  eyes->install();
  mouse = QPointF(432, 40);
  eyes->savePositionAlongDock();
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("dockEyes.along.bottom"), 0.3);
  // Not over the Dock: unchanged.
  mouse = QPointF(1000, 400);
  eyes->savePositionAlongDock();
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("dockEyes.along.bottom"), 0.3);

  // A hidden Dock is a bottom Dock of no thickness on the first screen: only the last 10 points count.
  screens = {{QRectF(0, 0, 1000, 800), QRectF(0, 0, 1000, 800)}, {QRectF(1000, 0, 500, 500), QRectF(1000, 0, 500, 500)}};
  mouse = QPointF(250, 11);
  eyes->savePositionAlongDock();
  EXPECT_EQ(eyes->dock(), (G::Dock{Edge::bottom, 0}));
  EXPECT_EQ(eyes->dockScreen(), QRectF(0, 0, 1000, 800));
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("dockEyes.along.bottom"), 0.3);
  mouse = QPointF(250, 10);
  eyes->savePositionAlongDock();
  EXPECT_DOUBLE_EQ(defaults().doubleForKey("dockEyes.along.bottom"), 0.25);

  // No screen at all: the zero rectangle, and the eyes still draw.
  screens.clear();
  eyes->refreshDock();
  EXPECT_EQ(eyes->dockScreen(), QRectF());
  EXPECT_FALSE(eyes->view()->render(64).isNull());
}

TEST_F(DockEyesLookAroundTest, LooksTowardsTheLearntTilePositionAndIgnoresAStoredValueOfTheWrongType) {
  screens = {{QRectF(0, 0, 1000, 800), QRectF(0, 100, 1000, 700)}};
  mouse = QPointF(100, 50);  // level with the tile row, at x 100
  defaults().set("dockEyes.along.bottom", 0.1);
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  eyes->install();
  runFor(1.0);
  // The tile at 0.1 is at (100, 50): the pointer sits on it, so the eyes look straight ahead.
  EXPECT_NEAR(eyes->gaze().x(), 0, 1e-3);
  EXPECT_NEAR(eyes->gaze().y(), 0, 1e-3);

  defaults().set("dockEyes.along.bottom", "0.1");  // wrong type: taken as 0.5, the tile at x 500
  eyes->startLookAround();
  runFor(1.0);
  EXPECT_NEAR(eyes->gaze().x(), -1, 0.01);
}

TEST_F(DockEyesLookAroundTest, ABlinkStillRunningAtNineSecondsIsCutShortWithOpenLids) {
  mouse = QPointF(-5000, 35);  // far left: the gaze needs more than a second to settle back
  blinkAt = 8.95;
  eyes = std::make_unique<DockEyes>(defaults(), clock, environment());
  eyes->install();
  runFor(8.97);
  EXPECT_GE(eyes->blinkT(), 0);
  EXPECT_GT(eyes->view()->shut(), 0);
  runFor(1.0);
  EXPECT_FALSE(eyes->isLookingAround());
  EXPECT_EQ(eyes->view()->shut(), 0);
  EXPECT_GE(eyes->t(), 9.0);
}

}  // namespace
}  // namespace orvek
