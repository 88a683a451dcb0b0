#pragma once

// The clipboard writes of every "Copy" action.
//
// Each call returns at once; the write happens later on the clipboard queue, one write at a time in the order the
// writes were asked for, so the last request wins. Every write first clears the clipboard, then puts its content
// there, replacing whatever was on it (content of other applications included). Qt's clipboard may only be used on
// the GUI thread, so the queue runs on the main thread's event loop, a turn after the call.

#include <QtGui/QImage>

#include <memory>
#include <optional>
#include <string>

class QMimeData;

namespace orvek {

// Puts the text on the clipboard as plain text.
void copyToClipboard(std::string text);
// Puts the image on the clipboard ("Copy Image").
void copyObjectToClipboard(QImage image);
// Empties the clipboard (after the writes asked for before).
void clearClipboard();

// What the clipboard holds now (main thread): its plain text, none when it holds no text; its image, none when it
// holds no image.
std::optional<std::string> clipboardText();
std::optional<QImage> clipboardImage();

// A copy, owned by the caller, of what a mime source offers now: the data of every format it lists, and its image in
// Qt's own form when it lists one. Another program's clipboard offer can be dropped by the platform while it is being
// read (the program that copied has closed), and its object with it: each format is read with one call into the
// source, the copy stops at once when the source is gone, and nothing of the source is used after. None for no
// source, a source that went away during the copy, or one that holds no data at all: nothing to paste.
std::unique_ptr<QMimeData> snapshotMimeData(const QMimeData* source);
// The clipboard's content copied the same way (main thread).
std::unique_ptr<QMimeData> clipboardSnapshot();
// A boolean property of a text field whose paste already goes through such a copy (the app's paste guard leaves
// it alone).
inline constexpr char kPastesThroughOwnCopy[] = "orvek.pastesThroughOwnCopy";

}  // namespace orvek
