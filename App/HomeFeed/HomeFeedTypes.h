#pragma once

// The small values of the home feed: the services of one account as the feed uses them, the requests that present
// sheets, the pinned assistant conversations, the sidebar's measured list extent, the chats under a VM row, the
// load generation counter, and the feed's three enumerations with the raw strings they are stored under.
// Plain values; the services inside `HomeAccountContext` are shared, so copies of a context reach the same ones.

#include <QtCore/QUuid>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "App/Shell/SidebarMode.h"
#include "App/SignIn/AccountServices.h"
#include "App/Workspace/WindowRoles.h"
#include "AppCore/AuthAccounts.h"

namespace orvek {

class APIClient;
class ChannelViewModelCache;
class DrevanKitEngine;
class VMStreamManager;

// ---------------------------------------------------------------------------------------------------------------
// Enumerations

// HomeMode (what the sidebar lists: VMs with their chats, or conversations) is the shell's (SidebarMode.h).
// The order of the feed.
// The scene phase of a window, as the feed's foreground handlers see it.
enum class HomeFeedScenePhase { active, inactive, background };

enum class FeedSortOrder { recent, alphabetical };
// How much of each conversation row is shown.
enum class ConversationFeedDensity { tiny, small, medium, full };

inline constexpr std::array<HomeMode, 2> kAllHomeModes = {HomeMode::vms, HomeMode::conversations};
inline constexpr std::array<FeedSortOrder, 2> kAllFeedSortOrders = {FeedSortOrder::recent, FeedSortOrder::alphabetical};
inline constexpr std::array<ConversationFeedDensity, 4> kAllConversationFeedDensities = {
    ConversationFeedDensity::tiny, ConversationFeedDensity::small, ConversationFeedDensity::medium,
    ConversationFeedDensity::full};

// The raw strings ("vms", "recent", "tiny", ...) and back; only the exact raw string (case-sensitive) gives a case.
std::string_view rawValue(HomeMode mode);
std::string_view rawValue(FeedSortOrder order);
std::string_view rawValue(ConversationFeedDensity density);
std::optional<HomeMode> homeModeFromRaw(std::string_view raw);
std::optional<FeedSortOrder> feedSortOrderFromRaw(std::string_view raw);
std::optional<ConversationFeedDensity> conversationFeedDensityFromRaw(std::string_view raw);

// ---------------------------------------------------------------------------------------------------------------
// Sheet requests and pinned rows

// The conversation whose tags are being edited, with the base URL of its VM's agent.
struct TaggingTarget {
  RecentConversation conversation;
  std::string drevanURL;

  const std::string& id() const { return conversation.conversationID; }
};

// A request to show the new-VM sheet; each request gets a fresh id.
struct NewVMSheetRequest {
  QUuid id;

  static NewVMSheetRequest make() { return NewVMSheetRequest{QUuid::createUuid()}; }
  friend bool operator==(const NewVMSheetRequest&, const NewVMSheetRequest&) = default;
};

// A request to show the new-conversation form with initial values.
struct NewConvoRequest {
  std::string initialDraft;
  std::optional<std::string> initialTargetVM;
  std::optional<std::string> editingDraftID;
  std::optional<std::string> initialModel;

  // editingDraftID "|" initialTargetVM "|" initialDraft, absent parts written "<new>"; the model plays no part.
  std::string id() const;
  std::size_t hashValue() const;
  friend bool operator==(const NewConvoRequest&, const NewConvoRequest&) = default;
};

// The pinned assistant conversation of one account.
struct AssistantPin {
  std::string accountID;
  RecentConversation conv;

  // accountID "|" VM name "|" conversation id.
  std::string id() const;
  friend bool operator==(const AssistantPin&, const AssistantPin&) = default;
};

// The extent of the sidebar list's content and of its visible area, in points.
struct ListFit {
  double content = 0;
  double visible = 0;
  friend bool operator==(const ListFit&, const ListFit&) = default;
};

// The chats listed under one VM row, and whether the row shows its archived chats.
struct VMRecentChats {
  std::vector<RecentConversation> recent;
  bool showsArchived = false;
  friend bool operator==(const VMRecentChats&, const VMRecentChats&) = default;
};

// A header ("#a · #b", or "Untagged") and the feed items of one tag group.
struct FeedTagGroup {
  std::string header;
  std::vector<RecentFeedItem> items;
  friend bool operator==(const FeedTagGroup&, const FeedTagGroup&) = default;
};

// The generation counter by which a load recognises that a newer load started after it.
struct HomeFeedReloadGate {
  std::int64_t generation = 0;

  // Starts a new load: raises the generation and answers it.
  std::int64_t next() { return ++generation; }
  bool isCurrent(std::int64_t g) const { return g == generation; }
  friend bool operator==(const HomeFeedReloadGate&, const HomeFeedReloadGate&) = default;
};

// The label the feed gives an account: its e-mail when it has one, else its display label.
std::string feedAccountLabel(const AuthAccount& account);

}  // namespace orvek

template <>
struct std::hash<orvek::NewConvoRequest> {
  std::size_t operator()(const orvek::NewConvoRequest& r) const { return r.hashValue(); }
};
template <>
struct std::hash<orvek::HomeMode> {
  std::size_t operator()(orvek::HomeMode m) const { return std::hash<std::string_view>{}(orvek::rawValue(m)); }
};
template <>
struct std::hash<orvek::FeedSortOrder> {
  std::size_t operator()(orvek::FeedSortOrder m) const { return std::hash<std::string_view>{}(orvek::rawValue(m)); }
};
template <>
struct std::hash<orvek::ConversationFeedDensity> {
  std::size_t operator()(orvek::ConversationFeedDensity m) const {
    return std::hash<std::string_view>{}(orvek::rawValue(m));
  }
};
