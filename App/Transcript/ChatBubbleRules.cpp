/*
 * Holds the bubble's decisions as free functions that keep no state, so they can be called without
 * a widget.
 */
#include "App/Transcript/ChatBubbleRules.h"

#include <QtCore/QDateTime>
#include <QtCore/QSaveFile>

namespace orvek {

namespace ChatBubbleRules {

std::vector<MenuItem> menuItems(bool hasForkMessageID, bool hasForkAction, bool hasSlackLink) {
  std::vector<MenuItem> items{MenuItem::copy, MenuItem::share, MenuItem::selectText};
  if (hasForkMessageID && hasForkAction) items.push_back(MenuItem::fork);
  if (hasSlackLink) items.push_back(MenuItem::openInSlack);
  items.push_back(MenuItem::timestamp);
  return items;
}

std::string copiedText(const std::string& selectedText, const std::string& copyText) {
  return selectedText.empty() ? copyText : selectedText;
}

QString timestampText(platform::Instant when, const QLocale& locale) {
  // Adding the offset turns the instant into Unix seconds, and QDateTime wants milliseconds: 1.5
  // seconds becomes 1500. The resulting date and time are in the local time zone.
  const auto date = QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>((when.secondsSinceReference + platform::Instant::kUnixOffset) * 1000));
  return locale.toString(date.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
         locale.toString(date.time(), locale.timeFormat(QLocale::ShortFormat));
}

int bottomSpace(bool isUser, bool showsCopyButton) { return isUser && showsCopyButton ? kCopyButtonRoom : 0; }

std::optional<std::string> saveSharedFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file, and commit() moves it over the target. A failed open or
  // a short write skips the commit, so an existing file stays untouched.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return "Couldn\u2019t save the file: " + file.errorString().toStdString();
  }
  return std::nullopt;
}

}  // namespace ChatBubbleRules

}  // namespace orvek
