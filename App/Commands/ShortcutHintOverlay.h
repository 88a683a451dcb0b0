#pragma once

// The shortcut labels of a main window: while the window's hints are visible (Ctrl held half a second in the main
// window), every visible control that names its shortcut in the "shortcutHint" property gets a small capsule with
// that text hanging 15 px below its bottom edge, centred on it, drawn above its neighbours and letting clicks
// through. Controls without the property show nothing.
//
//   button->setProperty(kShortcutHintProperty, "⌃⌘T");
//   new ShortcutHintOverlay(mainWindow);      // made once per window (the menu commands do)

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Observation.h"

class QLabel;
class QWidget;

namespace orvek {

class MainWindow;

inline constexpr const char* kShortcutHintProperty = "shortcutHint";

class ShortcutHintOverlay : public QObject {
  Q_OBJECT
 public:
  // Follows the window's hints; a child of its Qt window.
  explicit ShortcutHintOverlay(MainWindow& window);
  ~ShortcutHintOverlay() override;

  // The labels shown now.
  std::vector<QLabel*> labels() const;
  // Makes the capsule label for `control` (a child of `host`), placed under it.
  static QLabel* makeLabel(QWidget* control, QWidget* host);

 private:
  void show(bool visible);

  QPointer<MainWindow> window_;
  std::vector<QPointer<QLabel>> labels_;
  platform::ObservationHandle tracking_;
  bool shown_ = false;
  std::shared_ptr<std::function<void()>> rearm_;
};

}  // namespace orvek
