// list_recent_conversations and list_attention_conversations: one VM's newest conversations, and the conversations
// of the VMs with unread activity, most unread first.

#include <algorithm>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

namespace orvek::VoiceToolHandlers {

namespace {

// The words go back to the model in the answers, so it can see which filters were applied. The
// return after the switch covers a value outside the three enumerators.
const char* filterWord(TriFilter f) {
  switch (f) {
    case TriFilter::any: return "any";
    case TriFilter::yes: return "yes";
    case TriFilter::no: return "no";
  }
  return "any";
}

// A JSON boolean, or a number 1 or 0.
std::optional<bool> boolArg(const Arguments& args, std::string_view name) {
  const auto* v = args.if_contains(name);
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) {
    // Compared as a double, so 1 and 1.0 are both true. Any other number, such as 2, and the text
    // "true" give nothing, and the caller's own default applies.
    const double d = v->to_number<double>();
    if (d == 1) return true;
    if (d == 0) return false;
  }
  return std::nullopt;
}

// A summary stays only if it passes both filters. The order of the rest is kept, which both lists
// rely on when they take items from the front.
void keepPassing(std::vector<ConversationSummary>& summaries, TriFilter archived, TriFilter working) {
  std::erase_if(summaries, [&](const ConversationSummary& s) {
    return !passes(archived, s.archived) || !passes(working, s.working);
  });
}

}  // namespace

// The whole body is inside the try block, so a failure in the arguments, the refresh or the
// reading is answered as a JSON error.
QCoro::Task<std::string> listRecentConversations(Arguments args, DrevanKitEngine& engine, VoiceToolLog log) {
  try {
    const auto vmName = textArg(args, "vm_name");
    if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
    const std::int64_t limit = intArg(args, "limit", 5, log);
    std::string sortBy = "updated";
    if (const auto* v = args.if_contains("sort_by"); v && v->is_string()) sortBy = std::string(v->as_string());
    // Only chooses the fallback for the "archived" filter: true makes it "any", false or absent
    // makes it "no".
    const bool includeArchived = boolArg(args, "include_archived").value_or(false);
    const TriFilter archived =
        triFilterArg(args.if_contains("archived"), includeArchived ? TriFilter::any : TriFilter::no);
    const TriFilter working = triFilterArg(args.if_contains("working"), TriFilter::any);

    const auto vm = co_await cachedVM(engine, *vmName);
    // With a known agent URL this one VM's conversations are refreshed. Without one the VM list is
    // refreshed instead, and the summaries below come from what the engine already holds.
    if (vm && vm->drevanURL && !vm->drevanURL->empty()) {
      co_await refreshConversationsLogged(engine, *vmName, *vm->drevanURL, log);
    } else {
      co_await refreshVMsLogged(engine, log);
    }
    // Up to 200 summaries are read although the default limit is 5, because the filters run
    // afterwards and may remove many of them. Cutting to the limit first could return too few.
    auto summaries = co_await engine.conversationSummaries(*vmName, 200);
    keepPassing(summaries, archived, working);
    // Only "created" sorts again, newest first, with ties left in place. Other values, including
    // unknown ones, keep the engine's order.
    if (sortBy == "created") {
      std::stable_sort(summaries.begin(), summaries.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        return a.createdAt.secondsSinceReference > b.createdAt.secondsSinceReference;
      });
    }
    // Clamped before the cast to an unsigned type. With 8 summaries a limit of 50 becomes 8 and a
    // limit of -3 becomes 0, so the loop can't run past the end.
    const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(summaries.size())));
    boost::json::array conversations;
    for (std::size_t i = 0; i < keep; ++i) conversations.emplace_back(conversationJSON(summaries[i], *vmName));
    boost::json::object answer;
    answer["vm_name"] = *vmName;
    answer["conversations"] = std::move(conversations);
    answer["archived"] = filterWord(archived);
    answer["working"] = filterWord(working);
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("list_recent_conversations failed", std::current_exception()));
  }
}

// Ranks the VMs by unread count and takes conversations from each in turn. With a limit of 10, a
// first VM with 7 unread and a second with 5 give at most 7 and then 3, if enough conversations
// pass the filters.
QCoro::Task<std::string> listAttentionConversations(Arguments args, DrevanKitEngine& engine, VoiceToolLog log) {
  try {
    const std::int64_t limit = intArg(args, "limit", 10, log);
    const TriFilter archived = triFilterArg(args.if_contains("archived"), TriFilter::no);
    const TriFilter working = triFilterArg(args.if_contains("working"), TriFilter::any);

    co_await refreshVMsLogged(engine, log);
    auto vms = co_await engine.vmListItems();
    // Runs after the refresh, so the counts are as fresh as it could make them. VMs with nothing
    // unread are dropped before ranking.
    std::erase_if(vms, [](const VMListItem& vm) { return vm.unreadCount <= 0; });
    std::stable_sort(vms.begin(), vms.end(),
                     [](const VMListItem& a, const VMListItem& b) { return a.unreadCount > b.unreadCount; });

    boost::json::array conversations;
    for (const auto& vm : vms) {
      // Tested before the next VM is read, which saves a read once the list is full. A limit of 0
      // or less gives an empty list.
      if (static_cast<std::int64_t>(conversations.size()) >= limit) break;
      auto summaries = co_await engine.conversationSummaries(vm.vmName, 50);
      keepPassing(summaries, archived, working);
      std::int64_t taken = 0;
      for (const auto& s : summaries) {
        // Two bounds hold together: no more from this VM than its unread count, and no more in all
        // than the limit. Summaries removed by the filters don't count towards either.
        if (taken >= vm.unreadCount || static_cast<std::int64_t>(conversations.size()) >= limit) break;
        auto item = conversationJSON(s, vm.vmName);
        // This is the VM's total, so items from the same VM carry the same number. It must not be
        // added up over the items.
        item["vm_unread_count"] = vm.unreadCount;
        conversations.emplace_back(std::move(item));
        ++taken;
      }
    }
    boost::json::object answer;
    answer["conversations"] = std::move(conversations);
    answer["archived"] = filterWord(archived);
    answer["working"] = filterWord(working);
    answer["note"] =
        "Ranked by VM unread count then conversation recency. unread is tracked per-VM, not per-conversation, so "
        "multiple items may share a vm_unread_count.";
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("list_attention_conversations failed", std::current_exception()));
  }
}

}  // namespace orvek::VoiceToolHandlers
