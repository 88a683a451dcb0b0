#pragma once

// The outcome of loading one file of the diff viewer, as the screen keeps it per entry and its file bodies show it:
// the parsed diff, the message of a failed fetch, or why the file is withheld.
//
//   fileContents[id] = NDVFileState::loaded(meta);
//   if (const auto* reason = state.skipReason()) ...

#include <memory>
#include <string>
#include <variant>

#include "AppCore/Git/DiffSkipReason.h"
#include "TolverDiffs/DiffModel.h"

namespace orvek {

struct NDVFileState {
  std::variant<std::shared_ptr<const TolverDiffs::FileDiffMetadata>, std::string, DiffSkipReason> value;

  static NDVFileState loaded(std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta) { return {std::move(meta)}; }
  static NDVFileState error(std::string message) { return {std::move(message)}; }
  static NDVFileState skipped(DiffSkipReason reason) { return {std::move(reason)}; }
  // The parsed diff (none for an error or a withheld file).
  const TolverDiffs::FileDiffMetadata* meta() const {
    const auto* m = std::get_if<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(&value);
    return m ? m->get() : nullptr;
  }
  const std::string* errorText() const { return std::get_if<std::string>(&value); }
  const DiffSkipReason* skipReason() const { return std::get_if<DiffSkipReason>(&value); }
};

}  // namespace orvek
