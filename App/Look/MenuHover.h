#pragma once

// A tool button whose menu was open while the pointer left it hears nothing of the leave: the open menu has the
// pointer, and once it closes the button still counts as under the mouse and keeps drawing its hover box until the
// pointer comes back and leaves again. The app's style calls this for every menu it polishes; once the menu has
// closed, the button it belongs to (its parent) is told the pointer left when the pointer is no longer over it.
//
//   forgetHoverWhenClosed(menu);

class QMenu;

namespace orvek {

void forgetHoverWhenClosed(QMenu* menu);

}  // namespace orvek
