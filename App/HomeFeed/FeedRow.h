#pragma once

// One entry of the home feed's sidebar list (a VM or a conversation) as a plain value, and the pure decisions of
// what its row shows: titles, the unread mark, the meta pieces of the secondary line, dimming and opacity. The
// painter (FeedRowPainter.h) lays these out and draws them; the list builder (FeedRowList.h) fills them.

#include <optional>
#include <string>
#include <vector>

#include "App/HomeFeed/FeedBadges.h"
#include "App/Networking/API/VMValues.h"
#include "App/SignIn/SessionServices.h"
#include "Platform/Instant.h"

namespace orvek {

// The inline controls of a VM row: the recent-chats toggle (only when the VM's chats are listed under it) and the
// active-conversation badge.
struct VMRowControls {
  RecentVM vm;
  bool isRefreshing = false;
  std::optional<std::string> error;
  std::optional<bool> chatsExpanded;

  friend bool operator==(const VMRowControls&, const VMRowControls&) = default;
};

// What the active-conversation badge of a VM row shows.
struct ActiveConversationBadgeContent {
  enum class Kind { progress, error, count };
  Kind kind = Kind::count;
  bool accentSymbol = false;         // the bubbles symbol in the accent colour (fetched, at least one active)
  std::optional<std::string> count;  // the count text, only when the count is known
  bool countIsPrimary = false;
  bool clearBackground = false;      // refreshing, or any error (even an empty one)
  std::string accessibilityLabel;
  std::string accessibilityHint;

  friend bool operator==(const ActiveConversationBadgeContent&, const ActiveConversationBadgeContent&) = default;
};

ActiveConversationBadgeContent activeConversationBadgeContent(const VMRowControls& controls);

// The one-click actions of a conversation row; an absent optional action hides its button.
struct ConversationRowActions {
  std::string conversationID;
  bool isPinned = false;
  bool hasTogglePin = false;
  bool hasEditTags = false;
  bool archiveEnabled = true;  // false: the archive button does nothing (drafts, archived conversations)
  bool hasUnarchive = false;
  bool hasDeleteDraft = false;
  double width = 22;
  double height = 20;

  friend bool operator==(const ConversationRowActions&, const ConversationRowActions&) = default;
};

// The parts of a row a click can land on.
enum class FeedRowHit {
  none,
  open,          // the row itself (or its padding)
  chatsToggle,   // VM row: show or hide its recent chats
  badge,         // VM row: the active-conversation badge
  togglePin,     // conversation row actions
  editTags,
  archive,
  unarchive,
  deleteDraft,
};

// A row of the feed as the list builder fills it.
struct FeedRow {
  RecentFeedItem item;
  std::optional<VMStreamManager::ConnectionState> connectionState;  // only with the connectivity setting on
  std::optional<std::string> accountLabel;  // only in the all-accounts view with more than one account
  bool isDeleting = false;
  std::optional<VMRowControls> vmControls;
  bool showsArchived = false;
  bool nestedUnderVM = false;
  bool titleEditing = false;  // the inline rename field replaces the title
  bool tiny = false;
  std::optional<ConversationRowActions> actions;
  bool isShowingOnScreen = false;  // the conversation is the one on screen
  bool isArchiving = false;        // an archive request for the conversation is running

  friend bool operator==(const FeedRow&, const FeedRow&) = default;
};

// A piece of a row's secondary line, in one of the text roles and colours of the feed rows.
struct FeedMetaPiece {
  enum class Role { caption, caption2 };
  enum class Tone { secondary, tertiary };
  std::string text;
  Role role = Role::caption;
  Tone tone = Tone::secondary;
  bool monospaced = false;

  friend bool operator==(const FeedMetaPiece&, const FeedMetaPiece&) = default;
};

// The pieces joined with the tertiary " · " separator (in caption2) between each two; one piece stands alone.
std::vector<FeedMetaPiece> joinedFeedMetaText(const std::vector<FeedMetaPiece>& pieces);
// The joined pieces as plain text.
std::string feedMetaPlainText(const std::vector<FeedMetaPiece>& joined);

// VM row: account label, the status when it is not "running", then the tags each after "#".
std::vector<FeedMetaPiece> vmMetaPieces(const RecentVM& vm, const std::optional<std::string>& accountLabel);
// Conversation VM line: account label, then the VM name in the monospaced design.
std::vector<FeedMetaPiece> conversationVMLinePieces(const RecentConversation& c,
                                                    const std::optional<std::string>& accountLabel);

// The title a conversation row shows: its title, else "New draft" for a draft and "Untitled" otherwise.
std::string feedConversationTitle(const RecentConversation& c);
// The unread dot shows for an unread conversation unless it is working, on screen, archived, or a top-level
// conversation whose last turn was interrupted.
bool feedRowShowsUnreadMark(const RecentConversation& c, bool isShowingOnScreen);
// A VM's emoji is dimmed when it is not running or is being deleted.
bool feedRowVMEmojiDimmed(const RecentVM& vm, bool isDeleting);
// The conversation's subtitle: a draft's text (up to two lines), else its snippet as plain text (the agent writes
// it in Markdown: "![diagram](d.png)" shows "diagram"), else nothing.
std::optional<std::string> feedConversationSubtitle(const RecentConversation& c);
// Whole-row opacity: 0.55 for a VM being deleted, 0.8 for an archived conversation, 1 otherwise.
double feedRowOpacity(const FeedRow& row);

// The badge over a VM's emoji that shows its agent stream: nothing while disconnected, a 6-point dot while
// connecting (the secondary colour at 40 %) or live (green at 90 %), and the 8-point "arrow.up.circle.fill" (yellow)
// for an agent too old to stream or "exclamationmark.triangle.fill" (orange) for a failed stream. The symbols follow
// the app's text scale; the dots do not.
struct ConnectionIndicator {
  enum class Shape { none, circle, symbol };
  enum class Tint { secondary, green, yellow, orange };
  Shape shape = Shape::none;
  Tint tint = Tint::secondary;
  double opacity = 1;
  double size = 0;  // points: the dot's diameter or the symbol's size
  std::string symbol;
  std::string accessibleName;

  static ConnectionIndicator forState(const VMStreamManager::ConnectionState& state, double textScale);
  friend bool operator==(const ConnectionIndicator&, const ConnectionIndicator&) = default;
};

}  // namespace orvek
