#pragma once

// One row of a patch operation's diff as the diff view paints it: its kind and its text in runs of one colour.

#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct PatchDiffRow {
  enum class Kind { context, addition, deletion };
  struct Run {
    std::string text;
    std::optional<std::string> foreground;  // "#rrggbb"; none: the view's text colour
    bool bold = false;
    bool italic = false;
    friend bool operator==(const Run&, const Run&) = default;
  };

  Kind kind = Kind::context;
  std::vector<Run> runs;  // one plain run until coloured
  friend bool operator==(const PatchDiffRow&, const PatchDiffRow&) = default;
};

}  // namespace orvek
