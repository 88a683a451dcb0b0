// The search tool: agent conversation-text searches one VM after another, then the local search; one hit per VM or
// conversation, best first, with a report of what was searched and what failed.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceSearch.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"

namespace orvek::VoiceToolHandlers {

namespace {

// This list is shown to the caller in errors and notes; keep it in step with isValidScope.
constexpr const char* kValidScopes = "vms, conversation_text, conversation_id";

// Compares exact lowercase words, which works because requestedScopes lowercases its input first.
bool isValidScope(const std::string& s) { return s == "vms" || s == "conversation_text" || s == "conversation_id"; }

// Accepts an array of words or one string to be split: "VMs, conversation_id" yields "vms" and
// "conversation_id". Array elements are lowercased but neither trimmed nor split. A missing value,
// or one of another JSON type, gives an empty set, which search() takes as all scopes. The set
// drops repeated words.
std::set<std::string> requestedScopes(const Arguments& args) {
  std::set<std::string> out;
  const auto* v = args.if_contains("scopes");
  if (!v) return out;
  if (v->is_array()) {
    for (const auto& e : v->as_array()) {
      if (e.is_string()) out.insert(platform::lowercased(std::string_view(e.as_string())));
    }
  } else if (v->is_string()) {
    const std::string text = platform::lowercased(std::string_view(v->as_string()));
    std::string piece;
    auto flush = [&] {
      // Neighbouring separators, as in "vms, conversation_id", flush an empty piece, which is
      // dropped here.
      if (!piece.empty()) out.insert(piece);
      piece.clear();
    };
    // Split at commas and white space (ASCII and the other Unicode spaces the trimmer knows).
    std::string_view rest = text;
    while (!rest.empty()) {
      // The cast to unsigned matters for the test against 0x80 below: where char is signed, a byte
      // of a multi-byte character would be negative.
      const unsigned char c = static_cast<unsigned char>(rest.front());
      if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        flush();
        rest.remove_prefix(1);
        continue;
      }
      // A multi-byte white-space character: trimming it away leaves a shorter rest.
      const auto trimmedRest = platform::trimmedStart(rest);
      if (c >= 0x80 && trimmedRest.size() < rest.size()) {
        flush();
        rest = trimmedRest;
        continue;
      }
      piece.push_back(static_cast<char>(c));
      rest.remove_prefix(1);
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
  }
  return out;
}

std::int64_t searchLimit(const Arguments& args) {
  const auto* v = args.if_contains("limit");
  std::int64_t limit = 10;
  if (v && v->is_int64()) {
    limit = v->as_int64();
  } else if (v && v->is_uint64()) {
    // Boost.JSON's parser uses the unsigned kind only for integers too large for int64, so such a
    // value is far above the maximum.
    limit = 50;
  } else if (v && v->is_double()) {
    const double d = v->as_double();
    // Only whole numbers count: 7.0 gives 7, while 2.5 keeps the default of 10. The range is
    // checked before the cast because converting a double that does not fit in int64 is undefined
    // behaviour.
    if (std::isfinite(d) && std::trunc(d) == d) limit = d > 50 ? 50 : d < 1 ? 1 : static_cast<std::int64_t>(d);
  }
  return std::clamp<std::int64_t>(limit, 1, 50);
}

boost::json::array sortedArray(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  boost::json::array out;
  for (auto& s : items) out.emplace_back(std::move(s));
  return out;
}

}  // namespace

// The score is 10, or 15 with a snippet, plus 10 when the title contains the query. A row with
// slug "Fix-login" and a snippet scores 25 for "login", level with a match inside a conversation
// id and below the 50 for an id's start.
VoiceSearchHit searchHit(const DrevanWire::ConversationSearchHit& row, const std::string& vmName,
                         const std::string& query) {
  VoiceSearchHit hit;
  hit.kind = VoiceSearchHit::Kind::conversation;
  const bool hasSnippet = row.searchSnippet && !row.searchSnippet->empty();
  hit.score = hasSnippet ? 15.0 : 10.0;
  if (row.slug && platform::lowercased(*row.slug).find(platform::lowercased(query)) != std::string::npos) {
    hit.score += 10.0;
  }
  hit.matchedField = hasSnippet ? "message_or_title" : "title";
  std::string cleaned = row.searchSnippet.value_or("");
  // The bytes 0x02 and 0x03 are removed so they do not reach the answer. If nothing else is left,
  // the title stands in, or the conversation id when there is no title.
  std::erase_if(cleaned, [](char c) { return c == '\x02' || c == '\x03'; });
  const std::string title = row.slug && !row.slug->empty() ? *row.slug : row.conversationID;
  hit.matchedSnippet = cleaned.empty() ? title : cleaned;
  hit.conversationID = row.conversationID;
  hit.conversationTitle = row.slug;
  hit.conversationVMName = vmName;
  hit.conversationUpdatedAt = row.updatedAt;
  hit.conversationArchived = row.archived;
  hit.conversationWorking = row.working.value_or(false);
  return hit;
}

QCoro::Task<std::string> search(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  try {
    std::string query;
    if (const auto* v = args.if_contains("query"); v && v->is_string()) {
      query = std::string(platform::trimmed(std::string_view(v->as_string())));
    }
    // A query of another JSON type was never copied, so it ends here like a missing or blank one.
    if (query.empty()) co_return jsonText(errorJSON("missing 'query' \u2014 pass a non-empty search string"));

    const auto requested = requestedScopes(args);
    std::set<std::string> effective;
    std::vector<std::string> unknown;
    for (const auto& s : requested) {
      if (isValidScope(s)) {
        effective.insert(s);
      } else {
        unknown.push_back(s);
      }
    }
    // The test is on `requested`, not on `effective`: no scopes means all three, while a request
    // holding only unknown words must reach the error below. A mix such as "vms" and "foo" runs
    // with "vms" and reports "foo".
    if (requested.empty()) effective = {"vms", "conversation_text", "conversation_id"};
    if (effective.empty()) {
      auto out = errorJSON(std::string("no valid scopes; valid: ") + kValidScopes);
      out["unknown_scopes"] = sortedArray(unknown);
      co_return jsonText(out);
    }
    const auto vmName = textArg(args, "vm_name");
    const std::int64_t limit = searchLimit(args);

    std::vector<VoiceSearchHit> collected;
    std::vector<std::string> searched, failed;
    const bool text = effective.contains("conversation_text");
    if (text) {
      std::vector<std::pair<std::string, std::string>> targets;
      if (vmName) {
        const auto vm = co_await cachedVM(engine, *vmName);
        // A named VM that cannot be reached ends the whole call, even if local scopes were asked
        // for too.
        if (!vm || !vm->drevanURL || vm->drevanURL->empty()) co_return jsonText(unreachableVMError(*vmName));
        targets.emplace_back(*vmName, *vm->drevanURL);
      } else {
        targets = co_await VoiceSearch::storedVMAgentURLs(engine);
      }
      for (const auto& [name, url] : targets) {
        std::vector<DrevanWire::ConversationSearchHit> rows;
        std::exception_ptr failure;
        try {
          // The limit applies to each VM here, so the merged list can be much longer until it is
          // cut further down.
          rows = co_await api.searchConversations(url, query, static_cast<int>(limit));
        } catch (...) {
          failure = std::current_exception();
        }
        // A failing VM is noted and passed over, so the hits from the others survive.
        if (failure) {
          failed.push_back(name);
          log("search", VoiceLogLevel::warn, "server search failed for " + name + ": " + platform::errorText(failure));
          continue;
        }
        searched.push_back(name);
        for (const auto& row : rows) collected.push_back(searchHit(row, name, query));
      }
    }
    std::set<std::string> local;
    for (const auto& s : effective) {
      if (s == "vms" || s == "conversation_id") local.insert(s);
    }
    if (!local.empty()) {
      // Local hits are added after the text hits. That order decides ties below: a conversation
      // found both ways at 25 keeps its text hit and that hit's snippet.
      auto hits = co_await VoiceSearch::search(query, local, vmName, engine);
      collected.insert(collected.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
    }

    // One hit per VM or conversation: the first, unless a later one scores strictly higher.
    std::vector<VoiceSearchHit> kept;
    // The map holds positions in `kept`, not pointers, because push_back may move the elements.
    std::map<std::string, std::size_t> byKey;
    for (auto& hit : collected) {
      // The prefixes keep a VM and a conversation apart even if the name and the id are the same
      // string.
      const std::string key = hit.kind == VoiceSearchHit::Kind::conversation
                                  ? "conv:" + hit.conversationID.value_or("")
                                  : "vm:" + hit.vmName.value_or("");
      auto [it, inserted] = byKey.emplace(key, kept.size());
      if (inserted) {
        kept.push_back(std::move(hit));
      } else if (hit.score > kept[it->second].score) {
        kept[it->second] = std::move(hit);
      }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VoiceSearchHit& a, const VoiceSearchHit& b) { return a.ranksBefore(b); });
    // Cutting must wait until duplicates are merged and the rest is sorted, or better hits could
    // be lost.
    if (static_cast<std::int64_t>(kept.size()) > limit) kept.resize(static_cast<std::size_t>(limit));

    boost::json::array hits;
    for (const auto& h : kept) hits.emplace_back(h.jsonObject());
    boost::json::object answer;
    answer["count"] = static_cast<std::int64_t>(hits.size());
    // Taken before the move, after which `hits` can no longer be asked.
    const bool empty = hits.empty();
    answer["hits"] = std::move(hits);
    answer["query"] = query;
    answer["scopes"] = sortedArray({effective.begin(), effective.end()});
    answer["limit"] = limit;
    if (text) {
      answer["searched_vms"] = sortedArray(searched);
      if (!failed.empty()) answer["failed_vms"] = sortedArray(failed);
    }
    if (vmName) answer["vm_name"] = *vmName;
    if (!unknown.empty()) {
      answer["unknown_scopes"] = sortedArray(unknown);
      answer["note"] = std::string("unknown scopes ignored; valid: ") + kValidScopes;
    }
    if (empty) {
      // The error needs at least one failed VM, no VM that answered and no local hit. If there
      // were no VMs to ask, the plain hint is given instead.
      if (text && searched.empty() && !failed.empty()) {
        answer["error"] = "conversation_text search failed on all targeted VMs";
      } else {
        answer["empty_hint"] = "no matches; try a different spelling or ask the user to clarify.";
      }
    }
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("search failed", std::current_exception()));
  }
}

}  // namespace orvek::VoiceToolHandlers
