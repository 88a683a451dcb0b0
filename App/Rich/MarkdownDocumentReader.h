#pragma once

// The rules of the Markdown document reader: the text-size step shared by every reader (stored under
// "markdownReader.textSizeStep", 0...8, default 3), the body font size it gives, the task-list check boxes put in
// before rendering, and which links the reader lets out.
//
//   const int step = MarkdownReader::storedStep(defaults);               // 3 until one is chosen
//   const double points = MarkdownReader::bodyPointSize(step, 1.0, appScale);  // 14 at the defaults
//   QString shown = MarkdownReader::renderTaskListMarkers(text);           // "- [ ] a" -> "- \u2610 a"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace orvek::MarkdownReader {

inline constexpr const char* kTextSizeStepKey = "markdownReader.textSizeStep";
inline constexpr int kDefaultStep = 3;
inline constexpr double kBasePointSize = 14;

// The stored step as written (outside 0...8 when set so by hand); the default when none is stored.
std::int64_t storedStep(const platform::UserDefaults& defaults);
// The factor of a step, the step first limited to 0...8: 0.7, 0.8, 0.9, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0.
double stepFactor(std::int64_t step);
// 14 x typeScale x factor(step) x appScale.
double bodyPointSize(std::int64_t step, double typeScale, double appScale);

// What the size buttons do with the stored step: one down or up, kept within 0...8; and when they are disabled.
std::int64_t smaller(std::int64_t step);
std::int64_t larger(std::int64_t step);
bool canMakeSmaller(std::int64_t step);
bool canMakeLarger(std::int64_t step);

// Replaces the brackets of task-list items ("- [ ]", "1. [x]") with ballot boxes, outside fenced code; the text
// comes back untouched when it holds no bracket pair.
QString renderTaskListMarkers(const QString& text);

// The document's text: the bytes as UTF-8 with the task markers replaced; empty when they are not UTF-8.
QString documentText(const std::string& bytes);

enum class LinkResult { handled, discarded };
// http, https and mailto links go to `open`; anything else (relative, file, other schemes) is discarded.
template <typename Open>
LinkResult handleLink(const QUrl& url, Open&& open) {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
    return LinkResult::discarded;
  }
  open(url);
  return LinkResult::handled;
}

}  // namespace orvek::MarkdownReader
