/*
 * Turns share data and tag counts into badge and pill texts and works out how many pills fit a
 * width; it keeps no state, and the widths come from the caller's callbacks.
 */
#include "App/HomeFeed/FeedBadges.h"

namespace orvek {

std::string sharedVMOwnerName(const std::optional<std::string>& ownerEmail, VMShareKind kind) {
  if (!ownerEmail || ownerEmail->empty()) return kind == VMShareKind::team ? "team" : "shared";
  // Split on "@" with empty pieces dropped; the first piece.
  const std::string& email = *ownerEmail;
  std::size_t start = 0;
  while (start < email.size() && email[start] == '@') ++start;
  const std::size_t end = email.find('@', start);
  // For "@ann@host" start is 1 and end is 4, which gives "ann"; without a second "@" the rest of
  // the string is taken.
  std::string piece = email.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return piece;
}

std::string sharedVMAccessibilityText(const std::optional<std::string>& ownerEmail, VMShareKind kind,
                                      bool hasShellAccess) {
  std::string text = "Shared VM, ";
  text += ownerEmail ? "owned by " + *ownerEmail : std::string("shared with you");
  if (kind == VMShareKind::team) text += " via your team";
  if (!hasShellAccess) text += ", web access only";
  return text;
}

std::string tagPillText(const std::string& tag) { return "#" + tag; }

std::string tagPillCountText(std::size_t hidden) { return "+" + std::to_string(hidden); }

std::string tagPillCountAccessibilityLabel(std::size_t hidden) { return std::to_string(hidden) + " more tags"; }

std::size_t fittingTagPillCount(std::size_t n, double availableWidth, const std::function<double(std::size_t)>& pillWidth,
                                const std::function<double(std::size_t)>& countWidth, double spacing) {
  // Testing before the decrement visits n down to 0 without wrapping the unsigned counter.
  for (std::size_t k = n + 1; k-- > 0;) {
    double width = 0;
    std::size_t parts = 0;
    for (std::size_t i = 0; i < k; ++i) {
      width += pillWidth(i);
      ++parts;
    }
    if (k < n) {
      width += countWidth(n - k);
      ++parts;
    }
    // With three pills of 40, a count of 20, spacing 4 and 110 available, k = 3 needs 128 and k =
    // 2 needs 80 + 20 + 8 = 108, so 2 is returned.
    if (parts > 1) width += spacing * static_cast<double>(parts - 1);
    if (width <= availableWidth) return k;
  }
  return 0;
}

}  // namespace orvek
