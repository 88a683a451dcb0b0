#pragma once

// The in-app browser's bar over its web view: back, forward, reload (stop while loading), the address field and,
// while a recording runs, the recording pill with the number of things logged and the "Track & highlight" switch.
//
//   BrowserBarModel model(controller, &recorder);   // what the bar shows; UI-free
//   auto* bar = new BrowserBar(controller, &recorder, parent);
//
// Typed text is never overwritten while the field has focus; leaving it puts the page's address back. Return on
// text that makes no address keeps the text and the focus. Main thread only.

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QToolButton;

namespace orvek {

class BrowserActivityRecorder;
class VMWebController;

class BrowserBarModel {
 public:
  static constexpr const char* kTrackingTitle = "Track & highlight";
  static constexpr const char* kTrackingHelp =
      "Log what you point at, click, select and edit on this page with the recording, and outline it";
  static constexpr const char* kPlaceholder = "Search or enter address";

  // No recorder: the bar never shows the recording controls.
  BrowserBarModel(std::shared_ptr<VMWebController> controller, BrowserActivityRecorder* recorder);

  std::string address;
  bool addressFocused() const { return focused_; }
  // Focus moves; losing it puts the current address back.
  void setAddressFocused(bool focused);
  // The current page's address into the field, unless the user is typing.
  void syncAddress();
  // Return in the field: true when an address was opened (the field then loses focus).
  bool go();

  struct Pill {
    bool paused = false;
    std::string word;                  // "Recording" or "Paused"
    std::optional<long long> count;    // shown while tracking, from the first entry on
    std::string help;
    friend bool operator==(const Pill&, const Pill&) = default;
  };
  // None outside a recording.
  std::optional<Pill> pill() const;
  bool trackingEnabled() const;
  void setTrackingEnabled(bool on);

  VMWebController& controller() const { return *controller_; }
  BrowserActivityRecorder* recorder() const { return recorder_; }

 private:
  std::shared_ptr<VMWebController> controller_;
  BrowserActivityRecorder* recorder_;
  bool focused_ = false;
};

class BrowserBar : public QWidget {
  Q_OBJECT
 public:
  BrowserBar(std::shared_ptr<VMWebController> controller, BrowserActivityRecorder* recorder, QWidget* parent = nullptr);
  ~BrowserBar() override;

  BrowserBarModel& model() { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  // The icons and the field's text in the palette's colours (again after a change of scheme).
  void applyLook();
  BrowserBarModel model_;
  QToolButton* back_;
  QToolButton* forward_;
  QToolButton* reload_;
  QToolButton* stop_;
  LineField* field_;
  QLabel* pill_;
  QCheckBox* tracking_;
  bool restyling_ = false;
};

}  // namespace orvek
