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

// An empty list leaves the parents unset, which is how a root commit is written in these tables.
GitGraphCommit layoutCommit(std::string hash, std::vector<std::string> parents) {
  GitGraphCommit c;
  c.hash = std::move(hash);
  c.shortHash = c.hash;
  if (!parents.empty()) c.parents = std::move(parents);
  return c;
}

// U marks a segment between a row and the one above it, L one between the row and the one below.
// The numbers after it are the lane at the row's edge, the column inside the row and the colour,
// so {U, 2, 1, 1} comes down in lane 2 and ends in column 1 with colour 1.
constexpr bool U = true;
constexpr bool L = false;

// Each expected row gives the commit's column, counted from 1, its colour, counted from 0, and its
// segments. The closing 0 is only a filler.
struct Case {
  const char* name;
  std::vector<GitGraphCommit> commits;
  std::vector<GitGraphRow> rows;  // numColumns is checked apart
};

// Segments are compared as ordered lists, so a layout that draws the same picture in another order
// fails too.
TEST(GitGraphLayoutTest, RowsTable) {
  // In "branch and merge", B keeps lane 1 for C and opens lane 2 in colour 1 for D; both lanes
  // wait for E, which gathers them in column 1. In "hole closes up", C ends lane 1, so D slides
  // from lane 2 to column 1 but keeps colour 1. An unknown parent holds its lane to the last row,
  // pushing later commits to column 2. A repeated hash finds its lane already taken by the first
  // one and starts a new lane.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"single root", {layoutCommit("A", {})}, {{1, 0, {}, 0}}},
      {"linear",
       {layoutCommit("A", {"B"}), layoutCommit("B", {"C"}), layoutCommit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0}, {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0}, {1, 0, {{U, 1, 1, 0}}, 0}}},
      {"branch and merge",
       {layoutCommit("A", {"B"}), layoutCommit("B", {"C", "D"}), layoutCommit("C", {"E"}), layoutCommit("D", {"E"}), layoutCommit("E", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 1, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"hole closes up",
       {layoutCommit("A", {"C"}), layoutCommit("B", {"D"}), layoutCommit("C", {}), layoutCommit("D", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 1, {{U, 2, 1, 1}}, 0}}},
      {"merge joins a waiting lane",
       {layoutCommit("X", {"B"}), layoutCommit("M", {"A", "B"}), layoutCommit("A", {"B"}), layoutCommit("B", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}, {L, 1, 2, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"octopus merge",
       {layoutCommit("M", {"A", "B", "C"}), layoutCommit("A", {}), layoutCommit("B", {}), layoutCommit("C", {})},
       {{1, 0, {{L, 1, 1, 0}, {L, 2, 1, 1}, {L, 3, 1, 2}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}, {U, 3, 3, 2}, {L, 3, 3, 2}}, 0},
        {1, 1, {{U, 2, 1, 1}, {U, 3, 2, 2}, {L, 2, 2, 2}}, 0},
        {1, 2, {{U, 2, 1, 2}}, 0}}},
      {"unknown parent runs to the bottom",
       {layoutCommit("A", {"Z"}), layoutCommit("B", {}), layoutCommit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0},
        {2, 2, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0}}},
      {"repeated hash",
       {layoutCommit("A", {"B"}), layoutCommit("B", {"C"}), layoutCommit("B", {"C"}), layoutCommit("C", {})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {1, 0, {{U, 1, 1, 0}, {L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {1, 0, {{U, 1, 1, 0}, {U, 2, 1, 1}}, 0}}},
      {"self-parent and cycle",
       {layoutCommit("A", {"A"}), layoutCommit("B", {"C"}), layoutCommit("C", {"B"}), layoutCommit("B", {"C"})},
       {{1, 0, {{L, 1, 1, 0}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0},
        {2, 1, {{U, 1, 1, 0}, {L, 1, 1, 0}, {U, 2, 2, 1}, {L, 2, 2, 1}}, 0}}},
  };
  for (const auto& c : cases) {
    // The case name and the row index below are added to any failure message, since all cases
    // share the same expectations.
    SCOPED_TRACE(c.name);
    const auto layout = computeGitGraphLayout(c.commits);
    // Stops the test on a mismatch, because the loop indexes both lists by the same number.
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
  // With no commits there are no rows to take a maximum from, and the answer is 0.
  EXPECT_EQ(computeGitGraphLayout({}).maxColumns, 0);
  // A merge that opens a lane counts the slots below it less one; a root leaves its hole counted.
  const auto layout = computeGitGraphLayout(
      {layoutCommit("A", {"B"}), layoutCommit("B", {"C", "D"}), layoutCommit("C", {"E"}), layoutCommit("D", {"E"}), layoutCommit("E", {})});
  std::vector<int> counts;
  for (const auto& row : layout.rows) counts.push_back(row.numColumns);
  // B counts 1 although its segment to D already leaves for lane 2. C and D count 2 while both
  // lanes run beside each other, and E, where they meet, is back to 1.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 1}));
  // The widest row decides, here C and D with two columns.
  EXPECT_EQ(layout.maxColumns, 2);
}

}  // namespace
