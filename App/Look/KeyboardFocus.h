#pragma once

// Keyboard focus for every window of the app:
//
// - A focus ring: an accent outline, 2 points wide, drawn just outside the widget that has keyboard focus, in a
//   transparent overlay ("focus-ring") above the window's content. It shows while focus was last moved by the
//   keyboard (Tab, Shift+Tab, Ctrl+Tab) and goes with the next mouse press, so a click leaves no ring behind. A
//   widget that marks the focused part itself (a list marking its keyboard row) sets `kDrawsOwnFocusRing`.
// - Ctrl+Tab and Ctrl+Shift+Tab move focus to the next and previous control from any widget, also from one that
//   keeps Tab for itself (a terminal, a code editor), so focus is never trapped.
// - A window may name its regions in Tab order (`FocusRegions`); before each Tab key the window's controls are
//   chained region by region, whenever the regions' widgets were made.
// - A widget that sets `kOutsideTabWalk` keeps the controls inside it out of the Tab walk (a transcript's rows are
//   read and scrolled, not walked): before each Tab key they are left with click focus only, whenever they were made.
//
//   orvek::KeyboardFocus::install(app);     // once, with the app's style
//   list->setProperty(orvek::KeyboardFocus::kDrawsOwnFocusRing, true);
//   transcript->setProperty(orvek::KeyboardFocus::kOutsideTabWalk, true);
//   new orvek::FocusRegions(window, [=] { return std::vector<QWidget*>{toolbar, sidebar, strip, detail}; });

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QApplication;

namespace orvek {

class FocusRingOverlay;

class KeyboardFocus : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kDrawsOwnFocusRing = "orvekDrawsOwnFocusRing";
  static constexpr const char* kOutsideTabWalk = "orvekOutsideTabWalk";
  // The ring's width and its distance from the focused widget's edge, in points.
  static constexpr int kRingWidth = 2;
  static constexpr int kRingOutset = 3;

  // Installs the ring and the keys on `app` (owned by it); a second call returns the first object.
  static KeyboardFocus* install(QApplication& app);

  // Where the ring of `focused` goes, in its window's coordinates: its rect grown by the outset, cut to what its
  // ancestors show of it (grown the same) and kept inside the window.
  static QRect ringRect(const QWidget& focused);
  // Moves focus from `from` to the next (or previous) widget of its window that takes Tab focus. False when there
  // is none.
  static bool moveFocus(QWidget& from, bool forward);
  // Takes Tab focus from every control inside the widgets of `window` that set `kOutsideTabWalk` (they keep focus by
  // click, when they had it). The keyboard focus calls it before every Tab, Shift+Tab, Ctrl+Tab.
  static void leaveOutOfTabWalk(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit KeyboardFocus(QApplication& app);
  void setKeyboardNavigation(bool keyboard);
  void scheduleUpdate();
  void updateRing();

  bool keyboard_ = false;
  bool updateQueued_ = false;
  QPointer<FocusRingOverlay> ring_;
};

// The Tab order of a window by regions, kept as a direct child of the window. `apply()` chains the controls that take
// Tab focus: those of the first region first, then the next region's, and so on, each region keeping the order its
// controls had; a control inside two regions belongs to the first one named; controls in no region keep their place
// after the last region's. The keyboard focus calls it before every Tab, Shift+Tab, Ctrl+Tab.
class FocusRegions : public QObject {
  Q_OBJECT

 public:
  FocusRegions(QWidget* window, std::function<std::vector<QWidget*>()> regions);

  void apply();
  // The window's focus regions object, or null.
  static FocusRegions* of(QWidget* window);

 private:
  QPointer<QWidget> window_;
  std::function<std::vector<QWidget*>()> regions_;
};

}  // namespace orvek
