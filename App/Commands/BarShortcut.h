#pragma once

// The nine shortcuts that the window bar's controls share with their menu items: one key and modifier set per
// command, so a menu item, a tooltip and a hint never disagree.
//
//   BarShortcut::chat().sequence();   // Meta+Ctrl+C
//   BarShortcut::chat().label;        // "⌃⌘C"
//   BarShortcut::forMode(VMMode::web) == BarShortcut::web();
//
// Ctrl stands for Command, Meta for Control. Two shortcuts are equal when their labels are.

#include <QtCore/QString>
#include <QtGui/QKeySequence>

#include <string>

#include "App/Tabs/Tab.h"

namespace orvek {

// How a shortcut written in key glyphs ("⌃⌘C", "⇧⌘N", "⌘.") reads on this desktop, the way menus print their
// shortcuts ("Meta+Ctrl+C"): Command is Ctrl, Option is Alt, Control is Meta. Text that is not such a label comes
// back as it is.
QString shortcutDisplayText(const std::string& glyphLabel);

struct BarShortcut {
  enum class Extra { control, shift };

  char key = 'a';  // lower-case letter
  Extra extra = Extra::control;
  std::string label;

  BarShortcut(char key, Extra extra);

  // The key sequence: the letter with Ctrl and the extra modifier (Meta for control, Shift for shift).
  QKeySequence sequence() const;
  // Tooltip text of a control with this shortcut: "Title (⌃⌘C)".
  std::string tooltip(const std::string& title) const { return title + " (" + label + ")"; }

  friend bool operator==(const BarShortcut& a, const BarShortcut& b) { return a.label == b.label; }

  static const BarShortcut& chat();
  static const BarShortcut& web();
  static const BarShortcut& terminal();
  static const BarShortcut& info();
  static const BarShortcut& diff();
  static const BarShortcut& gitGraph();
  static const BarShortcut& newChat();
  static const BarShortcut& voiceCall();
  static const BarShortcut& openInBrowser();
  // The shortcut of a VM mode.
  static const BarShortcut& forMode(VMMode mode);
};

}  // namespace orvek
