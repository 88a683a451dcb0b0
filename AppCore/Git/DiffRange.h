#pragma once

// The part of a working directory's diff list that a viewer shows, and the range it shows by default.

#include <optional>
#include <string>
#include <vector>

#include "AppCore/Git/GitWire.h"

namespace orvek {

struct DiffRange {
  // The "to" of a range that is one commit alone.
  static constexpr const char* selfOnly = "self";
  // The id of the uncommitted changes of the working tree.
  static constexpr const char* workingID = "working";

  // Where the range starts: a commit hash, or "working".
  std::string id;
  // "self" for the commit alone; absent for the commit through the newest state.
  std::optional<std::string> to;

  // The range shown when a directory opens (and after refreshes while the user has not picked one): everything the
  // branch added since its merge base, else the working changes of a branch at its base, else the newest commit
  // alone, else the working entry; nothing for an empty list. `diffs` are in the agent's order, newest first.
  static std::optional<DiffRange> initial(const std::vector<GitDiffInfo>& diffs);

  friend bool operator==(const DiffRange&, const DiffRange&) = default;
};

}  // namespace orvek
