#pragma once

// JSON forms of the diff engine's value types. Objects use the field names as keys, leave absent optionals out,
// read a missing or null optional as absent, write enumerations as their raw values, and fail as a whole on a
// missing required key, a wrong value type or an unknown raw value (platform::JsonError). Unknown keys are ignored.
//
// Reading goes through platform::decodeJson<T>(text) / decodeJsonValue<T>(value); writing through
// platform::encodeJson(value) or toJson(value).

#include "Platform/Json.h"
#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/DisplayOptions.h"
#include "TolverDiffs/InlineDecorations.h"
#include "TolverDiffs/LineIterationTypes.h"
#include "TolverDiffs/TextDiff.h"

namespace TolverDiffs {

#define TOLVERDIFFS_JSON(T)                              \
  void fromJson(const platform::JsonValue& json, T& out); \
  boost::json::value toJson(const T& value);

TOLVERDIFFS_JSON(ChangeType)
TOLVERDIFFS_JSON(ParsedLine::Kind)
TOLVERDIFFS_JSON(ParsedLine)
TOLVERDIFFS_JSON(FileContents)
TOLVERDIFFS_JSON(ContextContent)
TOLVERDIFFS_JSON(ChangeContent)
TOLVERDIFFS_JSON(HunkContent)
TOLVERDIFFS_JSON(Hunk)
TOLVERDIFFS_JSON(FileDiffMetadata)
TOLVERDIFFS_JSON(ParsedPatch)
TOLVERDIFFS_JSON(DiffStyle)
TOLVERDIFFS_JSON(ThemeTypes)
TOLVERDIFFS_JSON(HunkSeparators)
TOLVERDIFFS_JSON(ThemesType)
TOLVERDIFFS_JSON(ThemeSpec)
TOLVERDIFFS_JSON(BaseDiffOptions)
TOLVERDIFFS_JSON(IterationDiffStyle)
TOLVERDIFFS_JSON(DiffLineEventType)
TOLVERDIFFS_JSON(DiffLineMetadata)
TOLVERDIFFS_JSON(HunkExpansionRegion)
TOLVERDIFFS_JSON(DiffLineEvent)
TOLVERDIFFS_JSON(Change)
TOLVERDIFFS_JSON(DecorationMode)
TOLVERDIFFS_JSON(DecorationSpan)
TOLVERDIFFS_JSON(DiffDecorations)

#undef TOLVERDIFFS_JSON

}  // namespace TolverDiffs
