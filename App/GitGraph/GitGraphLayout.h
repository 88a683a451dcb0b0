#pragma once

// The lanes of the git graph: from the commits of the list, newest first, to one row description per commit: the
// lane (column, numbered from 1) that carries the commit's dot, that lane's colour index and the short segments the
// row draws in its upper and lower halves, so that the segments of consecutive rows join into branch lines.
//
//   auto layout = computeGitGraphLayout(commits);   // layout.rows[i] belongs to commits[i]
//
// Only each commit's hash and parent hashes are read. Every input lays out: unknown parents keep their lane to the
// bottom of the list; repeated hashes, self-parents and cycles take the same steps as any other commit. One pass,
// linear in the number of lanes per commit; nothing is kept between calls.

#include <vector>

#include "AppCore/Git/GitWire.h"

namespace orvek {

// One straight segment of a row: from lane `from` on the top edge (`upper`) or bottom edge to lane `to` on the
// middle line; `colorIndex` picks the lane colour (modulo the palette).
struct GitGraphLine {
  bool upper = false;
  int from = 0;
  int to = 0;
  int colorIndex = 0;
  friend bool operator==(const GitGraphLine&, const GitGraphLine&) = default;
};

struct GitGraphRow {
  int col = 0;
  int colorIndex = 0;
  std::vector<GitGraphLine> lines;  // in drawing order
  int numColumns = 0;               // lane slots below the row
  friend bool operator==(const GitGraphRow&, const GitGraphRow&) = default;
};

struct GitGraphLayout {
  std::vector<GitGraphRow> rows;
  int maxColumns = 0;
};

GitGraphLayout computeGitGraphLayout(const std::vector<GitGraphCommit>& commits);

}  // namespace orvek
