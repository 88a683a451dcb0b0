/*
 * Expands parallel tool messages into a flat list and pairs each tool use in it with its result,
 * redoing the work from the first changed position. ParallelToolExpansion::update must run first:
 * the position it returns in the expanded list is where updateToolResults resumes. Both keep state
 * from the previous run, so they have to see the same sequence of changes.
 */
#include "Transcript/ToolPairing.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace orvek {

std::size_t ParallelToolExpansion::update(const std::vector<MessageSnapshot>& messages, std::size_t a) {
  const std::size_t m = std::min(a, starts.size());
  std::size_t result = all.size();
  bool advance = false;
  // Cuts the expansion back to source message a. With starts {0, 1, 4} and a = 1, one entry of all
  // stays and the count returns to pairingBefore[1]. With a at or past the end nothing is cut and
  // new messages are just appended.
  if (a < starts.size()) {
    result = starts[m];
    const std::int64_t oldCount = pairingCount;
    pairingCount = pairingBefore[m];
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(result), all.end());
    starts.resize(m);
    pairingBefore.resize(m);
    advance = pairingCount != oldCount;
  }
  for (std::size_t i = m; i < messages.size(); ++i) {
    const MessageSnapshot& message = messages[i];
    starts.push_back(all.size());
    pairingBefore.push_back(pairingCount);
    if (message.isToolUseOrResult()) {
      if (const auto& blocks = message.parallelToolBlocks()) {
        all.insert(all.end(), blocks->begin(), blocks->end());
        pairingCount += static_cast<std::int64_t>(blocks->size());
      } else {
        all.push_back(message);
        pairingCount += 1;
      }
      advance = true;
    } else {
      all.push_back(message);
    }
  }
  // Advances even when as many tool items are added as were removed, so equal counts do not yield
  // equal tool shapes.
  if (advance) ++epoch;
  return result;
}

std::unordered_set<std::string> ToolPairing::updateToolResults(ToolResults& toolResults,
                                                                const std::vector<MessageSnapshot>& all,
                                                                std::size_t e) {
  const auto position = static_cast<std::int64_t>(e);
  // Affected ids must be collected before the logs are truncated, as their entries are dropped
  // there.
  std::unordered_set<std::string> affected = uses.keys(position);
  for (auto& key : results.keys(position)) affected.insert(key);

  std::unordered_map<std::string, std::optional<MessageSnapshot>> stash;
  for (const auto& id : affected) {
    auto first = uses.first(id);
    if (!first) continue;
    const std::string& u = first->entry;
    auto found = toolResults.find(u);
    std::optional<MessageSnapshot> previous;
    if (found != toolResults.end()) {
      previous = std::move(found->second);
      // Erasing now ensures that a use missing from the new list leaves no entry behind; the old
      // value stays in stash for the comparison at the end.
      toolResults.erase(found);
    }
    stash.try_emplace(u, std::move(previous));
  }

  uses.truncate(position);
  results.truncate(position);

  for (std::size_t i = e; i < all.size(); ++i) {
    const MessageSnapshot& m = all[i];
    if (!m.toolUseID()) continue;
    const std::string& toolUseID = *m.toolUseID();
    if (m.isToolUse()) uses.append(m.messageID(), toolUseID, static_cast<std::int64_t>(i));
    if (m.type() == "user") results.append(m, toolUseID, static_cast<std::int64_t>(i));
    affected.insert(toolUseID);
  }

  for (const auto& id : affected) {
    auto firstUse = uses.first(id);
    if (!firstUse) continue;
    const std::string u = firstUse->entry;
    if (stash.find(u) == stash.end()) {
      auto found = toolResults.find(u);
      stash.try_emplace(u, found != toolResults.end() ? std::optional<MessageSnapshot>(found->second) : std::nullopt);
    }
    auto byKey = results.byKey.find(id);
    if (byKey != results.byKey.end() && !byKey->second.empty()) {
      // With several results for one tool-use id, the first in list order wins.
      toolResults.insert_or_assign(u, byKey->second.front().entry);
    } else {
      toolResults.erase(u);
    }
  }

  std::unordered_set<std::string> changed;
  for (const auto& [u, previous] : stash) {
    auto found = toolResults.find(u);
    const bool nowPresent = found != toolResults.end();
    // A result that was taken out and paired again with equal content is not reported.
    if (previous.has_value() != nowPresent || (nowPresent && !(*previous == found->second))) changed.insert(u);
  }
  return changed;
}

}  // namespace orvek
