/*
 * Walks the commits once with a list of open lanes, each waiting for the hash of the commit that
 * continues it. A commit takes the first lane waiting for it or opens a new one, passes that lane
 * on to its first parent, and joins or opens lanes for further parents. `lanes` holds the slots
 * above the row and `next` those below it; they are swapped after each commit.
 */
#include "App/GitGraph/GitGraphLayout.h"

#include <algorithm>
#include <optional>
#include <string>

namespace orvek {

namespace {

// A lane lives for one call; slots refer to lanes by their position in the pool, and -1 marks a hole.
struct Lane {
  int index = 0;
  // The hash the lane waits for; empty for a lane opened by a commit without parents.
  std::optional<std::string> sha;
};

constexpr int kHole = -1;

}  // namespace

GitGraphLayout computeGitGraphLayout(const std::vector<GitGraphCommit>& commits) {
  GitGraphLayout layout;
  layout.rows.reserve(commits.size());
  std::vector<Lane> pool;
  std::vector<int> lanes;
  std::vector<int> next;
  for (const GitGraphCommit& commit : commits) {
    static const std::vector<std::string> kNoParents;
    const std::vector<std::string>& parents = commit.parents ? *commit.parents : kNoParents;
    next.clear();
    GitGraphRow row;
    int own = kHole;
    for (std::size_t slot = 0; slot < lanes.size(); ++slot) {
      const int laneID = lanes[slot];
      // Skipping holes closes the gaps: with slots {A, hole, C} and both lanes passing through, C
      // runs from 3 to 2.
      if (laneID == kHole) continue;
      const int p = static_cast<int>(slot) + 1;
      const Lane& lane = pool[static_cast<std::size_t>(laneID)];
      const bool waitsHere = lane.sha && *lane.sha == commit.hash;
      if (waitsHere && own == kHole) {
        own = laneID;
        next.push_back(laneID);
        row.col = static_cast<int>(next.size());
        row.lines.push_back({true, p, row.col, lane.index});
        if (!parents.empty()) row.lines.push_back({false, row.col, row.col, lane.index});
      } else if (waitsHere) {
        // Further lanes waiting for this commit end in its dot and are not carried into `next`.
        row.lines.push_back({true, p, row.col, lane.index});
      } else {
        next.push_back(laneID);
        const int q = static_cast<int>(next.size());
        row.lines.push_back({true, p, q, lane.index});
        row.lines.push_back({false, q, q, lane.index});
      }
    }
    if (own == kHole) {
      own = static_cast<int>(pool.size());
      pool.push_back({own, parents.empty() ? std::nullopt : std::optional<std::string>(parents.front())});
      next.push_back(own);
      row.col = static_cast<int>(next.size());
      if (!parents.empty()) row.lines.push_back({false, row.col, row.col, own});
    }
    bool opened = false;
    for (std::size_t j = 1; j < parents.size(); ++j) {
      // A parent that another lane already waits for is joined there instead of getting a second
      // lane.
      int found = 0;
      for (std::size_t k = 0; k < next.size(); ++k) {
        if (next[k] == kHole) continue;
        const Lane& lane = pool[static_cast<std::size_t>(next[k])];
        if (lane.sha && *lane.sha == parents[j]) {
          found = static_cast<int>(k) + 1;
          break;
        }
      }
      if (found > 0) {
        row.lines.push_back({false, found, row.col, pool[static_cast<std::size_t>(next[found - 1])].index});
      } else {
        const int created = static_cast<int>(pool.size());
        pool.push_back({created, parents[j]});
        next.push_back(created);
        opened = true;
        row.lines.push_back({false, static_cast<int>(next.size()), row.col, created});
      }
    }
    // `own` indexes the pool, and pool entries keep their index equal to their position.
    if (!parents.empty()) {
      // The lane keeps its slot and colour and now waits for the first parent.
      pool[static_cast<std::size_t>(own)].sha = parents.front();
    } else {
      // The ended lane stays as a hole for one row, so the slots to its right keep the positions
      // their lower segments were drawn with.
      for (int& slot : next) {
        if (slot == own) {
          slot = kHole;
          break;
        }
      }
    }
    row.colorIndex = pool[static_cast<std::size_t>(own)].index;
    row.numColumns = static_cast<int>(next.size()) - (opened ? 1 : 0);
    layout.maxColumns = std::max(layout.maxColumns, row.numColumns);
    layout.rows.push_back(std::move(row));
    lanes.swap(next);
  }
  return layout;
}

}  // namespace orvek
