#pragma once

// The voice debug window: the microphone permission, the rolling voice debug log and the transcripts of the last
// finished sessions, each copied to the clipboard or saved as a plain-text file where the user chooses; both lists
// can be cleared. It follows the shared log live. A session's transcript opens on a page of its own.

#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QDialog>

#include "App/Voice/VoiceDebugLog.h"

class QLabel;
class QListView;
class QPushButton;
class QToolButton;
class QStackedWidget;
class QVBoxLayout;

namespace orvek {

struct VoiceModeServices;
class VoiceLogListModel;

// A text file handed out: its content and suggested name.
struct VoiceLogDocument {
  std::string text;
  std::string filename;

  // prefix + "yyyyMMdd-HHmmss" of `date` in the local time zone + suffix.
  static std::string makeFilename(const std::string& prefix, platform::Instant date, const std::string& suffix);
  // Writes the text to `path` (replaced atomically), readable and writable by the owner only. False on failure.
  bool writeTo(const std::string& path) const;
};

class VoiceDebugView : public QDialog {
  Q_OBJECT

 public:
  VoiceDebugView(VoiceModeServices& services, QWidget* parent = nullptr);
  ~VoiceDebugView() override;

  QListView* logList() const { return logList_; }
  QStackedWidget* pages() const { return pages_; }
  // The session open on the detail page.
  const std::optional<VoiceSession>& shownSession() const { return shownSession_; }
  void openSession(const VoiceSession& session);
  void showList();

  static QColor levelColor(VoiceDebugLog::Level level, const QWidget* widget);
  static QColor tagColor(const std::string& provider);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void renderDetail();
  void exportDocument(const VoiceLogDocument& document, QLabel* errorLine);

  VoiceModeServices& services_;
  VoiceDebugLog& log_;
  QStackedWidget* pages_ = nullptr;
  QLabel* micValue_ = nullptr;
  QToolButton* copyLogs_ = nullptr;
  QLabel* sessionsHeader_ = nullptr;
  QVBoxLayout* sessionRows_ = nullptr;
  QLabel* recentHeader_ = nullptr;
  QLabel* recentEmpty_ = nullptr;
  QListView* logList_ = nullptr;
  VoiceLogListModel* logModel_ = nullptr;
  QLabel* listError_ = nullptr;
  QWidget* detailPage_ = nullptr;
  QToolButton* copyTranscript_ = nullptr;
  QVBoxLayout* detailRows_ = nullptr;
  QLabel* detailError_ = nullptr;
  std::optional<VoiceSession> shownSession_;
  std::string sessionsKey_;
};

}  // namespace orvek
