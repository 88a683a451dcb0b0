#pragma once

// The chooser of an X11 screen recording: a sheet over the active window listing the displays and the other apps'
// windows. Record (or Return, or a double click) picks the selected one; Cancel or Escape dismisses it and nothing
// is recorded.
//
//   composerRecorder(..., orvek::sessionScreenCapture(bus, orvek::screenPickerSheets()));
//
// A window list that cannot be read leaves the displays to pick from and says why under the list.

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/RecordingCapture.h"
#include "App/Recording/ScreenContent.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace orvek {

class ScreenPickerSheet : public QDialog {
 public:
  // `windowsError`: why the windows could not be listed (shown under the list); none when they were.
  ScreenPickerSheet(std::vector<ScreenContent> displays, std::vector<ScreenContent> windows,
                    std::optional<std::string> windowsError, QWidget* parent = nullptr);

  // The selected display or window; none when nothing is selected.
  std::optional<ScreenContent> selected() const;

 private:
  void addSection(const QString& title);
  void addContent(const ScreenContent& content);
  void addNote(const QString& text);

  std::vector<ScreenContent> contents_;  // in the order of their rows
  QListWidget* list_ = nullptr;
  QPushButton* record_ = nullptr;
};

// The screens as the windowing system has them, in device pixels.
std::vector<DisplayInfo> currentDisplays();

// Picks through a ScreenPickerSheet over `parent()` (the active window when it gives none), listing `displays()`
// and the windows of the X server at `display`.
class SheetScreenPicker final : public ScreenContentPicker {
 public:
  explicit SheetScreenPicker(std::string display, std::function<QWidget*()> parent = {},
                             std::function<std::vector<DisplayInfo>()> displays = currentDisplays);
  ~SheetScreenPicker() override;

  QCoro::Task<std::optional<ScreenContent>> pick() override;
  void endPicking() override;

  // The sheet while a pick is open (tests drive it).
  ScreenPickerSheet* sheet() const;

 private:
  struct Open;
  std::string display_;
  std::function<QWidget*()> parent_;
  std::function<std::vector<DisplayInfo>()> displays_;
  std::shared_ptr<Open> open_;
};

// The app's X11 choosers, one per screen recording, on the X display of the session ($DISPLAY).
ScreenContentPickerFactory screenPickerSheets();

}  // namespace orvek
