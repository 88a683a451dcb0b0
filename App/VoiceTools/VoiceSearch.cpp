/*
 * Finds VMs and conversations in the data the engine holds and turns each match into a hit that
 * can be ranked and written as JSON. search() makes up to two passes, VMs first and conversation
 * ids second, and appends to one list without sorting it or removing duplicates. The search tool
 * joins these hits with its own, then uses ranksBefore to order them and jsonObject to write them.
 * storedVMAgentURLs gives that tool the agents to ask for its text search.
 */
#include "App/VoiceTools/VoiceSearch.h"

#include <cmath>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "AppCore/FuzzyMatch.h"
#include "Platform/Text.h"

namespace orvek {

const char* VoiceSearchHit::word(Kind kind) { return kind == Kind::vm ? "vm" : "conversation"; }

// The match is exact and case-sensitive: "vm" gives a kind, "VM" gives nullopt. It must stay the
// inverse of word().
std::optional<VoiceSearchHit::Kind> VoiceSearchHit::kindFromWord(std::string_view word) {
  if (word == "vm") return Kind::vm;
  if (word == "conversation") return Kind::conversation;
  return std::nullopt;
}

bool VoiceSearchHit::ranksBefore(const VoiceSearchHit& other) const {
  if (score != other.score) return score > other.score;
  // Two undated hits with equal scores rank neither way. Sorting needs such a strict order, and a
  // stable sort then keeps them as they were collected.
  if (!conversationUpdatedAt) return false;
  if (!other.conversationUpdatedAt) return true;
  return conversationUpdatedAt->secondsSinceReference > other.conversationUpdatedAt->secondsSinceReference;
}

double roundedScore(double score) { return std::round(score * 100.0) / 100.0; }

// Unset optionals are left out rather than written as null. Only the written score is rounded;
// ranking uses the exact one.
boost::json::object VoiceSearchHit::jsonObject() const {
  boost::json::object out;
  out["kind"] = word(kind);
  out["score"] = roundedScore(score);
  out["matched_field"] = matchedField;
  if (!matchedSnippet.empty()) out["snippet"] = matchedSnippet;
  // A VM hit and a conversation hit hold their VM's name in different fields, but both are written
  // under the one key "vm_name".
  if (vmName) {
    out["vm_name"] = *vmName;
  } else if (conversationVMName) {
    out["vm_name"] = *conversationVMName;
  }
  if (vmStatus) out["vm_status"] = *vmStatus;
  if (vmTags && !vmTags->empty()) {
    boost::json::array tags;
    for (const auto& t : *vmTags) tags.emplace_back(t);
    out["vm_tags"] = std::move(tags);
  }
  if (conversationID) out["conversation_id"] = *conversationID;
  if (conversationTitle && !conversationTitle->empty()) out["title"] = *conversationTitle;
  if (conversationUpdatedAt) out["updated_at"] = VoiceToolHandlers::isoDate(*conversationUpdatedAt);
  if (conversationArchived) out["archived"] = *conversationArchived;
  if (conversationWorking) out["working"] = *conversationWorking;
  return out;
}

namespace VoiceSearch {

QCoro::Task<std::vector<VoiceSearchHit>> search(std::string query, std::set<std::string> scopes,
                                                 std::optional<std::string> vmName, DrevanKitEngine& engine) {
  std::vector<VoiceSearchHit> hits;
  const std::string trimmed(platform::trimmed(query));
  if (trimmed.empty()) co_return hits;

  const bool vms = scopes.contains("vms");
  const bool ids = scopes.contains("conversation_id");
  std::vector<VMListItem> cached;
  // The VM list is needed for matching VMs, or for visiting all of them in the id pass. An id
  // search with a named VM skips this read.
  if (vms || (ids && !(vmName && !vmName->empty()))) cached = co_await engine.vmListItems();

  if (vms) {
    FuzzyMatch::Matcher matcher(trimmed);
    for (const auto& vm : cached) {
      // Name and tags are scored as one string, so VM "dev" with tags "gpu" and "eu" is matched as
      // "dev gpu eu". That string also becomes the snippet.
      std::string text = vm.vmName;
      for (const auto& tag : vm.tags) text += " " + tag;
      const auto score = matcher.score(text);
      if (!score) continue;
      VoiceSearchHit hit;
      hit.kind = VoiceSearchHit::Kind::vm;
      hit.score = *score;
      hit.matchedField = "vm_name_or_tags";
      hit.matchedSnippet = std::move(text);
      hit.vmName = vm.vmName;
      hit.vmStatus = vm.status;
      hit.vmTags = vm.tags;
      hits.push_back(std::move(hit));
    }
  }

  if (ids) {
    const std::string needle = platform::lowercased(trimmed);
    std::vector<std::string> chosen;
    if (vmName && !vmName->empty()) {
      chosen.push_back(*vmName);
    } else {
      for (const auto& vm : cached) chosen.push_back(vm.vmName);
    }
    for (const auto& name : chosen) {
      const auto summaries = co_await engine.conversationSummaries(name, 500);
      for (const auto& s : summaries) {
        const std::string id = platform::lowercased(s.conversationID);
        const auto at = id.find(needle);
        if (at == std::string::npos) continue;
        VoiceSearchHit hit;
        hit.kind = VoiceSearchHit::Kind::conversation;
        // A match at the start of the id counts double: "ab1" scores 50 against "AB12" and 25
        // against "xab1". Both sides are lowercased first.
        hit.score = at == 0 ? 50 : 25;
        hit.matchedField = "conversation_id";
        hit.matchedSnippet = s.conversationID;
        hit.conversationID = s.conversationID;
        hit.conversationTitle = s.slug;
        hit.conversationVMName = name;
        hit.conversationUpdatedAt = s.updatedAt;
        hit.conversationArchived = s.archived;
        hit.conversationWorking = s.working;
        hits.push_back(std::move(hit));
      }
    }
  }
  co_return hits;
}

QCoro::Task<std::vector<std::pair<std::string, std::string>>> storedVMAgentURLs(DrevanKitEngine& engine) {
  std::vector<std::pair<std::string, std::string>> out;
  // With no client there are no targets, so a text search over all VMs simply finds nothing.
  if (!engine.client()) co_return out;
  const auto infos = co_await engine.client()->vmUnreadInfos();
  for (const auto& info : infos) out.emplace_back(info.vmName, info.drevanURL);
  co_return out;
}

}  // namespace VoiceSearch
}  // namespace orvek
