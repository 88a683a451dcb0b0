#pragma once

// The app icon picker. This desktop takes an application's icon from its installed desktop entry, which a running
// program cannot switch, so the picker offers the one icon the app has and says so.

#include <QtWidgets/QDialog>

#include <string>
#include <vector>

namespace orvek {

struct AppIconChoice {
  std::string id;
  std::string title;

  friend bool operator==(const AppIconChoice&, const AppIconChoice&) = default;
};

class AppIconPickerModel {
 public:
  // The icons on offer: only the app's own.
  std::vector<AppIconChoice> choices() const { return {{"default", "Default"}}; }
  std::string selectedID() const { return "default"; }
  static constexpr const char* kNote = "Other app icons aren\u2019t available on this system.";
};

class AppIconPickerSheet : public QDialog {
  Q_OBJECT

 public:
  explicit AppIconPickerSheet(QWidget* parent = nullptr);
  const AppIconPickerModel& model() const { return model_; }

 private:
  AppIconPickerModel model_;
};

}  // namespace orvek
