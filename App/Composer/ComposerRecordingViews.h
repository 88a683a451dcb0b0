#pragma once

// The composer's recording controls: the record button, the bar shown while this conversation records, the row of
// a recording left unsent, and the row that says why a recording could not start.
//
//   auto* buttons = new orvek::ComposerRecordButtons(recorder, target, 26, parent);   // in the controls row
//   auto* bar = new orvek::ComposerRecordingBar(recorder, [this] { sendRecording(); }, parent);
//   auto* error = new orvek::RecordingStartErrorRow(recorder, parent);
//
// Each view renders from the recorder and calls back into it; none holds state of its own beyond its widgets.

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <QCoroTask>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Recording/ComposerRecorder.h"
#include "Platform/TaskScope.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace orvek {

class PulsingDot;

// "m:ss" of a recording's length (whole seconds, rounded down).
std::string recordingDurationText(double seconds);

// What a recording start needs to know about the conversation that asks.
struct ComposerRecordingTarget {
  ComposerRecorder::Owner owner = nullptr;
  std::optional<std::string> tab;
  std::optional<std::string> vmName;
  std::optional<std::string> conversationID;
  // Why voice recordings cannot be transcribed here (nothing when they can).
  std::function<QCoro::Task<std::optional<std::string>>()> check;
  // Starts the recording once the check let it (the composer's own starter); none: the recorder starts it.
  std::function<QCoro::Task<void>(ComposerRecordingMode)> start;
};

class ComposerRecordButtons : public QWidget {
  Q_OBJECT

 public:
  ComposerRecordButtons(ComposerRecorder& recorder, ComposerRecordingTarget target, int diameter,
                        QWidget* parent = nullptr);

  void setDisabled(bool disabled);
  QToolButton* voiceButton() const { return voice_; }
  QToolButton* screenButton() const { return screen_; }
  // The button that had the keyboard when its recording began (the buttons are disabled then, which moves the
  // keyboard on before the composer's bar can take it); none when neither had it.
  QWidget* focusAtStart() const { return focusAtStart_; }

 private:
  void render();
  void start(ComposerRecordingMode mode);

  ComposerRecorder& recorder_;
  ComposerRecordingTarget target_;
  QToolButton* voice_ = nullptr;
  QToolButton* screen_ = nullptr;
  bool disabled_ = false;
  QPointer<QWidget> focusAtStart_;
  platform::TaskScope tasks_;
};

// The recording red shared by the recording bar's dot and level meter and the floating recording panel.
QColor recordingRed();
// The 14 px square that holds the dot or the phase's symbol.
QLabel* recordingSymbolLabel(QWidget* parent);
// The pulsing red dot in front of the running time, `diameter` px across, centred in the symbol's square; hidden
// until a recording runs.
PulsingDot* recordingDot(QLabel* symbol, double diameter, const QString& objectName);
// What both recording views open their status with, made in `parent` into the view's members: the 14 px spinner of a
// starting recording, the phase's symbol square with its pulsing dot (recordingDot) and the running time's label,
// named `timeName`, in `timeFont` and `timeRole`.
struct RecordingStatusParts {
  QWidget*& spinner;
  QLabel*& symbol;
  PulsingDot*& dot;
  QLabel*& time;
};
void makeRecordingStatus(QWidget* parent, double dotDiameter, const QString& dotName, const QString& timeName,
                         const AppFont& timeFont, ColorRole timeRole, RecordingStatusParts into);
// Redraws the running time through `render` every half second while the recording runs unpaused.
platform::TaskHandle<void> startRecordingTicker(platform::TaskScope& tasks, ComposerRecorder& recorder,
                                                std::function<void()> render);

// "Voice recording (0:42) not sent yet", "Screen recording (cut off) not sent: <error>".
std::string recordingStoppedSummary(const ComposerRecording& recording, const std::optional<std::string>& error);
// Shorter forms of that summary, longest first, for a bar short of room: "0:12 · not sent yet" down to "Not sent".
std::vector<std::string> recordingStoppedShortForms(const ComposerRecording& recording,
                                                    const std::optional<std::string>& error);

// The live microphone level: one red bar per level, 2 px wide and max(2, level × 18) tall, over a faint line.
class RecordingWaveformView : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingWaveformView(ComposerRecorder& recorder, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The highest level in percent, as read out to assistive technology.
  int percent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ComposerRecorder& recorder_;
};

// The thumbnail of what a screen recording records: the recorder's latest preview, 26 px high at its aspect (56 px
// wide at the most, lower for very wide content), an empty box of 41.6 × 26 until the first preview arrives.
class RecordingScreenPreviewView : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingScreenPreviewView(ComposerRecorder& recorder, QWidget* parent = nullptr);
  // The size in px for a preview of that many pixels (none: no preview yet).
  static QSizeF sizeFor(std::optional<QSize> preview);
  QSize sizeHint() const override;
  // The preview shown (null before the first one).
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ComposerRecorder& recorder_;
  QImage image_;
};

// Registers a composer's send with the recorder for as long as it lives, so the floating panel can send the
// recording of the conversation that owns it through that composer.
class RecordingSenderRegistration {
 public:
  RecordingSenderRegistration(ComposerRecorder& recorder, ComposerRecorder::Owner owner, std::function<void()> send);
  ~RecordingSenderRegistration();
  RecordingSenderRegistration(const RecordingSenderRegistration&) = delete;
  RecordingSenderRegistration& operator=(const RecordingSenderRegistration&) = delete;

 private:
  ComposerRecorder& recorder_;
  std::string id_;
};

// The recording bar's status line: one line drawn cut with "…" when it is short of room (its text and tooltip keep
// the whole), or the wrapped lines of the stopped summary.
// A status line that is always read whole: on its lines when it wraps and they hold it, else on one line, in the
// first of its shorter forms that fits, the shortest cut with "…" when none does.
class RecordingStatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Shorter forms of the text, longest first; none by default (the text itself is cut).
  void setShorterForms(QStringList forms);
  // The text as drawn.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool wrapsWhole() const;
  QStringList shorter_;
};

class ComposerRecordingBar : public QWidget {
  Q_OBJECT

 public:
  ComposerRecordingBar(ComposerRecorder& recorder, std::function<void()> onSend, int diameter,
                       QWidget* parent = nullptr);

  QLabel* statusLabel() const { return status_; }
  QLabel* timeLabel() const { return time_; }
  RecordingScreenPreviewView* screenPreview() const { return preview_; }
  // Gives the keyboard focus to the first command the phase shows (once the bar shows one, when none shows yet).
  void takeFocus();
  // True (once) when the bar emptied at the end of its recording while it had the keyboard focus.
  bool takeFocusLeftAtEnd();
  // Answers "Discard this recording?" (a question to the user in the app; tests answer it).
  std::function<bool()> confirmDiscard;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  // Shows the screen thumbnail when the phase has one and the bar has room for it beside its whole commands.
  void fitPreview();
  // Whether Pause and Discard show their symbols alone (a row too narrow for their titles), and those titles.
  void applyTitles();
  int commandTitlesWidth() const;
  void renderTime();
  void tick();
  void askToDiscard();

  bool focusFirstCommand();

  ComposerRecorder& recorder_;
  std::function<void()> onSend_;
  bool focusWanted_ = false;
  bool focusLeftAtEnd_ = false;
  QWidget* spinner_ = nullptr;
  QLabel* symbol_ = nullptr;
  PulsingDot* dot_ = nullptr;
  QLabel* time_ = nullptr;
  RecordingWaveformView* waveform_ = nullptr;
  RecordingScreenPreviewView* preview_ = nullptr;
  bool previewWanted_ = false;
  bool compactCommands_ = false;
  bool discardHasIcon_ = false;
  QString pauseTitle_ = QStringLiteral("Pause");
  RecordingStatusLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* discard_ = nullptr;
  QToolButton* send_ = nullptr;
  platform::TaskHandle<void> ticker_;
  platform::TaskScope tasks_;
};

// "Unsent voice recording (0:42) from 19 Dec 2026, 13:05 in dev · 2 more" ("(cut off)" without a length).
std::string unsentRecordingSummary(const ComposerRecording& recording, std::size_t unsentCount);
// The same in ever shorter forms for a row short of room, the full one first: the VM left out, the kind said in one
// word, the count of the others left out. Every form keeps the length and the date.
std::vector<std::string> unsentRecordingSummaries(const ComposerRecording& recording, std::size_t unsentCount);

class UnsentRecordingRow : public QWidget {
  Q_OBJECT

 public:
  // `confirmDiscard` answers whether to discard (a question to the user in the app; tests answer it).
  UnsentRecordingRow(ComposerRecorder& recorder, ComposerRecording recording, bool busy,
                     std::function<void(const ComposerRecording&)> onOpen, QWidget* parent = nullptr);

  std::function<bool()> confirmDiscard;
  // Shows the file in the file manager (the app asks the desktop's; tests record it).
  std::function<void(const std::filesystem::path&)> reveal;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ComposerRecorder& recorder_;
  ComposerRecording recording_;
  std::vector<std::string> forms_;  // the summary, longest form first
};

class RecordingStartErrorRow : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingStartErrorRow(ComposerRecorder& recorder, QWidget* parent = nullptr);

 private:
  void render();

  ComposerRecorder& recorder_;
  QLabel* message_ = nullptr;
  QPushButton* settings_ = nullptr;
};

}  // namespace orvek
