/*
 * Chooses the default range through a fixed chain of fallbacks, keeping the working entry out of
 * the commit list so that it cannot shift the commit positions.
 */
#include "AppCore/Git/DiffRange.h"

namespace orvek {

std::optional<DiffRange> DiffRange::initial(const std::vector<GitDiffInfo>& diffs) {
  std::vector<const GitDiffInfo*> commits;
  for (const auto& d : diffs) {
    if (d.id != workingID) commits.push_back(&d);
  }
  std::optional<std::size_t> mergeBase;
  for (std::size_t k = 0; k < commits.size(); ++k) {
    if (commits[k]->isMergeBase.value_or(false)) {
      mergeBase = k;
      break;
    }
  }
  const GitDiffInfo* working = nullptr;
  for (const auto& d : diffs) {
    if (d.id == workingID && d.filesCount > 0) {
      working = &d;
      break;
    }
  }
  // With the newest first, the commit just before the merge base is the oldest one added since.
  // For c3, c2, base the merge base is at 2 and the range starts at c2; position 0 means no
  // commits were added.
  if (mergeBase && *mergeBase > 0) return DiffRange{commits[*mergeBase - 1]->id, std::nullopt};
  if (mergeBase && working) return DiffRange{working->id, std::nullopt};
  if (!commits.empty()) return DiffRange{commits.front()->id, std::string(selfOnly)};
  if (working) return DiffRange{working->id, std::nullopt};
  if (!diffs.empty()) return DiffRange{diffs.front().id, std::nullopt};
  return std::nullopt;
}

}  // namespace orvek
