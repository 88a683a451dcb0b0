/*
 * Derives what a feed row displays from plain values: badge, secondary line, title, subtitle,
 * unread mark, opacity and connection indicator. The functions keep no state and can be called in
 * any order, except that the secondary line is built in steps: a piece builder returns bare
 * pieces, `joinedFeedMetaText` puts separators between them, and `feedMetaPlainText` flattens the
 * joined result.
 */
#include "App/HomeFeed/FeedRow.h"
#include "App/Markdown/MarkdownPreview.h"


namespace orvek {

ActiveConversationBadgeContent activeConversationBadgeContent(const VMRowControls& controls) {
  const RecentVM& vm = controls.vm;
  ActiveConversationBadgeContent content;
  content.clearBackground = controls.isRefreshing || controls.error.has_value();
  // A running refresh takes precedence over an error that is still set.
  if (controls.isRefreshing) {
    content.kind = ActiveConversationBadgeContent::Kind::progress;
  } else if (controls.error && !controls.error->empty()) {
    content.kind = ActiveConversationBadgeContent::Kind::error;
  } else {
    content.kind = ActiveConversationBadgeContent::Kind::count;
    content.accentSymbol = vm.conversationsFetched && vm.activeConversationCount >= 1;
    // Until the first fetch the count is left absent rather than shown as 0. A fetched 0 does
    // show, without the accent or the primary colour.
    if (vm.conversationsFetched) {
      content.count = std::to_string(vm.activeConversationCount);
      content.countIsPrimary = vm.activeConversationCount >= 1;
    }
  }
  if (controls.isRefreshing) {
    content.accessibilityLabel = "Refreshing conversations for " + vm.vmName;
  } else if (controls.error) {
    content.accessibilityLabel = "Failed to refresh conversations for " + vm.vmName;
  } else if (!vm.conversationsFetched) {
    content.accessibilityLabel = "Conversation count unknown";
  } else {
    content.accessibilityLabel = std::to_string(vm.activeConversationCount) + " active conversation" +
                                 (vm.activeConversationCount == 1 ? "" : "s");
  }
  // The error is tested without regard to refreshing: during a retry the label says "Refreshing"
  // while the hint still gives the last error.
  content.accessibilityHint =
      controls.error ? *controls.error : std::string("Show conversations on this VM. Long-press to refresh.");
  return content;
}

// Three pieces become five entries, with a separator before each piece but the first; an empty
// list stays empty.
std::vector<FeedMetaPiece> joinedFeedMetaText(const std::vector<FeedMetaPiece>& pieces) {
  std::vector<FeedMetaPiece> joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back({" \u00B7 ", FeedMetaPiece::Role::caption2, FeedMetaPiece::Tone::tertiary, false});
    joined.push_back(pieces[i]);
  }
  return joined;
}

std::string feedMetaPlainText(const std::vector<FeedMetaPiece>& joined) {
  std::string out;
  for (const auto& piece : joined) out += piece.text;
  return out;
}

std::vector<FeedMetaPiece> vmMetaPieces(const RecentVM& vm, const std::optional<std::string>& accountLabel) {
  std::vector<FeedMetaPiece> pieces;
  if (accountLabel) pieces.push_back({*accountLabel, FeedMetaPiece::Role::caption, FeedMetaPiece::Tone::secondary});
  if (vm.status != "running") {
    pieces.push_back({vm.status, FeedMetaPiece::Role::caption2, FeedMetaPiece::Tone::tertiary});
  }
  // All tags form one piece, so they are parted by spaces and not by the dot separator: "web" and
  // "db" give "#web #db".
  if (!vm.tags.empty()) {
    std::string tags;
    for (const auto& tag : vm.tags) {
      if (!tags.empty()) tags += ' ';
      tags += "#" + tag;
    }
    pieces.push_back({tags, FeedMetaPiece::Role::caption, FeedMetaPiece::Tone::secondary});
  }
  return pieces;
}

std::vector<FeedMetaPiece> conversationVMLinePieces(const RecentConversation& c,
                                                    const std::optional<std::string>& accountLabel) {
  std::vector<FeedMetaPiece> pieces;
  if (accountLabel) pieces.push_back({*accountLabel, FeedMetaPiece::Role::caption2, FeedMetaPiece::Tone::secondary});
  pieces.push_back({c.vmName, FeedMetaPiece::Role::caption2, FeedMetaPiece::Tone::secondary, true});
  return pieces;
}

std::string feedConversationTitle(const RecentConversation& c) {
  if (c.title && !c.title->empty()) return *c.title;
  return c.isDraft ? "New draft" : "Untitled";
}

bool feedRowShowsUnreadMark(const RecentConversation& c, bool isShowingOnScreen) {
  if (!c.unread) return false;
  if (c.working || isShowingOnScreen || c.isArchived) return false;
  // Interruption hides the mark only for a conversation without a parent; an interrupted child
  // conversation keeps it.
  if (!c.parentConversationID && c.turnInterrupted) return false;
  return true;
}

bool feedRowVMEmojiDimmed(const RecentVM& vm, bool isDeleting) { return vm.status != "running" || isDeleting; }

std::optional<std::string> feedConversationSubtitle(const RecentConversation& c) {
  // A draft with no text yet falls through to its snippet.
  if (c.isDraft && !c.draftText.empty()) return c.draftText;
  if (c.snippet && !c.snippet->empty()) {
    // A snippet can be nothing but markup; if no text remains, the row gets no subtitle instead of
    // a blank one.
    std::string text = markdownSnippetText(*c.snippet);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

double feedRowOpacity(const FeedRow& row) {
  if (row.item.asVM()) return row.isDeleting ? 0.55 : 1.0;
  // An item that is not a VM must hold a conversation, since the pointer is used unchecked.
  // `isDeleting` has no effect on these rows.
  return row.item.asConversation()->isArchived ? 0.8 : 1.0;
}

ConnectionIndicator ConnectionIndicator::forState(const VMStreamManager::ConnectionState& state, double textScale) {
  using Kind = VMStreamManager::ConnectionState::Kind;
  ConnectionIndicator badge;
  switch (state.kind) {
    case Kind::disconnected:
      // The default indicator already means nothing to draw: no shape and size 0.
      break;
    case Kind::connecting:
      badge = {Shape::circle, Tint::secondary, 0.4, 6, {}, "Connecting"};
      break;
    case Kind::connectedStream2:
      badge = {Shape::circle, Tint::green, 0.9, 6, {}, "Live connection (stream2)"};
      break;
    case Kind::unsupported:
      // Only the symbols grow with the text scale: at 1.5 they measure 12 points, while the dots
      // above stay at 6.
      badge = {Shape::symbol, Tint::yellow, 1, 8 * textScale, "arrow.up.circle.fill", "Update Drevan for live updates"};
      break;
    case Kind::error:
      badge = {Shape::symbol, Tint::orange, 1, 8 * textScale, "exclamationmark.triangle.fill",
               "Connection error: " + state.message};
      break;
  }
  return badge;
}

}  // namespace orvek
