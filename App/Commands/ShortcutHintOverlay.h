#pragma once

// The shortcut labels of a main window: while the window's hints are visible (Ctrl held half a second in the main
// window), every visible control that names its shortcut in the "shortcutHint" property gets a small capsule with
// that text hanging 15 px below its bottom edge, centred on it, drawn above its neighbours and letting clicks
// through. Controls without the property show nothing, nor do controls covered or clipped out of sight. Every capsule shows whole inside the window's content and
// none covers another: a capsule that would meet one already placed drops a row lower, and one that finds no free
// place (controls packed too close) is left out.
//
//   button->setProperty(kShortcutHintProperty, "⌃⌘T");
//   new ShortcutHintOverlay(mainWindow);      // made once per window (the menu commands do)

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <optional>
#include <vector>

#include "Platform/Observation.h"

#include <QtCore/QRect>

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
  // Makes the capsule label for `control` (a child of `host`), sized to its text and not yet placed.
  static QLabel* makeLabel(QWidget* control, QWidget* host);

  // Where the capsules of `sizes` go for controls at `controls` (both in `host`'s coordinates, one per control):
  // centred under the control, moved sideways to lie inside `host`, a row lower (or above the control at the foot
  // of `host`) where that meets a capsule placed before; none where no place is free or the capsule is wider than
  // `host`. Controls are taken row by row from the leading edge.
  static std::vector<std::optional<QRect>> place(const std::vector<QRect>& controls, const std::vector<QSize>& sizes,
                                                 const QRect& host);

 private:
  void show(bool visible);

  QPointer<MainWindow> window_;
  std::vector<QPointer<QLabel>> labels_;
  platform::ObservationHandle tracking_;
  bool shown_ = false;
};

}  // namespace orvek
