/*
 * Orders and groups the home feed's rows, VMs, tags and names. Small comparators define each
 * order, and the list functions take their input by value or copy from it, sort stably and return
 * the result, so the caller's list is left alone unless it is moved in. Grouping and VM ordering
 * first collect entries in order of appearance with a map for lookup, then sort, so ties keep that
 * order. No state is kept between calls.
 */
#include "App/HomeFeed/FeedSort.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "AppCore/VMEmoji.h"
#include "Platform/StandardOrder.h"
#include "Platform/Text.h"

namespace orvek::FeedSort {
namespace {

std::string feedSortJoined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool feedSortSearchRankBefore(const RecentFeedItem& a, int rankA, const RecentFeedItem& b, int rankB) {
  if (rankA != rankB) return rankA < rankB;
  return sortDate(a) > sortDate(b);
}

}  // namespace

// ASCII text is unchanged by canonical composition, so two ASCII names skip that work and compare
// as bytes. For other text, an accented letter written as one character or as letter plus
// combining mark compares equal.
bool plainLess(std::string_view a, std::string_view b) {
  if (platform::isAscii(a) && platform::isAscii(b)) return a < b;
  // UTF-8 byte order is scalar order.
  return platform::nfc(a) < platform::nfc(b);
}

// Walks both names together, comparing digit runs as numbers and everything else byte by byte.
// "vm-2" and "vm-10" agree up to the digits, then the run of one digit goes before the run of two.
bool plainNumericLess(std::string_view a, std::string_view b) {
  if (!platform::isAscii(a) || !platform::isAscii(b)) return plainLess(a, b);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // Leading zeros are skipped but the last digit stays, so "000" is compared as "0" and a run
      // is never empty.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare correctly as text. Nothing is converted to an integer, so long runs cannot
      // overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      if (const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj)); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name is used up while the other goes on: the shorter goes first, as "vm" before "vm-2".
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // "vm-007" and "vm-7" reach this point with equal values; the plain comparison puts "vm-007"
  // first, so different names do not count as equal.
  return a < b;  // equal but for leading zeros: plain order decides
}

bool localizedLess(std::string_view a, std::string_view b) { return platform::standardCompare(a, b) < 0; }

std::vector<std::string> plainSorted(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return plainLess(a, b); });
  return names;
}

std::vector<std::string> plainSorted(const std::set<std::string>& names) {
  return plainSorted(std::vector<std::string>(names.begin(), names.end()));
}

std::vector<std::string> tagSorted(std::vector<std::string> tags) {
  std::stable_sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) { return localizedLess(a, b); });
  return tags;
}

// An item that is not a VM must hold a conversation; the other accessors here rely on the same
// rule.
const std::string& itemVMName(const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) return vm->vmName;
  return item.asConversation()->vmName;
}

platform::Instant sortDate(const RecentFeedItem& item) {
  if (const auto* c = item.asConversation()) return c->updatedAt;
  const auto* vm = item.asVM();
  return vm->lastActivityAt.value_or(kDistantPast);
}

// A conversation with a missing or empty title sorts under "Untitled", among the titles starting
// with U.
std::string sortTitle(const RecentFeedItem& item) {
  if (const auto* c = item.asConversation()) {
    if (!c->title || c->title->empty()) return "Untitled";
    return *c->title;
  }
  return item.asVM()->vmName;
}

bool recentItemComparator(const RecentFeedItem& a, const RecentFeedItem& b) {
  const auto da = sortDate(a), db = sortDate(b);
  if (da != db) return da > db;
  // VMs of one date (typically none) by name in plain order, numbers by value: "bulk-2" before "bulk-10".
  const auto* vmA = a.asVM();
  const auto* vmB = b.asVM();
  if (vmA && vmB) return plainNumericLess(vmA->vmName, vmB->vmName);
  return a.id() < b.id();
}

bool alphabeticalItemComparator(const RecentFeedItem& a, const RecentFeedItem& b) {
  return localizedLess(sortTitle(a), sortTitle(b));
}

bool searchRankComparator(const std::pair<RecentFeedItem, int>& a, const std::pair<RecentFeedItem, int>& b) {
  return feedSortSearchRankBefore(a.first, a.second, b.first, b.second);
}

// Two empty keys must give false, because a sort predicate may not put an element before its
// equal.
bool tagGroupKeyComparator(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return !a.empty();
  if (a.empty()) return false;
  return localizedLess(feedSortJoined(a, ","), feedSortJoined(b, ","));
}

// `at` throws for a name missing from the map, so each name being sorted needs an entry first.
bool vmRecencyComparator(const std::map<std::string, platform::Instant>& latest, const std::string& a,
                         const std::string& b) {
  return latest.at(a) > latest.at(b);
}

bool archivedConversationComparator(const RecentConversation& a, const RecentConversation& b) {
  return a.updatedAt > b.updatedAt;
}

std::vector<RecentFeedItem> sortedRecent(std::vector<RecentFeedItem> items) {
  std::stable_sort(items.begin(), items.end(), recentItemComparator);
  return items;
}

namespace {

// These two overloads let the template below read a title from either an item or a pointer to one;
// a pointer must not be null.
const RecentFeedItem& feedItemOf(const RecentFeedItem& item) { return item; }
const RecentFeedItem& feedItemOf(const RecentFeedItem* item) { return *item; }

// Sorts pairs of title and input position instead of the items, then moves each item once into its
// place. Titles "b", "A", "a" give the positions 1, 2, 0: "A" and "a" are equal in this order and
// keep their input order.
template <typename T>
std::vector<T> sortedAlphabeticalOf(std::vector<T> items) {
  // Titles are resolved once.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(sortTitle(feedItemOf(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const auto& a, const auto& b) { return platform::standardCompare(a.first, b.first) < 0; });
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& [title, index] : keys) out.push_back(std::move(items[index]));
  return out;
}

}  // namespace

std::vector<RecentFeedItem> sortedAlphabetical(std::vector<RecentFeedItem> items) {
  return sortedAlphabeticalOf(std::move(items));
}

std::vector<const RecentFeedItem*> sortedAlphabetical(std::vector<const RecentFeedItem*> items) {
  return sortedAlphabeticalOf(std::move(items));
}

std::vector<VMListItem> sortedByVMName(std::vector<VMListItem> vms) {
  std::stable_sort(vms.begin(), vms.end(),
                   [](const VMListItem& a, const VMListItem& b) { return plainLess(a.vmName, b.vmName); });
  return vms;
}

std::vector<RecentConversation> sortedArchived(std::vector<RecentConversation> conversations) {
  std::stable_sort(conversations.begin(), conversations.end(), archivedConversationComparator);
  return conversations;
}

// The first listed VM with the name decides. An unlisted VM and a listed one without tags both
// give the empty key and so share the untagged group.
std::vector<std::string> tagKey(const RecentFeedItem& item, const std::vector<VMListItem>& allVMs) {
  const std::string& name = item.asVM() ? item.asVM()->vmName : item.asConversation()->vmName;
  for (const auto& vm : allVMs) {
    if (vm.vmName == name) return tagSorted(vm.tags);
  }
  return {};
}

std::vector<std::string> allVMTags(const std::vector<VMListItem>& allVMs) {
  std::vector<std::string> tags;
  std::unordered_set<std::string> seen;
  for (const auto& vm : allVMs) {
    for (const auto& tag : vm.tags) {
      // Tags are told apart by exact spelling, so "Web" and "web" both stay in the list.
      if (seen.insert(tag).second) tags.push_back(tag);
    }
  }
  return tagSorted(std::move(tags));
}

std::string tagGroupTitle(const std::vector<std::string>& key) {
  if (key.empty()) return "Untagged";
  std::vector<std::string> marked;
  for (const auto& tag : key) marked.push_back("#" + tag);
  return feedSortJoined(marked, " \u00B7 ");
}

// Because tagKey sorts the tags, VMs tagged a, b and b, a fall into one group. Items with the keys
// [b], [], [a], [b] first make three groups, the last item joining the first group; sorting then
// gives a, b, untagged.
std::vector<TagGroup> groupFeedByTags(const std::vector<RecentFeedItem>& items, const std::vector<VMListItem>& allVMs) {
  std::vector<TagGroup> groups;
  std::map<std::vector<std::string>, std::size_t> index;
  for (const auto& item : items) {
    auto key = tagKey(item, allVMs);
    // The map copies the key, so it can still be moved into the new group below. The stored number
    // is the position that group is about to take, and it holds only until the groups are sorted.
    auto [it, inserted] = index.try_emplace(key, groups.size());
    if (inserted) {
      TagGroup group;
      group.key = std::move(key);
      groups.push_back(std::move(group));
    }
    groups[it->second].items.push_back(item);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TagGroup& a, const TagGroup& b) { return tagGroupKeyComparator(a.key, b.key); });
  for (auto& group : groups) group.title = tagGroupTitle(group.key);
  return groups;
}

std::vector<std::string> vmOrderByRecency(const std::vector<RecentFeedItem>& feed,
                                          const std::vector<VMListItem>& allVMs, bool showSharedVMs) {
  // Sharing is known only from the listed VMs, so a feed VM that is not listed is never skipped.
  std::unordered_set<std::string> skipped;
  if (!showSharedVMs) {
    for (const auto& vm : allVMs) {
      if (vm.isShared()) skipped.insert(vm.vmName);
    }
  }
  std::map<std::string, platform::Instant> latest;
  std::vector<std::string> names;
  for (const auto& item : feed) {
    const std::string& name = item.asVM() ? item.asVM()->vmName : item.asConversation()->vmName;
    if (skipped.count(name)) continue;
    // A name is added once, and its date rises to the latest of its items. With A at 5, B at 7 and
    // A at 9, A ends at 9 and goes before B.
    auto [it, inserted] = latest.try_emplace(name, kDistantPast);
    if (inserted) names.push_back(name);
    it->second = std::max(it->second, sortDate(item));
  }
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return vmRecencyComparator(latest, a, b); });
  // Runs after the sort so that VMs without a feed item stay last and in list order. Entering them
  // in `latest` also keeps a name listed twice from being added twice.
  for (const auto& vm : allVMs) {
    if (skipped.count(vm.vmName) || latest.count(vm.vmName)) continue;
    latest.emplace(vm.vmName, kDistantPast);
    names.push_back(vm.vmName);
  }
  return names;
}

std::vector<VMChoice> vmChooserCandidates(const std::vector<RecentFeedItem>& feed,
                                          const std::vector<VMListItem>& allVMs) {
  auto subtitle = [](const std::vector<std::string>& tags) {
    std::string out;
    for (std::size_t i = 0; i < tags.size() && i < 3; ++i) {
      if (i > 0) out += ' ';
      out += "#" + tags[i];
    }
    return out;
  };
  std::map<std::string, VMShareKind> kinds;
  for (const auto& vm : allVMs) kinds.try_emplace(vm.vmName, vm.shareKind);
  std::vector<VMChoice> out;
  std::unordered_set<std::string> taken;
  for (const auto& item : feed) {
    const auto* vm = item.asVM();
    // Conversations add no candidate, and a VM that appears twice in the feed is offered once. The
    // null test must come first, as the insertion reads the VM's name.
    if (!vm || !taken.insert(vm->vmName).second) continue;
    const auto kind = kinds.find(vm->vmName);
    // A feed VM that is not listed has no known share kind and is treated as an own VM.
    out.push_back({vm->vmName, VMEmoji::display(vm->emoji, vm->vmName), vm->status == "running", subtitle(vm->tags),
                   kind == kinds.end() ? VMShareKind::own : kind->second, vm->lastActivityAt});
  }
  for (const auto& vm : sortedByVMName(allVMs)) {
    if (taken.count(vm.vmName)) continue;
    out.push_back({vm.vmName, VMEmoji::display(vm.emoji, vm.vmName), vm.status == "running", subtitle(vm.tags),
                   vm.shareKind, std::nullopt});
  }
  return out;
}

// The last used VM is looked up in the listed VMs only, so being in the feed is not enough. If it
// is gone, the feed holds only a VM of another kind and the list holds an own VM "m", the result
// is "m": an own VM from either list beats the first feed VM.
std::optional<std::string> defaultNewChatVMChoice(const std::optional<std::string>& lastUsed,
                                                  const std::vector<std::pair<std::string, VMShareKind>>& feedVMs,
                                                  const std::vector<std::pair<std::string, VMShareKind>>& listedVMs) {
  if (lastUsed) {
    for (const auto& [name, kind] : listedVMs) {
      if (name == *lastUsed) return lastUsed;
    }
  }
  for (const auto* list : {&feedVMs, &listedVMs}) {
    for (const auto& [name, kind] : *list) {
      if (kind == VMShareKind::own) return name;
    }
  }
  if (!feedVMs.empty()) return feedVMs.front().first;
  if (!listedVMs.empty()) return listedVMs.front().first;
  return std::nullopt;
}

}  // namespace orvek::FeedSort
