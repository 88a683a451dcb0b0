#pragma once

// The app icon's eyes: a pair of eyes on the application icon that look at the mouse pointer and blink.
//
// - `DockEyesGeometry`: pure geometry. Where the eyes sit on the icon artwork, on which edge of which screen the
//   desktop's panel (the "Dock") is, and where along it the app's icon is taken to be. Screen rectangles and points
//   here use y growing upwards from the bottom of the primary screen (`toYUp` converts Qt's screen coordinates), so
//   "bottom" is the lowest edge.
// - `DockEyesView`: draws the icon with the eyes (socket, pupil offset by the gaze, lid closing from the top), as a
//   widget or into an image.
// - `DockEyes`: the look-around after launch. Each frame is rendered into an image that
//   becomes the windows' icon and the tray icon, whose menu offers "Look Around at Launch" ("dockEyes.enabled").
// - `DockEyes` statics: the eyes laid over the icon of the About dialog, following the pointer while the dialog is
//   shown, uncovered and the application active.
//
// Time comes from platform::Scheduler (a virtual clock in tests); the pointer, the screens and the random numbers
// come through `DockEyesEnvironment`, which tests replace.

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace platform {
class UserDefaults;
}

namespace orvek {

// ---- Geometry --------------------------------------------------------------------------------------------------------

struct DockEyesGeometry {
  enum class Edge { bottom, left, right };
  // "bottom", "left" or "right": the printed name and the suffix of the settings key.
  static const char* name(Edge edge);

  struct Dock {
    Edge edge = Edge::bottom;
    double thickness = 0;  // the inset of the screen's visible frame on that edge
    friend bool operator==(const Dock&, const Dock&) = default;
  };

  struct Eye {
    QPointF socket;  // centre, design units
    QPointF home;    // pupil offset at rest, design units
  };

  // Design units: the icon artwork's, origin top left, y down; (102.5, 96.5) is the icon's centre and one unit is
  // 2.896875 pixels of the 1024-pixel icon.
  static constexpr double kUnitPixels = 2.896875;
  static constexpr double kScale = kUnitPixels / 1024;  // 0.0028289794921875 of the view width per unit
  static constexpr double kSocketRadius = 17.602;
  static constexpr double kPupilRadius = 9.097;
  static constexpr double kLidRadius = kSocketRadius + 3;
  static constexpr double kMaxTravel = kSocketRadius - kPupilRadius - 1;   // 7.505000000000001
  static constexpr double kGazeScale = kSocketRadius - kPupilRadius - 1.2;  // 7.305000000000001
  static constexpr double kHomeOffset = 4.362;
  static constexpr double kRestGaze = kHomeOffset / kGazeScale;  // 0.5971252566735112

  static QPointF restGaze(bool mirrored) { return QPointF(mirrored ? -kRestGaze : kRestGaze, 0); }

  // The two eyes in drawing order; mirrored sockets are reflected about x = 102.5.
  static std::array<Eye, 2> eyes(bool mirrored);
  // A design point in a view of `size` (y down).
  static QPointF viewPoint(QPointF design, QSizeF size);
  // The pupil's offset for a gaze, in design units: gaze × 7.305, no longer than 7.505.
  static QPointF pupilOffset(QPointF gaze);

  // The Dock of a screen from its frame and visible frame: the edge with the largest inset (ties go to bottom, then
  // left), none when no inset is positive.
  static std::optional<Dock> dock(QRectF frame, QRectF visibleFrame);
  // The point's fraction along a Dock on `edge` of `screen`, when it lies within thickness + 10 of that edge.
  static std::optional<double> along(Edge edge, QPointF point, QRectF screen, double thickness);
  // Where the app's icon is taken to be on a Dock on `edge`, at fraction `along`.
  static QPointF iconCenter(Edge edge, QRectF screen, double thickness, double along);

  // The gaze a pointer offset asks for: v / max(|v|, 150), growing up to length 1 at 150 points.
  static QPointF gazeTarget(QPointF offset);
  // Lid closure at blink phase p (0...1 over 0.15 s): closes until 0.45, then opens; smoothstepped.
  static double blinkLid(double phase);

  // Converts a rectangle or point in Qt's screen coordinates (y down from the primary screen's top) to y up from the
  // primary screen's bottom, given the primary screen's Qt geometry.
  static QRectF toYUp(QRectF rect, QRectF primary);
  static QPointF toYUp(QPointF point, QRectF primary);
};

// ---- The view ------------------------------------------------------------------------------------------------------

struct EyeColors {
  QColor socket;
  QColor pupil;
  QColor lid;
  friend bool operator==(const EyeColors&, const EyeColors&) = default;
};

class DockEyesView : public QWidget {
  Q_OBJECT

 public:
  // The icon tile's size (the frame it is made with, and the size of the rendered window icon).
  static constexpr int kTileSize = 128;

  explicit DockEyesView(QImage icon, QWidget* parent = nullptr);

  bool mirrored() const { return mirrored_; }
  void setMirrored(bool mirrored);
  QPointF gaze() const { return gaze_; }
  void setGaze(QPointF gaze);
  double shut() const { return shut_; }
  void setShut(double shut);
  const QImage& icon() const { return icon_; }
  const EyeColors& colors() const { return colors_; }

  // Draws the icon and the eyes into `size` at the painter's origin.
  void paint(QPainter& painter, QSizeF size) const;
  // The icon with the eyes as an image of `side` × `side` pixels.
  QImage render(int side = kTileSize) const;

  // The socket, pupil and lid colours read from the icon at the first eye; defaults where the icon gives none.
  static EyeColors sampleColors(const QImage& icon);
  static EyeColors defaultColors();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mirrored_ = false;
  QPointF gaze_;
  double shut_ = 0;
  QImage icon_;
  EyeColors colors_;
};

// The application icon the eyes are drawn on: the window icon when the app has one, else the app's own artwork (an
// orange face whose eyes sit where the geometry puts them).
QImage applicationIconImage();

// ---- Look-around, window and tray icon, About dialog ---------------------------------------------------------------

// Where the eyes learn about the desktop. Defaults: the cursor, Qt's screens, a uniform random number.
struct DockEyesEnvironment {
  struct Screen {
    QRectF frame;    // y up
    QRectF visible;  // y up
  };
  std::function<QPointF()> mouseLocation;             // y up
  std::function<std::vector<Screen>()> screens;       // in the system's order
  std::function<QPointF()> mouseLocationYDown;        // Qt's global coordinates (the About dialog)
  std::function<double(double, double)> uniform;      // a number in [a, b]
  std::function<bool()> applicationActive;
  // Receives each frame of the icon (default: the application's window icon and the tray icon).
  std::function<void(const QImage&)> showIcon;

  static DockEyesEnvironment system();
};

class DockEyes : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEnabledKey = "dockEyes.enabled";
  static constexpr const char* kAlongKeyPrefix = "dockEyes.along.";
  static constexpr double kTickInterval = 1.0 / 30;

  // Registers the default "dockEyes.enabled" = true in `defaults`.
  // Times its look-around on `scheduler`.
  DockEyes(platform::UserDefaults& defaults, platform::Scheduler& scheduler,
           DockEyesEnvironment environment = DockEyesEnvironment::system(), QObject* parent = nullptr);
  ~DockEyes() override;

  // Makes the eyes view, finds the Dock, shows the icon at rest, follows screen changes, makes the tray icon when
  // the desktop has a tray, and looks around when "dockEyes.enabled" is on. Once.
  void install();
  // Stores the pointer's fraction along the Dock (the tray menu opened or the tray icon clicked: the pointer is on
  // the icon then).
  void savePositionAlongDock();
  // "Look Around at Launch", checked while "dockEyes.enabled" is on; triggering it runs `toggle`.
  QAction* lookAroundMenuItem(QObject* parent);
  // Flips "dockEyes.enabled"; on starts a look-around, off stops it.
  void toggle();
  void refreshDock();
  void startLookAround();
  void stopLookAround();
  void tick();

  DockEyesView* view() const { return view_.get(); }
  std::optional<DockEyesGeometry::Dock> dock() const { return dock_; }
  QRectF dockScreen() const { return dockScreen_; }
  QPointF gaze() const { return gaze_; }
  double t() const { return t_; }
  double nextBlink() const { return nextBlink_; }
  double blinkT() const { return blinkT_; }
  bool isLookingAround() const { return running_; }
  // Icon frames handed out so far.
  int tileDisplays() const { return tileDisplays_; }

  // ---- Eyes on the About dialog (process-wide) ----

  // Looks through the top-level widgets in order for a visible dialog with an icon label and lays eyes over it.
  // The eyes move on `clock`.
  static void attachToVisiblePanel(platform::Scheduler& clock);
  // The widest label showing a pixmap, at least 32 points wide, searched depth first from `view` itself; the first
  // found wins a tie.
  static QLabel* findIconView(QWidget* view);
  static void attachPanelEyes(QLabel* iconView, QWidget* panel, platform::Scheduler& clock);
  static void updatePanelEyes(bool appActive);
  static void startPanelTimer();
  static void stopPanelTimer();
  static void detachPanelEyes();
  static void panelTick();
  // The overlay now, or null; whether its timer runs; how many observations it holds.
  static DockEyesView* panelEyes();
  static bool panelMoving();
  static int panelObservationCount();
  // Replaces the environment of the About eyes (tests); an empty optional restores the system's.
  static void setPanelEnvironment(std::optional<DockEyesEnvironment> environment);

 private:
  void displayTile();
  double storedAlong(DockEyesGeometry::Edge edge) const;
  void scheduleTick();
  void setViewGaze(QPointF gaze);

  platform::UserDefaults& defaults_;
  platform::Scheduler& scheduler_;
  DockEyesEnvironment env_;
  std::unique_ptr<DockEyesView> view_;
  platform::ScopedTimer timer_;
  std::optional<DockEyesGeometry::Dock> dock_;
  QRectF dockScreen_;
  double last_ = 0;
  QPointF gaze_;
  double t_ = 0;
  double nextBlink_ = std::numeric_limits<double>::infinity();
  double blinkT_ = -1;
  int tileDisplays_ = 0;
  bool running_ = false;  // the look-around timer runs
  bool installed_ = false;
  QSystemTrayIcon* tray_ = nullptr;
  std::unique_ptr<QMenu> trayMenu_;
};

}  // namespace orvek
