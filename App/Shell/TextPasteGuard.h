#pragma once

// Pasting with the keyboard into the app's text fields goes through a one-pass copy of the clipboard's offer. Qt's own
// paste reads the offer more than once, and the platform can drop the offer of a program that has closed during the
// first read, so that the next read uses a freed object. The guard takes the paste key of every editable line field
// and text editor and inserts the text of the copy itself; an offer with nothing left pastes nothing. Fields that
// paste through a copy of their own (the composer's editor) carry the property kPastesThroughOwnCopy (Clipboard.h)
// and are left alone.
//
//   installTextPasteGuard();   // once per process; later calls do nothing

class QAction;

namespace orvek {

void installTextPasteGuard();
// Whether a menu action is the standard text menus' Paste.
bool isPasteAction(const QAction* action);

}  // namespace orvek
