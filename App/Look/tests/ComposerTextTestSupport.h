#pragma once

// Text as a test's message shows it: printable ASCII as it is, every other character as \uXXXX, a long text by its
// ends.

#include <QtCore/QString>

#include <cstdio>
#include <string>

namespace composer_test_support {

inline std::string shown(const QString& text) {
  std::string out;
  if (text.size() > 400) return shown(text.left(200)) + " ... " + shown(text.right(200));
  for (const QChar c : text) {
    if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
      out += static_cast<char>(c.unicode());
    } else {
      char buffer[12];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c.unicode());
      out += buffer;
    }
  }
  return out;
}

}  // namespace composer_test_support
