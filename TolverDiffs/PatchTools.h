#pragma once

// Tools over patches beside the parser: re-cutting the context of a patch text, reading a text that must hold
// exactly one file diff, and accepting or rejecting one hunk of a file diff.

#include "TolverDiffs/DiffModel.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace TolverDiffs {

// Caseless namespace type of the module; holds no data.
struct TolverDiffsModule {};

enum class AcceptRejectType { accept, reject };

// Rewrites every hunk to keep at most contextSize unchanged lines around its changes, cutting a hunk in two where
// more than 2 * contextSize unchanged lines separate its changes, and rebuilds the hunk headers. Lines outside
// hunks pass through unchanged; hunks without changes disappear. A negative size counts as 0. Never fails. Works on
// bytes: lines that are not UTF-8 are kept byte for byte.
std::string trimPatchContext(std::string_view patch, std::int64_t contextSize);

// The one file diff of a text that holds exactly one patch with exactly one file; throws DiffParseError::other.
FileDiffMetadata parseSingleFileDiff(std::string_view patch);

// A copy of the file diff in which hunk hunkIndex keeps only its new side (accept) or its old side (reject), as a
// single context block, with the positions of every later hunk moved to match. Throws DiffParseError::other for a
// hunk index outside the hunk list, or for a hunk whose line ranges do not lie inside the file diff's line arrays.
FileDiffMetadata diffResolveRejectHunk(const FileDiffMetadata& diff, std::int64_t hunkIndex, AcceptRejectType type);
FileDiffMetadata diffAcceptHunk(const FileDiffMetadata& diff, std::int64_t hunkIndex);
FileDiffMetadata diffRejectHunk(const FileDiffMetadata& diff, std::int64_t hunkIndex);

}  // namespace TolverDiffs
