#pragma once

// The quick-feedback window: its sheet (note, attachments, controls, status, footer, and the confirmation after a
// send) and the feature object that opens at most one such window, takes the screenshot of the window it was opened
// from and keeps an unsent note for the next opening.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "App/TellDrevan/TellDrevanModel.h"

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QHBoxLayout;
class QStackedWidget;

namespace platform {
class UserDefaults;
}  // namespace platform

namespace orvek::TellDrevan {

class Composer : public QWidget {
 public:
  Composer(std::shared_ptr<Model> model, std::function<void()> close, QWidget* parent = nullptr);

  Model& model() const { return *model_; }
  // Chooses files with the file dialog (images and videos, at most 6) and adds them; `pick` replaces the dialog
  // (tests).
  void pickPhotos();
  std::function<std::vector<std::filesystem::path>()> pick;
  // Opens a conversation URL (tests replace it; the default hands it to the desktop).
  std::function<void(const QUrl&)> openURL;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void renderStrip();
  void startSend();
  void paste();

  std::shared_ptr<Model> model_;
  std::function<void()> close_;
  QStackedWidget* main_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QLabel* prompt_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* stripRow_ = nullptr;
  QWidget* controls_ = nullptr;
  QPushButton* screenshotBox_ = nullptr;
  QPushButton* monoThreadBox_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* send_ = nullptr;
  QWidget* divider_ = nullptr;
  bool focusedOnce_ = false;
};

// One per app: the open feedback window, the opening in progress and the kept draft.
class Feature {
 public:
  struct Inputs {
    std::shared_ptr<const Net::Services> net;  // the app's HTTP path
    platform::UserDefaults* defaults = nullptr;
    std::function<std::string()> timingReport;  // the header and the newest timing lines; "" when none
    std::filesystem::path temporaryFolder;      // where picked movies are copied (removed with the feature)
    std::function<std::optional<Config>()> config = [] { return Config::current(); };
  };

  explicit Feature(Inputs inputs);
  ~Feature();
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  bool isAvailable() const { return inputs_.config().has_value(); }
  // Brings the open window forward, or opens one over `source` (the window the user was looking at; may be none).
  void open(QWidget* source);

  QDialog* window() const { return window_; }
  bool isOpening() const { return opening_; }
  const std::optional<Draft>& unsentDraft() const { return draft_; }
  std::shared_ptr<Model> model() const { return model_; }

  // The model a new window starts with: the kept draft's note and attachments less its screenshot, and the new
  // screenshot first.
  std::shared_ptr<Model> makeModel(const Config& config, const std::optional<QByteArray>& screenshot,
                                   std::string context);

 private:
  void present(std::shared_ptr<Model> model, QWidget* source);

  Inputs inputs_;
  QPointer<QDialog> window_;
  std::shared_ptr<Model> model_;
  std::optional<Draft> draft_;
  bool opening_ = false;
};

// The machine's model name ("" when unknown).
std::string hardwareModel();

}  // namespace orvek::TellDrevan
