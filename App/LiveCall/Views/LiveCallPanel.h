#pragma once

// The strip's expanded part: a Transcript / Log switch with the log's share control, then the call's spoken turns or
// its log lines, each list at most 160 tall. The transcript scrolls to its last turn whenever that turn's text
// changes (never on first show); the log keeps its newest line in view. Only the list on screen follows the
// controller. Main thread only.
//
//   auto* panel = new LiveCallPanel(call, parent);   // opens on the transcript

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/LiveCall/LiveCallViewState.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class LiveCallTranscript : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallTranscript(QWidget* parent = nullptr);
  void setTurns(const std::vector<LiveTranscriptTurn>& turns);
  // The rows shown (the placeholder counts as one) and how often the list scrolled to its end.
  int rowCount() const;
  int scrolls() const { return scrolls_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // A row's rich text: the bold prefix, then the trimmed text.
  static QString rowHTML(const LiveTranscriptTurn& turn);
  QSize sizeHint() const override;

 private:
  QScrollArea* scroll_;
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  std::vector<QLabel*> labels_;
  LiveTranscriptFollow follow_;
  int scrolls_ = 0;
};

class LiveCallLogLines : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallLogLines(QWidget* parent = nullptr);
  void setLines(const std::vector<std::string>& lines);
  QPlainTextEdit* text() const { return text_; }
  int scrolls() const { return scrolls_; }

 private:
  QPlainTextEdit* text_;
  std::vector<std::string> shownLines_;
  LiveLogFollow follow_;
  std::size_t shown_ = 0;
  int scrolls_ = 0;
};

// One segment of the panel's Transcript / Log switch: checkable, the checked one filled with the accent.
class LivePanelSegment : public QToolButton {
  Q_OBJECT
 public:
  using QToolButton::QToolButton;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The call log's file: "Save as…" copies it where the user picks, "Show in folder" opens its folder. Hidden while
// the log has no file.
class LiveCallLogShareButton : public QToolButton {
  Q_OBJECT
 public:
  explicit LiveCallLogShareButton(LiveCallLog& log, QWidget* parent = nullptr);
  // Copies the log's file to `destination` (only when it is this user's own file, not a link planted in its place);
  // the user-facing error when it cannot.
  static std::optional<std::string> saveCopy(LiveCallLog& log, const std::filesystem::path& destination);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void saveAs();
  void showInFolder();

  LiveCallLog& log_;
};

class LiveCallPanel : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallPanel(LiveCallController& call, QWidget* parent = nullptr);
  bool showingLog() const { return showingLog_; }
  void setShowingLog(bool log);
  LiveCallTranscript* transcript() const { return transcript_; }
  LiveCallLogLines* logLines() const { return log_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void fitBody();

  LiveCallController& call_;
  bool showingLog_ = false;
  QToolButton* transcriptMode_;
  QToolButton* logMode_;
  QStackedWidget* body_;
  LiveCallTranscript* transcript_;
  LiveCallLogLines* log_;
  platform::ObservationRenderer* renderer_ = nullptr;
};

}  // namespace orvek
