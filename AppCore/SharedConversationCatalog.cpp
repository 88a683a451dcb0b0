/*
 * Merges conversation lists, keeps the share history and works out where a screenshot can be sent.
 * sections builds the picker's content: it filters the VMs to those that can receive, orders them
 * by history, then either searches or calls recents. defaultDestination picks the starting choice
 * from the same VMs, conversations and history. All of these work on the values passed in and
 * return new ones, so nothing is remembered between calls and the caller stores the updated
 * history.
 */
#include "AppCore/SharedConversationCatalog.h"

#include <algorithm>
#include <map>
#include <set>

#include "AppCore/FeedSearchQuery.h"
#include "AppCore/TextHelpers.h"
#include "Platform/Json.h"
#include "Platform/Numeric.h"
#include "Platform/Utf8Contains.h"
#include "Platform/DescribedJson.h"

namespace orvek {

// Both are stored under their member names.
BOOST_DESCRIBE_STRUCT(SharedConversationSummary, (), (conversationID, vmName, title, updatedAt))
BOOST_DESCRIBE_STRUCT(ShareHistoryEntry, (), (vmName, conversationID))

void fromJson(const platform::JsonValue& json, SharedConversationSummary& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

boost::json::value toJson(const SharedConversationSummary& s) {
  return platform::encodeDescribed<platform::MemberNameKeys>(s);
}

std::string encodeSharedConversationSummaries(const std::vector<SharedConversationSummary>& summaries) {
  return platform::encodeJson(summaries);
}

std::vector<SharedConversationSummary> decodeSharedConversationSummaries(std::string_view json) {
  return platform::decodeJson<std::vector<SharedConversationSummary>>(json);
}

void fromJson(const platform::JsonValue& json, ShareHistoryEntry& out) {
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

boost::json::value toJson(const ShareHistoryEntry& e) { return platform::encodeDescribed<platform::MemberNameKeys>(e); }

std::string encodeShareHistory(const std::vector<ShareHistoryEntry>& entries) {
  return platform::encodeJson(entries);
}

std::vector<ShareHistoryEntry> decodeShareHistory(std::string_view json) {
  return platform::decodeJson<std::vector<ShareHistoryEntry>>(json);
}

// Mixes in only the fields the kind uses, so two newVM destinations hash alike whatever their name
// fields hold.
std::size_t ShareDestinationHash::operator()(const ShareDestination& d) const noexcept {
  std::size_t h = std::hash<int>()(static_cast<int>(d.kind));
  auto mix = [&h](const std::string& s) { platform::hashCombine(h, std::hash<std::string>()(s)); };
  if (d.kind != ShareDestination::Kind::newVM) mix(d.vmName);
  if (d.kind == ShareDestination::Kind::chat) mix(d.conversationID);
  return h;
}

// An entry without a conversation stands for a new chat on its VM.
ShareDestination ShareHistoryEntry::destination() const {
  if (conversationID) return ShareDestination::chat(vmName, *conversationID);
  return ShareDestination::newChat(vmName);
}

ShareDestination ShareRecent::destination() const {
  if (const auto* chat = std::get_if<SharedConversationSummary>(&value)) {
    return ShareDestination::chat(chat->vmName, chat->conversationID);
  }
  return ShareDestination::newChat(std::get<SharedVMSummary>(value).vmName);
}

namespace SharedConversationCatalog {

// Joins the lists into one with a single summary per id, newest first. The map only removes
// duplicates; its key order is replaced by the sort below.
std::vector<SharedConversationSummary> merged(const std::vector<std::vector<SharedConversationSummary>>& lists) {
  std::map<SharedConversationSummary::ID, SharedConversationSummary> kept;
  for (const auto& list : lists) {
    for (const auto& s : list) {
      auto [it, inserted] = kept.try_emplace(s.id(), s);
      // Only a strictly later copy replaces the kept one, so on equal times the copy from the
      // earlier list stays.
      if (!inserted && s.updatedAt > it->second.updatedAt) it->second = s;
    }
  }
  std::vector<SharedConversationSummary> result;
  result.reserve(kept.size());
  for (auto& [id, s] : kept) result.push_back(std::move(s));
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    // Name and conversation break ties in time, so the same input gives the same order on each
    // call.
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    if (a.vmName != b.vmName) return a.vmName < b.vmName;
    return a.conversationID < b.conversationID;
  });
  // The cut has to follow the sort, so that the oldest summaries are the ones dropped.
  if (result.size() > limit) result.resize(limit);
  return result;
}

}  // namespace SharedConversationCatalog

namespace ShareHistory {

// Puts the entry first and takes out its earlier copy, so the history stays in order of last use:
// recording B into [A, B, C] gives [B, A, C]. An entry without a VM name leaves the history as it
// was.
std::vector<ShareHistoryEntry> recording(const ShareHistoryEntry& entry, const std::vector<ShareHistoryEntry>& history) {
  if (entry.vmName.empty()) return history;
  std::vector<ShareHistoryEntry> result{entry};
  for (const auto& e : history) {
    // Equality covers the conversation too, so a new chat and an existing chat on the same VM are
    // separate entries.
    if (e == entry) continue;
    result.push_back(e);
  }
  if (result.size() > limit) result.resize(limit);
  return result;
}

// Builds a history from plain VM names: the first mention of a name sets its place, and each
// becomes a new-chat entry. Unlike recording, it doesn't cut the result to the limit.
std::vector<ShareHistoryEntry> fromRecentVMNames(const std::vector<std::string>& names) {
  std::vector<ShareHistoryEntry> result;
  std::set<std::string> seen;
  for (const auto& name : names) {
    if (seen.insert(name).second) result.push_back({name, std::nullopt});
  }
  return result;
}

}  // namespace ShareHistory

namespace ShareDestinationList {
namespace {

// The pointer leads into vms, so it holds only while that vector is alive and unchanged; null
// means no VM of that name can receive.
const SharedVMSummary* eligibleVM(std::string_view name, const std::vector<SharedVMSummary>& vms) {
  for (const auto& vm : vms) {
    if (vm.vmName == name && vm.canReceiveSharedScreenshot()) return &vm;
  }
  return nullptr;
}

bool hasSummary(std::string_view vmName, std::string_view conversationID,
                const std::vector<SharedConversationSummary>& conversations) {
  return std::any_of(conversations.begin(), conversations.end(), [&](const SharedConversationSummary& s) {
    return s.vmName == vmName && s.conversationID == conversationID;
  });
}

// VM tokens are alternatives, so one found in the VM name is enough, while plain tokens must all
// be found in the field. Only the fields are lowercased here; tokens are compared as the query
// gives them.
bool matchesQuery(std::string_view field, const FeedSearchQuery& query, bool checkVMTokens, bool checkTokens,
                  std::string_view vmField) {
  const std::string vmLower = text::lowercased(vmField);
  if (checkVMTokens && !query.vmTokens.empty()) {
    if (std::none_of(query.vmTokens.begin(), query.vmTokens.end(),
                     [&](const std::string& t) { return platform::utf8Contains(vmLower, t); })) {
      return false;
    }
  }
  if (checkTokens) {
    const std::string lower = text::lowercased(field);
    // With no plain tokens all_of is true, so a query of VM tokens alone is decided by the VM
    // name.
    return std::all_of(query.tokens.begin(), query.tokens.end(),
                       [&](const std::string& t) { return platform::utf8Contains(lower, t); });
  }
  return true;
}

}  // namespace

bool canShare(std::string_view vmName, const std::vector<SharedVMSummary>& vms) {
  return eligibleVM(vmName, vms) != nullptr;
}

bool isAvailable(const ShareDestination& destination, const std::vector<SharedVMSummary>& vms,
                 const std::vector<SharedConversationSummary>& conversations) {
  switch (destination.kind) {
    case ShareDestination::Kind::newVM: return true;
    case ShareDestination::Kind::newChat: return canShare(destination.vmName, vms);
    case ShareDestination::Kind::chat:
      // A chat needs both a VM that can receive and a known summary; a conversation missing from
      // the list makes it unavailable.
      return canShare(destination.vmName, vms) && hasSummary(destination.vmName, destination.conversationID, conversations);
  }
  return false;
}

// VMs named in the history come first, by first mention, and the rest follow in their given order.
// History [B, X, B] with VMs [A, B, C] gives [B, A, C]: X matches no VM and the second B is
// skipped.
std::vector<SharedVMSummary> vmsInHistoryOrder(const std::vector<SharedVMSummary>& vms,
                                               const std::vector<ShareHistoryEntry>& history) {
  std::vector<SharedVMSummary> result;
  std::set<std::string> noted;
  for (const auto& entry : history) {
    if (!noted.insert(entry.vmName).second) continue;
    for (const auto& vm : vms) {
      if (vm.vmName == entry.vmName) {
        result.push_back(vm);
        break;
      }
    }
  }
  for (const auto& vm : vms) {
    if (!noted.contains(vm.vmName)) result.push_back(vm);
  }
  return result;
}

// Builds two lists, one from history and one from the user's own conversations, removes the
// overlap and interleaves them around the fold. The result holds all remaining items; foldCount
// only decides which come first.
std::vector<ShareRecent> recents(const std::vector<ShareHistoryEntry>& history, const std::vector<SharedVMSummary>& vms,
                                 const std::vector<SharedConversationSummary>& conversations,
                                 const std::vector<SharedConversationSummary>& ownConversations,
                                 const std::optional<ChatRef>& lastOpenedChat) {
  std::vector<ShareRecent> own;
  for (const auto& s : ownConversations) own.push_back(ShareRecent::chat(s));
  if (lastOpenedChat) {
    auto it = std::find_if(own.begin(), own.end(), [&](const ShareRecent& r) {
      const auto& s = std::get<SharedConversationSummary>(r.value);
      return s.vmName == lastOpenedChat->vmName && s.conversationID == lastOpenedChat->conversationID;
    });
    // Rotating moves the last opened chat to the front and keeps the order of the others.
    if (it != own.end()) std::rotate(own.begin(), it, it + 1);
  }

  std::vector<ShareRecent> fromHistory;
  for (const auto& entry : history) {
    // Leaving the last opened chat out of the history list keeps the overlap removal below from
    // taking it off the head of the own list.
    if (lastOpenedChat && entry.conversationID && entry.vmName == lastOpenedChat->vmName &&
        *entry.conversationID == lastOpenedChat->conversationID) {
      continue;
    }
    const auto vm = std::find_if(vms.begin(), vms.end(), [&](const SharedVMSummary& v) { return v.vmName == entry.vmName; });
    // Entries whose VM isn't in vms are passed over, as are chats without a summary further down;
    // the stored history isn't changed.
    if (vm == vms.end()) continue;
    if (entry.conversationID) {
      const auto s = std::find_if(conversations.begin(), conversations.end(), [&](const SharedConversationSummary& c) {
        return c.vmName == entry.vmName && c.conversationID == *entry.conversationID;
      });
      if (s == conversations.end()) continue;
      fromHistory.push_back(ShareRecent::chat(*s));
    } else {
      fromHistory.push_back(ShareRecent::newChat(*vm));
    }
  }

  // A chat in both lists keeps its history place. This has to run before the counts below, which
  // rely on the final size of own.
  std::erase_if(own, [&](const ShareRecent& r) {
    const ShareDestination d = r.destination();
    return std::any_of(fromHistory.begin(), fromHistory.end(), [&](const ShareRecent& h) { return h.destination() == d; });
  });

  // Up to two places above the fold are kept for own chats, and history takes what it can of the
  // rest. If foldCount were 5, 7 history items and 3 own chats would give h = 3 and k = 2. The
  // subtraction is unsigned, so foldCount must be at least 2.
  const std::size_t h = std::min(fromHistory.size(), foldCount - std::min<std::size_t>(own.size(), 2));
  // Own chats also fill places history leaves free: with the same 5, 1 history item and 7 own
  // chats give h = 1 and k = 4.
  const std::size_t k = std::min(own.size(), foldCount - h);
  std::vector<ShareRecent> result;
  result.reserve(own.size() + fromHistory.size());
  result.insert(result.end(), fromHistory.begin(), fromHistory.begin() + static_cast<std::ptrdiff_t>(h));
  result.insert(result.end(), own.begin(), own.begin() + static_cast<std::ptrdiff_t>(k));
  // Below the fold the remaining history comes before the remaining own chats.
  result.insert(result.end(), fromHistory.begin() + static_cast<std::ptrdiff_t>(h), fromHistory.end());
  result.insert(result.end(), own.begin() + static_cast<std::ptrdiff_t>(k), own.end());
  return result;
}

ShareDestinationSections sections(const std::vector<SharedVMSummary>& vms,
                                  const std::vector<SharedConversationSummary>& conversations,
                                  const std::vector<ShareHistoryEntry>& history,
                                  const std::optional<ChatRef>& lastOpenedChat, std::string_view queryText) {
  std::vector<SharedVMSummary> eligible;
  for (const auto& vm : vms) {
    if (vm.canReceiveSharedScreenshot()) eligible.push_back(vm);
  }
  // Ordering here, before the branches, gives both the searched and the full VM lists the history
  // order; the split at the end keeps it.
  eligible = vmsInHistoryOrder(eligible, history);
  std::set<std::string> ownNames, allNames;
  for (const auto& vm : eligible) {
    allNames.insert(vm.vmName);
    if (vm.isOwn) ownNames.insert(vm.vmName);
  }

  const FeedSearchQuery query(queryText);
  ShareDestinationSections result;
  std::vector<SharedVMSummary> vmList;
  // The test is on tokens, not on the text, so a text that yields no tokens shows the normal
  // lists. In a search, recents holds each matching conversation on an eligible VM in its given
  // order, without regard to history.
  if (!query.tokens.empty() || !query.vmTokens.empty()) {
    for (const auto& s : conversations) {
      if (!allNames.contains(s.vmName)) continue;
      if (!matchesQuery(s.title, query, true, true, s.vmName)) continue;
      result.recents.push_back(ShareRecent::chat(s));
    }
    for (const auto& vm : eligible) {
      if (matchesQuery(vm.vmName, query, true, true, vm.vmName)) vmList.push_back(vm);
    }
  } else {
    std::vector<SharedConversationSummary> ownChats;
    for (const auto& s : conversations) {
      if (ownNames.contains(s.vmName)) ownChats.push_back(s);
    }
    // Passing eligible instead of vms drops history entries for VMs that can't receive.
    result.recents = recents(history, eligible, conversations, ownChats, lastOpenedChat);
    vmList = eligible;
  }
  for (const auto& vm : vmList) (vm.isOwn ? result.ownVMs : result.sharedVMs).push_back(vm);
  return result;
}

// Tries the preselected VM, the history, the last opened chat and the first own VM in that order,
// and ends at a new VM. Each result passes isAvailable for the same vms and conversations.
ShareDestination defaultDestination(const std::optional<std::string>& preselectedVMName,
                                    const std::vector<ShareHistoryEntry>& history,
                                    const std::optional<ChatRef>& lastOpenedChat,
                                    const std::vector<SharedVMSummary>& vms,
                                    const std::vector<SharedConversationSummary>& conversations) {
  if (preselectedVMName && eligibleVM(*preselectedVMName, vms)) return ShareDestination::newChat(*preselectedVMName);
  for (const auto& entry : history) {
    if (!eligibleVM(entry.vmName, vms)) continue;
    if (entry.conversationID) {
      // When a chat's summary is gone the search goes on with the next entry; it doesn't fall back
      // to a new chat on that VM.
      if (hasSummary(entry.vmName, *entry.conversationID, conversations)) {
        return ShareDestination::chat(entry.vmName, *entry.conversationID);
      }
    } else {
      return ShareDestination::newChat(entry.vmName);
    }
  }
  // The last opened chat counts only while nothing has been shared yet. If a history exists but
  // none of its entries can be used, the choice goes straight to the first own VM.
  if (history.empty() && lastOpenedChat) {
    const bool ownEligible = std::any_of(vms.begin(), vms.end(), [&](const SharedVMSummary& vm) {
      return vm.vmName == lastOpenedChat->vmName && vm.canReceiveSharedScreenshot() && vm.isOwn;
    });
    if (ownEligible && hasSummary(lastOpenedChat->vmName, lastOpenedChat->conversationID, conversations)) {
      return ShareDestination::chat(lastOpenedChat->vmName, lastOpenedChat->conversationID);
    }
  }
  for (const auto& vm : vms) {
    if (vm.canReceiveSharedScreenshot() && vm.isOwn) return ShareDestination::newChat(vm.vmName);
  }
  return ShareDestination::newVM();
}

}  // namespace ShareDestinationList
}  // namespace orvek
