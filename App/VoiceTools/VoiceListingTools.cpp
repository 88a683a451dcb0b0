// list_vms and get_vm: the VM overview and one VM with its conversations, answered from the local cache after a
// refresh.

#include <algorithm>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/Text.h"

namespace orvek::VoiceToolHandlers {

namespace {

// Newest first; an absent date is the distant past.
bool newerActivity(const std::optional<platform::Instant>& a, const std::optional<platform::Instant>& b) {
  // Two absent dates give false both ways and so count as equal, as std::stable_sort requires;
  // such rows keep their earlier order.
  if (!a) return false;
  if (!b) return true;
  return a->secondsSinceReference > b->secondsSinceReference;
}

}  // namespace

// The emoji and the last activity are left out when unknown rather than written as null.
boost::json::object vmJSON(const VMListItem& vm, const std::optional<platform::Instant>& lastActivity) {
  boost::json::object out;
  out["name"] = vm.vmName;
  out["status"] = vm.status;
  out["unread_count"] = vm.unreadCount;
  out["tags"] = stringsJSON(vm.tags);
  if (vm.emoji) out["emoji"] = *vm.emoji;
  if (lastActivity) out["last_activity"] = isoDate(*lastActivity);
  return out;
}

// Refreshes the cache, joins the feed with the cached VM rows, then filters, sorts and pages in
// that order. An exception on the way becomes a JSON error.
QCoro::Task<std::string> listVMs(Arguments args, DrevanKitEngine& engine, VoiceToolLog log) {
  try {
    std::string sortBy = "last_activity";
    // An unrecognized word is not an error: it sorts by last activity and is still echoed in
    // "sort_by" as given.
    if (const auto* v = args.if_contains("sort_by"); v && v->is_string()) sortBy = std::string(v->as_string());
    const std::int64_t limit = intArg(args, "limit", 10, log);
    const std::int64_t offset = intArg(args, "offset", 0, log);
    std::optional<std::string> filterStatus;
    // Lower-cased here and again on the VM's side, so "Running" finds "running".
    if (auto s = textArg(args, "filter_status")) filterStatus = platform::lowercased(*s);

    co_await refreshVMsLogged(engine, log);
    const auto feed = co_await engine.recentFeedItems(0);

    struct Entry {
      VMListItem vm;
      std::optional<platform::Instant> lastActivity;
    };
    std::vector<Entry> entries;
    for (const auto& item : feed) {
      const auto* vm = item.asVM();
      if (!vm) continue;
      auto row = co_await cachedVM(engine, vm->vmName);
      // A VM in the feed that has no cached row is dropped and does not count in the total.
      if (!row) continue;
      // The details come from the cached row, while the activity date comes from the feed item.
      entries.push_back({std::move(*row), vm->lastActivityAt});
    }
    if (filterStatus) {
      std::erase_if(entries, [&](const Entry& e) { return platform::lowercased(e.vm.status) != *filterStatus; });
    }
    if (sortBy == "name") {
      // Byte order of UTF-8 is the order of the Unicode scalar values.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Entry& a, const Entry& b) { return a.vm.vmName < b.vm.vmName; });
    } else if (sortBy == "unread") {
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // More unread first; VMs with the same count are ordered by latest activity.
        if (a.vm.unreadCount != b.vm.unreadCount) return a.vm.unreadCount > b.vm.unreadCount;
        return newerActivity(a.lastActivity, b.lastActivity);
      });
    } else {
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Entry& a, const Entry& b) { return newerActivity(a.lastActivity, b.lastActivity); });
    }

    // Counted after the filter but before paging, so a caller can tell whether more pages follow.
    const auto total = static_cast<std::int64_t>(entries.size());
    // Negative bounds page nothing away and keep nothing.
    const std::int64_t first = std::clamp<std::int64_t>(offset, 0, total);
    // With 12 entries, offset 10 and limit 5, first is 10 and count is 2. An offset of 20 makes
    // first 12 and count 0. Because first never exceeds total, the upper bound cannot fall below
    // zero, which std::clamp relies on.
    const std::int64_t count = std::clamp<std::int64_t>(limit, 0, total - first);
    boost::json::array vms;
    for (std::int64_t i = first; i < first + count; ++i) {
      vms.emplace_back(vmJSON(entries[static_cast<std::size_t>(i)].vm, entries[static_cast<std::size_t>(i)].lastActivity));
    }
    boost::json::object answer;
    answer["vms"] = std::move(vms);
    answer["total"] = total;
    // Offset and limit are returned as they were read, not as clamped.
    answer["offset"] = offset;
    answer["limit"] = limit;
    answer["sort_by"] = sortBy;
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("list_vms failed", std::current_exception()));
  }
}

// The VM list is refreshed before the name is looked up, so a VM that only the refresh brings in
// can be found. Its conversations are refreshed next and then read from the cache.
QCoro::Task<std::string> getVM(Arguments args, DrevanKitEngine& engine, VoiceToolLog log) {
  try {
    const auto name = textArg(args, "name");
    if (!name) co_return jsonText(errorJSON("missing 'name'"));

    co_await refreshVMsLogged(engine, log);
    const auto vm = co_await cachedVM(engine, *name);
    if (!vm) co_return jsonText(errorJSON("no VM named '" + *name + "'"));
    // Without an agent address there is nothing to refresh from, and the conversations already
    // cached are used.
    if (vm->drevanURL && !vm->drevanURL->empty()) {
      co_await refreshConversationsLogged(engine, *name, *vm->drevanURL, log);
    }

    // A negative limit becomes 0 and gives an empty list. It must not stay negative, since the
    // cast to size_t below would turn -1 into an enormous size for resize().
    const std::int64_t limit = std::max<std::int64_t>(0, intArg(args, "conversation_limit", 5, log));
    bool byCreated = false;
    // Only the exact word "created" changes the order; with anything else the engine's order is
    // kept.
    if (const auto* v = args.if_contains("conversation_sort"); v && v->is_string()) byCreated = v->as_string() == "created";
    // By default archived conversations are left out, and the working flag plays no part.
    const TriFilter archived = triFilterArg(args.if_contains("archived"), TriFilter::no);
    const TriFilter working = triFilterArg(args.if_contains("working"), TriFilter::any);

    auto summaries = co_await engine.conversationSummaries(*name, 200);
    // Filtering comes before the cut to the limit, so conversations that do not match take up no
    // places.
    std::erase_if(summaries, [&](const ConversationSummary& s) {
      return !passes(archived, s.archived) || !passes(working, s.working);
    });
    if (byCreated) {
      std::stable_sort(summaries.begin(), summaries.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        return a.createdAt.secondsSinceReference > b.createdAt.secondsSinceReference;
      });
    }
    if (static_cast<std::int64_t>(summaries.size()) > limit) summaries.resize(static_cast<std::size_t>(limit));

    boost::json::array conversations;
    for (const auto& s : summaries) conversations.emplace_back(conversationJSON(s, *name));
    boost::json::object answer;
    answer["name"] = vm->vmName;
    answer["status"] = vm->status;
    answer["unread_count"] = vm->unreadCount;
    answer["tags"] = stringsJSON(vm->tags);
    answer["conversations"] = std::move(conversations);
    if (vm->emoji) answer["emoji"] = *vm->emoji;
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("get_vm failed", std::current_exception()));
  }
}

}  // namespace orvek::VoiceToolHandlers
