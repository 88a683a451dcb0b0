/*
 * Converts the diff engine's values to and from JSON, with a fromJson and toJson pair for each
 * type. Most structs name their members in a BOOST_DESCRIBE_STRUCT list and leave the walk over
 * them to the platform codec, while enumerations pass through readEnum on the way in and rawValue
 * on the way out. Hunk blocks, theme specs and the expanded hunk ranges have shapes that a member
 * list can't express, so their conversions are written by hand. There the reader and the writer
 * spell the keys separately and must be changed together.
 */
#include "TolverDiffs/DiffJson.h"

#include "Platform/DescribedJson.h"
#include "TolverDiffs/PatchParserInternal.h"

namespace TolverDiffs {

namespace {

using platform::JsonObjectBuilder;
using platform::JsonValue;
using platform::MemberNameKeys;

// Shared reader of the enumerations. fromRaw maps the raw text to an optional value, and an empty
// result is reported as corrupted data before out is assigned, so a failed read leaves out as it
// was. typeName serves the error message alone.
template <class E, class F>
void readEnum(const JsonValue& json, E& out, F fromRaw, const char* typeName) {
  std::string_view raw = json.stringView();
  auto v = fromRaw(raw);
  if (!v) json.failDataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw));
  out = *v;
}

// Copies the characters into a JSON string, so the view need not outlive the call.
boost::json::value str(std::string_view s) { return boost::json::value(boost::json::string(s)); }

}  // namespace

// ---- enumerations ----

void fromJson(const JsonValue& j, ChangeType& o) { readEnum(j, o, changeTypeFromRaw, "ChangeType"); }
// Written through rawValue, the inverse of the changeTypeFromRaw lookup used for reading; a new
// enumerator needs an entry in both, or its records will not read back.
boost::json::value toJson(const ChangeType& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, ParsedLine::Kind& o) { readEnum(j, o, parsedLineKindFromRaw, "Kind"); }
boost::json::value toJson(const ParsedLine::Kind& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, DiffStyle& o) { readEnum(j, o, diffStyleFromRaw, "DiffStyle"); }
boost::json::value toJson(const DiffStyle& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, ThemeTypes& o) { readEnum(j, o, themeTypesFromRaw, "ThemeTypes"); }
boost::json::value toJson(const ThemeTypes& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, HunkSeparators& o) { readEnum(j, o, hunkSeparatorsFromRaw, "HunkSeparators"); }
boost::json::value toJson(const HunkSeparators& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, IterationDiffStyle& o) { readEnum(j, o, iterationDiffStyleFromRaw, "IterationDiffStyle"); }
boost::json::value toJson(const IterationDiffStyle& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, DiffLineEventType& o) { readEnum(j, o, diffLineEventTypeFromRaw, "DiffLineEventType"); }
boost::json::value toJson(const DiffLineEventType& v) { return str(rawValue(v)); }
void fromJson(const JsonValue& j, DecorationMode& o) { readEnum(j, o, decorationModeFromRaw, "DecorationMode"); }
boost::json::value toJson(const DecorationMode& v) { return str(rawValue(v)); }

// ---- diff model ----

BOOST_DESCRIBE_STRUCT(ParsedLine, (), (type, content))
void fromJson(const JsonValue& j, ParsedLine& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const ParsedLine& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// The list decides which fields reach the JSON. A field added to the struct but not here still
// compiles, and is silently left out when writing and reading.
BOOST_DESCRIBE_STRUCT(FileContents, (), (name, contents, lang, header, cacheKey))
void fromJson(const JsonValue& j, FileContents& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const FileContents& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

BOOST_DESCRIBE_STRUCT(ContextContent, (), (lines, additionLineIndex, deletionLineIndex))
void fromJson(const JsonValue& j, ContextContent& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const ContextContent& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

BOOST_DESCRIBE_STRUCT(ChangeContent, (), (deletions, deletionLineIndex, additions, additionLineIndex))
void fromJson(const JsonValue& j, ChangeContent& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const ChangeContent& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// Reads a tagged union stored as one flat object: "type" selects the alternative and with it the
// counts that are required. A change needs additions and deletions, a context block needs lines,
// and both need the two line indexes. The result is assigned to o last, so a failure part way
// leaves o untouched.
void fromJson(const JsonValue& j, HunkContent& o) {
  auto obj = j.object();
  auto typeValue = obj.required<std::string>("type");
  // The tag is checked before the other keys are read, so a record of an unknown kind is reported
  // as such and not as one with a missing count. The member can be dereferenced here because
  // required has already found it.
  if (typeValue != "context" && typeValue != "change")
    obj.member("type")->failDataCorrupted("Cannot initialize Tag from invalid String value " + typeValue);
  auto additionLineIndex = obj.required<std::int64_t>("additionLineIndex");
  auto deletionLineIndex = obj.required<std::int64_t>("deletionLineIndex");
  if (typeValue == "change") {
    ChangeContent c;
    c.additions = obj.required<std::int64_t>("additions");
    c.deletions = obj.required<std::int64_t>("deletions");
    c.additionLineIndex = additionLineIndex;
    c.deletionLineIndex = deletionLineIndex;
    o = c;
  } else {
    ContextContent c;
    c.lines = obj.required<std::int64_t>("lines");
    c.additionLineIndex = additionLineIndex;
    c.deletionLineIndex = deletionLineIndex;
    o = c;
  }
}
boost::json::value toJson(const HunkContent& v) {
  if (const auto* c = std::get_if<ContextContent>(&v)) {
    return JsonObjectBuilder()
        .set("type", std::string("context"))
        .set("lines", c->lines)
        .set("additionLineIndex", c->additionLineIndex)
        .set("deletionLineIndex", c->deletionLineIndex)
        .build();
  }
  // The variant has two alternatives and the context one was ruled out above, so this get finds a
  // change.
  const auto& c = std::get<ChangeContent>(v);
  return JsonObjectBuilder()
      .set("type", std::string("change"))
      .set("additions", c.additions)
      .set("deletions", c.deletions)
      .set("additionLineIndex", c.additionLineIndex)
      .set("deletionLineIndex", c.deletionLineIndex)
      .build();
}

// hunkContent holds variants, which have no member list; its elements need the hand-written
// HunkContent pair above.
BOOST_DESCRIBE_STRUCT(Hunk, (),
                      (collapsedBefore, splitLineCount, splitLineStart, unifiedLineCount, unifiedLineStart,
                       additionCount, additionStart, additionLines, deletionCount, deletionStart, deletionLines,
                       deletionLineIndex, additionLineIndex, hunkContent, hunkContext, hunkSpecs, noEOFCRAdditions,
                       noEOFCRDeletions))
void fromJson(const JsonValue& j, Hunk& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const Hunk& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

BOOST_DESCRIBE_STRUCT(FileDiffMetadata, (),
                      (name, prevName, lang, newObjectId, prevObjectId, mode, prevMode, type, hunks, splitLineCount,
                       unifiedLineCount, isPartial, deletionLines, additionLines, cacheKey, isBinary, isDamaged))
// The binary and damaged flags are always written and read as false when missing, so that records written before
// they existed still read.
struct FileDiffMetadataCoding {
  using keys = MemberNameKeys;
  // Names listed here must match the field names in the description above. The other plain fields
  // stay required: isPartial, for example, has an initializer in the struct but is still expected
  // in the JSON.
  static constexpr std::string_view defaulted[] = {"isBinary", "isDamaged"};
};
void fromJson(const JsonValue& j, FileDiffMetadata& o) { platform::decodeDescribed<FileDiffMetadataCoding>(j, o); }
boost::json::value toJson(const FileDiffMetadata& v) { return platform::encodeDescribed<FileDiffMetadataCoding>(v); }

BOOST_DESCRIBE_STRUCT(ParsedPatch, (), (patchMetadata, files))
void fromJson(const JsonValue& j, ParsedPatch& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const ParsedPatch& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// ---- display options ----

BOOST_DESCRIBE_STRUCT(ThemesType, (), (dark, light))
void fromJson(const JsonValue& j, ThemesType& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const ThemesType& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// A theme is either one name, stored as a string, or a dark and light pair, stored as an object.
// The string form is tested first, and everything else is decoded as a pair.
void fromJson(const JsonValue& j, ThemeSpec& o) {
  if (j.isString()) {
    o = ThemeSpec::named(j.string());
    return;
  }
  ThemesType pair;
  fromJson(j, pair);  // its error is the one reported
  o = ThemeSpec::pair(std::move(pair));
}
boost::json::value toJson(const ThemeSpec& v) {
  // A spec without a name must hold a pair, since themes() is dereferenced with no further test.
  if (const auto* name = v.name()) return str(*name);
  return toJson(*v.themes());
}

// expandedHunks has a form of its own, written after the described members.
BOOST_DESCRIBE_STRUCT(BaseDiffOptions, (),
                      (diffStyle, theme, themeType, disableFileHeader, expandUnchanged, hunkSeparators))
void fromJson(const JsonValue& j, BaseDiffOptions& o) {
  auto obj = j.object();
  // Works on the object already opened, so that the same object can be searched for expandedHunks
  // afterwards.
  platform::decodeDescribedMembers<MemberNameKeys>(obj, o);
  // Hunk indexes are object keys holding decimal integers; each range is a [lower, upper] pair.
  o.expandedHunks.reset();
  // A missing or null member leaves the option unset, whereas an empty object gives a map that is
  // set but has no entries.
  if (auto member = obj.member("expandedHunks"); member && !member->isNull()) {
    // Filled aside and moved into o after the last entry has been accepted, so a bad entry leaves
    // expandedHunks unset, not half filled.
    std::map<std::int64_t, IntRange> map;
    member->object().forEach([&](std::string_view key, const JsonValue& value) {
      // JSON keys are text, so "3" has to be turned back into hunk index 3. A key has no JsonValue
      // of its own, hence the error is raised on the value stored under it.
      auto index = detail::parseDecimalInt64(key);
      if (!index) value.failDataCorrupted("Hunk index \"" + std::string(key) + "\" is not an integer.");
      auto bounds = value.array();
      // The size is tested before at(0) and at(1) are read; a third element is refused, not
      // ignored.
      if (bounds.size() != 2) value.failDataCorrupted("A range needs a lower and an upper bound.");
      IntRange range{bounds.at(0).as<std::int64_t>(), bounds.at(1).as<std::int64_t>()};
      // Equal bounds pass, so [5, 5] is accepted, while [7, 4] is refused.
      if (range.lowerBound > range.upperBound)
        value.failDataCorrupted("Cannot initialize Range with a lowerBound (" + std::to_string(range.lowerBound) +
                                ") greater than upperBound (" + std::to_string(range.upperBound) + ")");
      // If two keys parse to the same index, the later one replaces the earlier.
      map[*index] = range;
    });
    o.expandedHunks = std::move(map);
  }
}
// The described members go in first, then the ranges are added to the same builder, which makes
// one flat object.
boost::json::value toJson(const BaseDiffOptions& v) {
  JsonObjectBuilder b;
  platform::encodeDescribedMembers<MemberNameKeys>(v, b);
  // An unset option writes no key. Hunk 3 with the range 10 to 20 is written as the key "3"
  // holding [10, 20], the form that the reader above takes apart.
  if (v.expandedHunks) {
    boost::json::object map;
    for (const auto& [index, range] : *v.expandedHunks)
      map[std::to_string(index)] = boost::json::array{range.lowerBound, range.upperBound};
    b.set("expandedHunks", boost::json::value(std::move(map)));
  }
  return std::move(b).build();
}

// ---- rows ----

BOOST_DESCRIBE_STRUCT(DiffLineMetadata, (), (unifiedLineIndex, splitLineIndex, lineIndex, lineNumber, noEOFCR))
void fromJson(const JsonValue& j, DiffLineMetadata& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
// Keys are the C++ member names, so renaming a field also renames its key, and records written
// earlier no longer match.
boost::json::value toJson(const DiffLineMetadata& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

BOOST_DESCRIBE_STRUCT(HunkExpansionRegion, (), (fromStart, fromEnd))
void fromJson(const JsonValue& j, HunkExpansionRegion& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const HunkExpansionRegion& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// The description has to stand before the two conversions, because they look it up at compile
// time.
BOOST_DESCRIBE_STRUCT(DiffLineEvent, (),
                      (type, hunkIndex, hasHunk, collapsedBefore, collapsedAfter, deletionLine, additionLine))
void fromJson(const JsonValue& j, DiffLineEvent& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const DiffLineEvent& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// ---- text diff and decorations ----

BOOST_DESCRIBE_STRUCT(Change, (), (value, added, removed, count))
void fromJson(const JsonValue& j, Change& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const Change& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

BOOST_DESCRIBE_STRUCT(DecorationSpan, (), (start, length))
void fromJson(const JsonValue& j, DecorationSpan& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const DecorationSpan& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

// The description must be in the namespace of the type it describes, since Boost.Describe finds it
// by argument-dependent lookup.
BOOST_DESCRIBE_STRUCT(DiffDecorations, (), (deletions, additions))
void fromJson(const JsonValue& j, DiffDecorations& o) { platform::decodeDescribed<MemberNameKeys>(j, o); }
boost::json::value toJson(const DiffDecorations& v) { return platform::encodeDescribed<MemberNameKeys>(v); }

}  // namespace TolverDiffs
