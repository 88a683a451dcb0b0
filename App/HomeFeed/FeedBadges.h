#pragma once

// The small marks of the feed rows: the archived badge, the badge of a VM shared with the user, the pin mark, and
// the line of tag pills that shows as many tags as fit and counts the rest. Texts and fitting are pure functions;
// the painter draws them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"

namespace orvek {

// The owner text of the shared-VM badge: the address's local part, else "team" for a team share and "shared".
std::string sharedVMOwnerName(const std::optional<std::string>& ownerEmail, VMShareKind kind);
// The badge's accessibility text.
std::string sharedVMAccessibilityText(const std::optional<std::string>& ownerEmail, VMShareKind kind,
                                      bool hasShellAccess);

inline constexpr const char* kArchivedBadgeText = "Archived";
inline constexpr const char* kArchivedBadgeIdentifier = "archived-badge";
inline constexpr const char* kSharedVMBadgeIdentifier = "shared-vm-badge";
inline constexpr const char* kPinnedGlyphIdentifier = "conversation-pinned";
inline constexpr const char* kTagPillIdentifier = "conversation-tag-pill";

// The text of a tag pill: "#" and the tag.
std::string tagPillText(const std::string& tag);
// The count after the pills: "+" and the number of hidden tags; its accessibility label.
std::string tagPillCountText(std::size_t hidden);
std::string tagPillCountAccessibilityLabel(std::size_t hidden);

// How many of the tags a fitting pill row shows in `availableWidth`: the largest k (from n down to 0) whose line
// of k pills and, when tags are left over, the count fits. `pillWidth(i)` is the ideal width of the i-th pill,
// `countWidth(hidden)` that of the count text; pills and count are `spacing` apart. With nothing fitting, 0.
std::size_t fittingTagPillCount(std::size_t n, double availableWidth, const std::function<double(std::size_t)>& pillWidth,
                                const std::function<double(std::size_t)>& countWidth, double spacing = 4);

}  // namespace orvek
