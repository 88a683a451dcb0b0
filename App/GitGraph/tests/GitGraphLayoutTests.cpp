// The lane layout over hand-built histories: the segments, columns and colours of every row, and histories that
// the agent should not send (unknown parents, repeated hashes, self-parents, cycles) laid out without failing.

#include <gtest/gtest.h>

#include "App/GitGraph/GitGraphLayout.h"

using namespace orvek;

using orvek::computeGitGraphLayout;
using orvek::GitGraphCommit;
using orvek::GitGraphLine;
using orvek::GitGraphRow;

namespace {

GitGraphCommit commit(std::string hash, std::vector<std::string> parents) {
  GitGraphCommit c;
  c.hash = std::move(hash);
  c.shortHash = c.hash;
  if (!parents.empty()) c.parents = std::move(parents);
  return c;
}

constexpr bool U = true;
constexpr bool L = false;

struct Case {
  const char* name;
  std::vector<GitGraphCommit> commits;
  std::vector<GitGraphRow> rows;  // numColumns is checked apart
};

TEST(GitGraphLayoutTest, RowsTable) {
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"single root", {commit("A", {})}, {{1, 0, {}, 0}}},
      {"linear",
       {commit("A", {"B"}), commit("B", {"C"}), commit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0}, {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0}, {1, 0, {{U, 1, 1, 0}}, 0}}},
      {"branch and merge",
       {commit("A", {"B"}), commit("B", {"C", "D"}), commit("C", {"E"}), commit("D", {"E"}), commit("E", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 1, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"hole closes up",
       {commit("A", {"C"}), commit("B", {"D"}), commit("C", {}), commit("D", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 1, {{U, 2, 1, 1}}, 0}}},
      {"merge joins a waiting lane",
       {commit("X", {"B"}), commit("M", {"A", "B"}), commit("A", {"B"}), commit("B", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}, {L, 1, 2, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"octopus merge",
       {commit("M", {"A", "B", "C"}), commit("A", {}), commit("B", {}), commit("C", {})},
       {{1, 0, {{L, 1, 1, 0}, {L, 2, 1, 1}, {L, 3, 1, 2}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}, {U, 3, 3, 2}, {L, 3, 3, 2}}, 0},
        {1, 1, {{U, 2, 1, 1}, {U, 3, 2, 2}, {L, 2, 2, 2}}, 0},
        {1, 2, {{U, 2, 1, 2}}, 0}}},
      {"unknown parent runs to the bottom",
       {commit("A", {"Z"}), commit("B", {}), commit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0},
        {2, 2, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0}}},
      {"repeated hash",
       {commit("A", {"B"}), commit("B", {"C"}), commit("B", {"C"}), commit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"self-parent and cycle",
       {commit("A", {"A"}), commit("B", {"C"}), commit("C", {"B"}), commit("B", {"C"})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = computeGitGraphLayout(c.commits);
    ASSERT_EQ(layout.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(layout.rows[i].col, c.rows[i].col);
      EXPECT_EQ(layout.rows[i].colorIndex, c.rows[i].colorIndex);
      EXPECT_EQ(layout.rows[i].lines, c.rows[i].lines);
    }
  }
}

TEST(GitGraphLayoutTest, ColumnCounts) {
  EXPECT_EQ(computeGitGraphLayout({}).maxColumns, 0);
  // A merge that opens a lane counts the slots below it less one; a root leaves its hole counted.
  const auto layout = computeGitGraphLayout(
      {commit("A", {"B"}), commit("B", {"C", "D"}), commit("C", {"E"}), commit("D", {"E"}), commit("E", {})});
  std::vector<int> counts;
  for (const auto& row : layout.rows) counts.push_back(row.numColumns);
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 1}));
  EXPECT_EQ(layout.maxColumns, 2);
}

}  // namespace
