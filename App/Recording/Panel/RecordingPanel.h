#pragma once

// The floating recording panel: one small frameless window per process, above the other windows and never taking
// the keyboard, shown while the composer's recording runs or is saved, kept through its send and hidden when the
// recorder is idle again (or a new start is under way). It remembers where the user put it ("recordingPanel.origin",
// the bottom centre as "{x, y}") and comes back there when that spot still lies on a screen, else centred 28 px
// above the bottom of the active window's screen.
//
//   RecordingPanel panel(recorder, defaults, notifications, [&] { windows.showOrCreateWindow(); }, activeScreen);
//   panel.install();   // once, after the main windows are restored
//
// The panel cannot be kept out of a screen recording on this system: it shows in recordings of its screen.

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/ComposerRecorder.h"
#include "Platform/TaskScope.h"

class QLabel;
class QPushButton;
class QScreen;
class QToolButton;

namespace platform {
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace orvek {

class PulsingDot;
class RecordingWaveformView;

inline constexpr const char* kRecordingPanelOriginKey = "recordingPanel.origin";
inline constexpr const char* kShowRecordingTabNotification = "macShowRecordingTab";

// "{x, y}" of a point, and back (none for anything else).
std::string recordingPanelOriginText(QPointF point);
std::optional<QPointF> recordingPanelOrigin(std::string_view text);

// Where a panel of `size` goes: at the saved bottom centre when the whole panel fits inside one of the screens'
// available areas, else centred 28 px above the bottom of `preferred` (or the first screen). When that spot would
// cover one of `keepClear` (the active window's controls), the nearest spot above it that covers none, in the
// middle or to either side; the spot above the bottom when there is no such place. None without screens.
std::optional<QPoint> recordingPanelPlacement(QSize size, std::optional<QPointF> saved, const std::vector<QRect>& screens,
                                              std::optional<QRect> preferred, const std::vector<QRect>& keepClear = {});

// "0:07 recorded" (rounded, halves away from zero; 0:00 without a length).
std::string recordingPanelStoppedText(const ComposerRecording& recording);

// The panel's content: the capsule with the status and the commands of the recorder's phase.
class RecordingPanelView : public QWidget {
  Q_OBJECT

 public:
  RecordingPanelView(ComposerRecorder& recorder, std::function<void()> showChat, QWidget* parent = nullptr);

  QLabel* statusLabel() const { return status_; }
  QLabel* timeLabel() const { return time_; }
  // Called with the new size whenever the content changes width.
  std::function<void(QSize)> resized;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void render();
  void renderTime();
  void tick();
  void setConfirming(bool confirming);

  ComposerRecorder& recorder_;
  std::function<void()> showChat_;
  QWidget* spinner_ = nullptr;
  QLabel* symbol_ = nullptr;
  PulsingDot* dot_ = nullptr;
  QLabel* time_ = nullptr;
  RecordingWaveformView* waveform_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* pause_ = nullptr;
  QToolButton* discard_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* send_ = nullptr;
  QToolButton* showChatButton_ = nullptr;
  bool confirming_ = false;
  std::optional<QPoint> dragOffset_;
  platform::TaskHandle<void> ticker_;
  platform::TaskHandle<void> confirmTimer_;
  platform::TaskScope tasks_;
};

class RecordingPanel {
 public:
  // `showChat` brings some main window forward (the panel then asks the home feeds to select the owning tab);
  // `activeScreen` is the screen of the active main window, when there is one.
  // `activeWindow` is the active main window, whose controls the panel does not cover when it opens.
  RecordingPanel(ComposerRecorder& recorder, platform::UserDefaults& defaults, platform::NotificationCenter& notifications,
                 std::function<void()> showChat, std::function<QScreen*()> activeScreen = {},
                 std::function<QWidget*()> activeWindow = {});
  ~RecordingPanel();
  RecordingPanel(const RecordingPanel&) = delete;
  RecordingPanel& operator=(const RecordingPanel&) = delete;

  // Starts following the recorder; a second call does nothing.
  void install();
  // The panel window, made the first time it shows.
  QWidget* window() const { return window_; }
  RecordingPanelView* view() const { return view_; }
  void showChat();

 private:
  void update();
  void makePanel();
  void place();
  void fit(QSize size);
  void saveOrigin();

  ComposerRecorder& recorder_;
  platform::UserDefaults& defaults_;
  platform::NotificationCenter& notifications_;
  std::function<void()> showChat_;
  std::function<QScreen*()> activeScreen_;
  std::function<QWidget*()> activeWindow_;
  QWidget* window_ = nullptr;
  RecordingPanelView* view_ = nullptr;
  QObject* observer_ = nullptr;
  bool installed_ = false;
};

}  // namespace orvek
