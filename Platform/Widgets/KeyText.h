#pragma once

// What a key event's text holds, read by code point: a character outside the Basic Multilingual Plane (most emoji)
// comes as two UTF-16 units, and its first unit alone is no printable character.
//
//   if (platform::startsWithPrintable(event->text())) type(event->text());

#include <QtCore/QChar>
#include <QtCore/QString>

namespace platform {

// The first code point of `text` (a surrogate pair read as one); 0 for an empty text.
inline char32_t firstCodePoint(const QString& text) {
  if (text.isEmpty()) return 0;
  const QChar first = text.at(0);
  if (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) {
    return QChar::surrogateToUcs4(first, text.at(1));
  }
  return first.unicode();
}

// Whether the text begins with a printable character (letters, marks, symbols, emoji, spaces).
inline bool startsWithPrintable(const QString& text) {
  return !text.isEmpty() && QChar::isPrint(firstCodePoint(text));
}

}  // namespace platform
