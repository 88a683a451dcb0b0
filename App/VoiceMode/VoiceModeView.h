#pragma once

// The voice screen: a dark sheet with the assistant's logo, the provider's name, the status pill, "Open Settings"
// for a refused microphone, the hint and the scrolling transcript, the close button in the top-trailing corner and
// the consent overlay on top while consent is pending. It draws VoiceModeModel and calls its operations; it changes
// no state itself. Shown, it starts the session; gone (closed, dismissed, deleted), it stops it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QDialog>

#include "App/VoiceMode/VoiceModeModel.h"

class QLabel;
class QPushButton;
class QPlainTextEdit;
class QToolButton;
class QGraphicsOpacityEffect;

namespace orvek {

class VoiceConsentView;

class VoiceModeView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTranscriptMaxHeight = 240;
  static constexpr int kLogoSize = 160;
  static constexpr int kPillMaxWidth = 440;
  // The most of the transcript's newest text the box holds (bytes of UTF-8).
  static constexpr std::size_t kTranscriptShownBytes = 2 * 1024;

  // `owner` keeps what the context points at (the account's client and engine) alive as long as the screen.
  VoiceModeView(VoiceModeServices& services, VoiceProviderKind kind, VoiceContext context,
                std::shared_ptr<const void> owner = {}, QWidget* parent = nullptr);
  ~VoiceModeView() override;

  VoiceModeModel& model() { return *model_; }
  QLabel* statusPill() const { return pill_; }
  QLabel* hintLabel() const { return hint_; }
  // The transcript box and what it shows.
  QPlainTextEdit* transcriptBox() const { return transcriptBox_; }
  QString transcriptText() const;
  QPushButton* openSettingsButton() const { return openSettings_; }
  QToolButton* closeButton() const { return close_; }
  VoiceConsentView* consent() const { return consent_; }
  double logoOpacity() const;
  // The opacity the hint and the consent overlay are drawn at (1 when not fading).
  double hintOpacity() const;
  double consentOpacity() const;

  // The pill's text and colour for a status.
  static QString pillText(const VoiceStatus& status);
  static QColor pillColor(const VoiceStatus& status);
  // What the transcript box shows of `text`: all of it, or its newest kTranscriptShownBytes.
  static QString transcriptTail(const std::string& text);
  // Where that part starts in `text` (bytes).
  static std::size_t transcriptTailStart(const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void renderTransitions();
  void placeOverlays();
  // Shows what the box holds of `text`; false when that is what it shows already.
  bool showTranscript(const std::string& text);
  void fitTranscript();
  void fitPill();

  std::shared_ptr<const void> owner_;
  std::unique_ptr<VoiceModeModel> model_;
  QLabel* logo_ = nullptr;
  QGraphicsOpacityEffect* logoOpacity_ = nullptr;
  QLabel* pill_ = nullptr;
  QPushButton* openSettings_ = nullptr;
  QLabel* hint_ = nullptr;
  QGraphicsOpacityEffect* hintOpacity_ = nullptr;
  QGraphicsOpacityEffect* consentOpacity_ = nullptr;
  QPlainTextEdit* transcriptBox_ = nullptr;
  QWidget* transcriptFrame_ = nullptr;
  // What the box shows: the transcript's bytes from shownFrom_ (none while it shows the placeholder).
  std::optional<std::size_t> shownFrom_;
  std::string shown_;
  QToolButton* close_ = nullptr;
  VoiceConsentView* consent_ = nullptr;
  bool bootstrapped_ = false;
};

}  // namespace orvek
