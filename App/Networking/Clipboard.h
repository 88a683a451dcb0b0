#pragma once

// The clipboard writes of every "Copy" action.
//
// Each call returns at once; the write happens later on the clipboard queue, one write at a time in the order the
// writes were asked for, so the last request wins. Every write first clears the clipboard, then puts its content
// there, replacing whatever was on it (content of other applications included). Qt's clipboard may only be used on
// the GUI thread, so the queue runs on the main thread's event loop, a turn after the call.

#include <QtGui/QImage>

#include <optional>
#include <string>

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

}  // namespace orvek
