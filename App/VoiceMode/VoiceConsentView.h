#pragma once

// The overlay that tells the user, before voice mode first streams audio, that the audio goes to OpenAI, and asks
// for agreement. It holds no state and stores nothing: each button calls its action once per press.

#include <functional>

#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QPushButton;

namespace orvek {

class VoiceConsentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxContentWidth = 480;

  VoiceConsentView(QUrl privacyNotice, std::function<void()> onContinue, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

  QPushButton* agreeButton() const { return agree_; }
  QPushButton* cancelButton() const { return cancel_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_;
  QPushButton* agree_;
  QPushButton* cancel_;
};

// A system symbol drawn at the size of its app font, redrawn when the app's text scale changes.
class VoiceSymbol : public QWidget {
 public:
  VoiceSymbol(const char* symbol, const struct AppFont& font, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  int symbolSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const char* symbol_;
  QColor color_;
};

// The screen's dark gradient, top-leading (0.05, 0.25, 0.2) to bottom-trailing (0.02, 0.08, 0.1).
void paintVoiceBackdrop(QWidget* widget);

}  // namespace orvek
