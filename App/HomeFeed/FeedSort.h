#pragma once

// The orders in which the home feed lists its VMs, conversations, tags, tag groups, search matches and names. Each
// order is an ordering predicate ("a goes before b"); every sort that uses one is stable, so elements the predicate
// does not separate keep their input order.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Conversation/VMChooser.h"
#include "App/Networking/API/VMValues.h"
#include "DrevanKit/StoreFeedValues.h"
#include "Platform/Instant.h"

namespace orvek::FeedSort {

// The date before every other date (the store's); a VM without activity sorts after every dated item.
using DrevanKit::kDistantPast;

// Plain order: Unicode scalar values after canonical composition; case-sensitive, locale-independent.
bool plainLess(std::string_view a, std::string_view b);
// Plain order with runs of digits compared by value ("vm-2" before "vm-10"; still case-sensitive: "Zeta" before
// "alpha"). Names that are not ASCII are compared in plain order.
bool plainNumericLess(std::string_view a, std::string_view b);
// Localized order: the standard order of names (the user's locale, ignoring case, numbers by value: "vm-2" before
// "vm-10"); strings that differ only in case are equal.
bool localizedLess(std::string_view a, std::string_view b);

// The list sorted in plain order (sets of names turned into lists shown or stored the same way every time).
std::vector<std::string> plainSorted(std::vector<std::string> names);
std::vector<std::string> plainSorted(const std::set<std::string>& names);
// Tags sorted in localized order (stable).
std::vector<std::string> tagSorted(std::vector<std::string> tags);

platform::Instant sortDate(const RecentFeedItem& item);
// The VM of a row: the VM's own, or the conversation's.
const std::string& itemVMName(const RecentFeedItem& item);
std::string sortTitle(const RecentFeedItem& item);

// Newest activity first; equal dates by item identity, two VMs of one date by name in plain numeric order.
bool recentItemComparator(const RecentFeedItem& a, const RecentFeedItem& b);
// Titles A to Z ignoring case.
bool alphabeticalItemComparator(const RecentFeedItem& a, const RecentFeedItem& b);
// Stronger match first; equal ranks newest first.
bool searchRankComparator(const std::pair<RecentFeedItem, int>& a, const std::pair<RecentFeedItem, int>& b);
// Tagged keys before the untagged one; tagged keys by their tags joined with "," in localized order.
bool tagGroupKeyComparator(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The VM with the later latest activity first. Only for names present in `latest`.
bool vmRecencyComparator(const std::map<std::string, platform::Instant>& latest, const std::string& a,
                         const std::string& b);
// Newest `updatedAt` first.
bool archivedConversationComparator(const RecentConversation& a, const RecentConversation& b);

// Stable sorts of whole lists by the orders above.
std::vector<RecentFeedItem> sortedRecent(std::vector<RecentFeedItem> items);
std::vector<RecentFeedItem> sortedAlphabetical(std::vector<RecentFeedItem> items);
// The same for rows given as pointers: only the pointers move.
std::vector<const RecentFeedItem*> sortedAlphabetical(std::vector<const RecentFeedItem*> items);
std::vector<VMListItem> sortedByVMName(std::vector<VMListItem> vms);
std::vector<RecentConversation> sortedArchived(std::vector<RecentConversation> conversations);

// The tags of the listed VM named like the item's VM (exact name), in tag order; empty when none is listed.
std::vector<std::string> tagKey(const RecentFeedItem& item, const std::vector<VMListItem>& allVMs);
// Every tag of every listed VM once, in tag order.
std::vector<std::string> allVMTags(const std::vector<VMListItem>& allVMs);

struct TagGroup {
  std::vector<std::string> key;
  std::string title;  // "#a · #b", or "Untagged" for the empty key
  std::vector<RecentFeedItem> items;
};

// A tag group's title: "#a · #b" for the key ["a", "b"], "Untagged" for the empty key.
std::string tagGroupTitle(const std::vector<std::string>& key);

// The items grouped by tag key: keys in order of first appearance, then sorted by the tag group order (the
// untagged group last); items keep the given order inside a group.
std::vector<TagGroup> groupFeedByTags(const std::vector<RecentFeedItem>& items, const std::vector<VMListItem>& allVMs);

// VM names most recently active first. Shared VMs are skipped unless `showSharedVMs`; listed VMs without an item in
// the feed follow in list order.
std::vector<std::string> vmOrderByRecency(const std::vector<RecentFeedItem>& feed,
                                          const std::vector<VMListItem>& allVMs, bool showSharedVMs);

// One VM the VM chooser offers.
using VMChoice = orvek::VMChoice;

// The chooser's candidates: the VMs the feed shows, in its order, then every other listed VM in plain name order.
std::vector<VMChoice> vmChooserCandidates(const std::vector<RecentFeedItem>& feed,
                                          const std::vector<VMListItem>& allVMs);

// The VM a new chat preselects: the last used one while it is listed, else the first own VM of the feed, else the
// first own listed VM, else the first feed VM, else the first listed VM. Each VM comes with its share kind.
std::optional<std::string> defaultNewChatVMChoice(const std::optional<std::string>& lastUsed,
                                                  const std::vector<std::pair<std::string, VMShareKind>>& feedVMs,
                                                  const std::vector<std::pair<std::string, VMShareKind>>& listedVMs);

}  // namespace orvek::FeedSort
