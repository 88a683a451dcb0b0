#pragma once

// What a chat bubble of the transcript decides without widgets: the items of its context menu, what Copy copies,
// the menu's time line, the room under it, and where Share writes.
//
//   for (auto item : ChatBubbleRules::menuItems(hasForkID, hasFork, hasSlackLink)) ...

#include <QtCore/QByteArray>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

namespace ChatBubbleRules {

enum class MenuItem { copy, share, selectText, fork, openInSlack, timestamp };
// The context menu's items in order: Fork only with a fork message id and a fork action, Open in Slack only with
// a link.
std::vector<MenuItem> menuItems(bool hasForkMessageID, bool hasForkAction, bool hasSlackLink);
// What Copy copies: the selection when it is not empty, else the whole copy text.
std::string copiedText(const std::string& selectedText, const std::string& copyText);
// The menu's time line, in the locale's medium date and short time ("Mar 4, 2025 at 9:41 AM" style).
QString timestampText(platform::Instant when, const QLocale& locale);

constexpr int kUserMaxWidth = 560;
constexpr int kCopyButtonRoom = 22;
// Space under the bubble: room for the copy button of a user bubble.
int bottomSpace(bool isUser, bool showsCopyButton);
// Share (the desktop has no share sheet) writes the text or image where the user chose: the error text when that
// failed, the file left as it was.
std::optional<std::string> saveSharedFile(const QString& path, const QByteArray& bytes);

}  // namespace ChatBubbleRules

}  // namespace orvek
