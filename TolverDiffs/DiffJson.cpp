#include "TolverDiffs/DiffJson.h"

#include "TolverDiffs/PatchParserInternal.h"

namespace TolverDiffs {

namespace {

using platform::JsonObjectBuilder;
using platform::JsonValue;

template <class E, class F>
void readEnum(const JsonValue& json, E& out, F fromRaw, const char* typeName) {
  std::string_view raw = json.stringView();
  auto v = fromRaw(raw);
  if (!v) json.failDataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw));
  out = *v;
}

boost::json::value str(std::string_view s) { return boost::json::value(boost::json::string(s)); }

}  // namespace

// ---- enumerations ----

void fromJson(const JsonValue& j, ChangeType& o) { readEnum(j, o, changeTypeFromRaw, "ChangeType"); }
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

void fromJson(const JsonValue& j, ParsedLine& o) {
  auto obj = j.object();
  o.type = obj.required<ParsedLine::Kind>("type");
  o.content = obj.required<std::string>("content");
}
boost::json::value toJson(const ParsedLine& v) {
  return JsonObjectBuilder().set("type", toJson(v.type)).set("content", v.content).build();
}

void fromJson(const JsonValue& j, FileContents& o) {
  auto obj = j.object();
  o.name = obj.required<std::string>("name");
  o.contents = obj.required<std::string>("contents");
  o.lang = obj.optional<std::string>("lang");
  o.header = obj.optional<std::string>("header");
  o.cacheKey = obj.optional<std::string>("cacheKey");
}
boost::json::value toJson(const FileContents& v) {
  return JsonObjectBuilder()
      .set("name", v.name)
      .set("contents", v.contents)
      .set("lang", v.lang)
      .set("header", v.header)
      .set("cacheKey", v.cacheKey)
      .build();
}

void fromJson(const JsonValue& j, ContextContent& o) {
  auto obj = j.object();
  o.lines = obj.required<std::int64_t>("lines");
  o.additionLineIndex = obj.required<std::int64_t>("additionLineIndex");
  o.deletionLineIndex = obj.required<std::int64_t>("deletionLineIndex");
}
boost::json::value toJson(const ContextContent& v) {
  return JsonObjectBuilder()
      .set("lines", v.lines)
      .set("additionLineIndex", v.additionLineIndex)
      .set("deletionLineIndex", v.deletionLineIndex)
      .build();
}

void fromJson(const JsonValue& j, ChangeContent& o) {
  auto obj = j.object();
  o.deletions = obj.required<std::int64_t>("deletions");
  o.deletionLineIndex = obj.required<std::int64_t>("deletionLineIndex");
  o.additions = obj.required<std::int64_t>("additions");
  o.additionLineIndex = obj.required<std::int64_t>("additionLineIndex");
}
boost::json::value toJson(const ChangeContent& v) {
  return JsonObjectBuilder()
      .set("deletions", v.deletions)
      .set("deletionLineIndex", v.deletionLineIndex)
      .set("additions", v.additions)
      .set("additionLineIndex", v.additionLineIndex)
      .build();
}

void fromJson(const JsonValue& j, HunkContent& o) {
  auto obj = j.object();
  auto typeValue = obj.required<std::string>("type");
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
  const auto& c = std::get<ChangeContent>(v);
  return JsonObjectBuilder()
      .set("type", std::string("change"))
      .set("additions", c.additions)
      .set("deletions", c.deletions)
      .set("additionLineIndex", c.additionLineIndex)
      .set("deletionLineIndex", c.deletionLineIndex)
      .build();
}

void fromJson(const JsonValue& j, Hunk& o) {
  auto obj = j.object();
  o.collapsedBefore = obj.required<std::int64_t>("collapsedBefore");
  o.splitLineCount = obj.required<std::int64_t>("splitLineCount");
  o.splitLineStart = obj.required<std::int64_t>("splitLineStart");
  o.unifiedLineCount = obj.required<std::int64_t>("unifiedLineCount");
  o.unifiedLineStart = obj.required<std::int64_t>("unifiedLineStart");
  o.additionCount = obj.required<std::int64_t>("additionCount");
  o.additionStart = obj.required<std::int64_t>("additionStart");
  o.additionLines = obj.required<std::int64_t>("additionLines");
  o.deletionCount = obj.required<std::int64_t>("deletionCount");
  o.deletionStart = obj.required<std::int64_t>("deletionStart");
  o.deletionLines = obj.required<std::int64_t>("deletionLines");
  o.deletionLineIndex = obj.required<std::int64_t>("deletionLineIndex");
  o.additionLineIndex = obj.required<std::int64_t>("additionLineIndex");
  o.hunkContent = obj.required<std::vector<HunkContent>>("hunkContent");
  o.hunkContext = obj.optional<std::string>("hunkContext");
  o.hunkSpecs = obj.required<std::string>("hunkSpecs");
  o.noEOFCRAdditions = obj.required<bool>("noEOFCRAdditions");
  o.noEOFCRDeletions = obj.required<bool>("noEOFCRDeletions");
}
boost::json::value toJson(const Hunk& v) {
  return JsonObjectBuilder()
      .set("collapsedBefore", v.collapsedBefore)
      .set("splitLineCount", v.splitLineCount)
      .set("splitLineStart", v.splitLineStart)
      .set("unifiedLineCount", v.unifiedLineCount)
      .set("unifiedLineStart", v.unifiedLineStart)
      .set("additionCount", v.additionCount)
      .set("additionStart", v.additionStart)
      .set("additionLines", v.additionLines)
      .set("deletionCount", v.deletionCount)
      .set("deletionStart", v.deletionStart)
      .set("deletionLines", v.deletionLines)
      .set("deletionLineIndex", v.deletionLineIndex)
      .set("additionLineIndex", v.additionLineIndex)
      .set("hunkContent", platform::toJson(v.hunkContent))
      .set("hunkContext", v.hunkContext)
      .set("hunkSpecs", v.hunkSpecs)
      .set("noEOFCRAdditions", v.noEOFCRAdditions)
      .set("noEOFCRDeletions", v.noEOFCRDeletions)
      .build();
}

void fromJson(const JsonValue& j, FileDiffMetadata& o) {
  auto obj = j.object();
  o.name = obj.required<std::string>("name");
  o.prevName = obj.optional<std::string>("prevName");
  o.lang = obj.optional<std::string>("lang");
  o.newObjectId = obj.optional<std::string>("newObjectId");
  o.prevObjectId = obj.optional<std::string>("prevObjectId");
  o.mode = obj.optional<std::string>("mode");
  o.prevMode = obj.optional<std::string>("prevMode");
  o.type = obj.required<ChangeType>("type");
  o.hunks = obj.required<std::vector<Hunk>>("hunks");
  o.splitLineCount = obj.required<std::int64_t>("splitLineCount");
  o.unifiedLineCount = obj.required<std::int64_t>("unifiedLineCount");
  o.isPartial = obj.required<bool>("isPartial");
  o.deletionLines = obj.required<std::vector<std::string>>("deletionLines");
  o.additionLines = obj.required<std::vector<std::string>>("additionLines");
  o.cacheKey = obj.optional<std::string>("cacheKey");
  // Written always; read as false when missing, so that records written before these flags existed still read.
  o.isBinary = obj.optional<bool>("isBinary").value_or(false);
  o.isDamaged = obj.optional<bool>("isDamaged").value_or(false);
}
boost::json::value toJson(const FileDiffMetadata& v) {
  return JsonObjectBuilder()
      .set("name", v.name)
      .set("prevName", v.prevName)
      .set("lang", v.lang)
      .set("newObjectId", v.newObjectId)
      .set("prevObjectId", v.prevObjectId)
      .set("mode", v.mode)
      .set("prevMode", v.prevMode)
      .set("type", toJson(v.type))
      .set("hunks", platform::toJson(v.hunks))
      .set("splitLineCount", v.splitLineCount)
      .set("unifiedLineCount", v.unifiedLineCount)
      .set("isPartial", v.isPartial)
      .set("deletionLines", platform::toJson(v.deletionLines))
      .set("additionLines", platform::toJson(v.additionLines))
      .set("cacheKey", v.cacheKey)
      .set("isBinary", v.isBinary)
      .set("isDamaged", v.isDamaged)
      .build();
}

void fromJson(const JsonValue& j, ParsedPatch& o) {
  auto obj = j.object();
  o.patchMetadata = obj.optional<std::string>("patchMetadata");
  o.files = obj.required<std::vector<FileDiffMetadata>>("files");
}
boost::json::value toJson(const ParsedPatch& v) {
  return JsonObjectBuilder().set("patchMetadata", v.patchMetadata).set("files", platform::toJson(v.files)).build();
}

// ---- display options ----

void fromJson(const JsonValue& j, ThemesType& o) {
  auto obj = j.object();
  o.dark = obj.required<std::string>("dark");
  o.light = obj.required<std::string>("light");
}
boost::json::value toJson(const ThemesType& v) {
  return JsonObjectBuilder().set("dark", v.dark).set("light", v.light).build();
}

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
  if (const auto* name = v.name()) return str(*name);
  return toJson(*v.themes());
}

void fromJson(const JsonValue& j, BaseDiffOptions& o) {
  auto obj = j.object();
  o.diffStyle = obj.required<DiffStyle>("diffStyle");
  o.theme = obj.optional<ThemeSpec>("theme");
  o.themeType = obj.required<ThemeTypes>("themeType");
  o.disableFileHeader = obj.required<bool>("disableFileHeader");
  o.expandUnchanged = obj.required<bool>("expandUnchanged");
  o.hunkSeparators = obj.required<HunkSeparators>("hunkSeparators");
  o.expandedHunks.reset();
  if (auto member = obj.member("expandedHunks"); member && !member->isNull()) {
    std::map<std::int64_t, IntRange> map;
    member->object().forEach([&](std::string_view key, const JsonValue& value) {
      auto index = detail::parseDecimalInt64(key);
      if (!index) value.failDataCorrupted("Hunk index \"" + std::string(key) + "\" is not an integer.");
      auto bounds = value.array();
      if (bounds.size() != 2) value.failDataCorrupted("A range needs a lower and an upper bound.");
      IntRange range{bounds.at(0).as<std::int64_t>(), bounds.at(1).as<std::int64_t>()};
      if (range.lowerBound > range.upperBound)
        value.failDataCorrupted("Cannot initialize Range with a lowerBound (" + std::to_string(range.lowerBound) +
                                ") greater than upperBound (" + std::to_string(range.upperBound) + ")");
      map[*index] = range;
    });
    o.expandedHunks = std::move(map);
  }
}
boost::json::value toJson(const BaseDiffOptions& v) {
  JsonObjectBuilder b;
  b.set("diffStyle", toJson(v.diffStyle));
  if (v.theme) b.set("theme", toJson(*v.theme));
  b.set("themeType", toJson(v.themeType))
      .set("disableFileHeader", v.disableFileHeader)
      .set("expandUnchanged", v.expandUnchanged)
      .set("hunkSeparators", toJson(v.hunkSeparators));
  if (v.expandedHunks) {
    boost::json::object map;
    for (const auto& [index, range] : *v.expandedHunks)
      map[std::to_string(index)] = boost::json::array{range.lowerBound, range.upperBound};
    b.set("expandedHunks", boost::json::value(std::move(map)));
  }
  return std::move(b).build();
}

// ---- rows ----

void fromJson(const JsonValue& j, DiffLineMetadata& o) {
  auto obj = j.object();
  o.unifiedLineIndex = obj.required<std::int64_t>("unifiedLineIndex");
  o.splitLineIndex = obj.required<std::int64_t>("splitLineIndex");
  o.lineIndex = obj.required<std::int64_t>("lineIndex");
  o.lineNumber = obj.required<std::int64_t>("lineNumber");
  o.noEOFCR = obj.required<bool>("noEOFCR");
}
boost::json::value toJson(const DiffLineMetadata& v) {
  return JsonObjectBuilder()
      .set("unifiedLineIndex", v.unifiedLineIndex)
      .set("splitLineIndex", v.splitLineIndex)
      .set("lineIndex", v.lineIndex)
      .set("lineNumber", v.lineNumber)
      .set("noEOFCR", v.noEOFCR)
      .build();
}

void fromJson(const JsonValue& j, HunkExpansionRegion& o) {
  auto obj = j.object();
  o.fromStart = obj.required<std::int64_t>("fromStart");
  o.fromEnd = obj.required<std::int64_t>("fromEnd");
}
boost::json::value toJson(const HunkExpansionRegion& v) {
  return JsonObjectBuilder().set("fromStart", v.fromStart).set("fromEnd", v.fromEnd).build();
}

void fromJson(const JsonValue& j, DiffLineEvent& o) {
  auto obj = j.object();
  o.type = obj.required<DiffLineEventType>("type");
  o.hunkIndex = obj.required<std::int64_t>("hunkIndex");
  o.hasHunk = obj.required<bool>("hasHunk");
  o.collapsedBefore = obj.required<std::int64_t>("collapsedBefore");
  o.collapsedAfter = obj.required<std::int64_t>("collapsedAfter");
  o.deletionLine = obj.optional<DiffLineMetadata>("deletionLine");
  o.additionLine = obj.optional<DiffLineMetadata>("additionLine");
}
boost::json::value toJson(const DiffLineEvent& v) {
  JsonObjectBuilder b;
  b.set("type", toJson(v.type))
      .set("hunkIndex", v.hunkIndex)
      .set("hasHunk", v.hasHunk)
      .set("collapsedBefore", v.collapsedBefore)
      .set("collapsedAfter", v.collapsedAfter);
  if (v.deletionLine) b.set("deletionLine", toJson(*v.deletionLine));
  if (v.additionLine) b.set("additionLine", toJson(*v.additionLine));
  return std::move(b).build();
}

// ---- text diff and decorations ----

void fromJson(const JsonValue& j, Change& o) {
  auto obj = j.object();
  o.value = obj.required<std::string>("value");
  o.added = obj.required<bool>("added");
  o.removed = obj.required<bool>("removed");
  o.count = obj.required<std::int64_t>("count");
}
boost::json::value toJson(const Change& v) {
  return JsonObjectBuilder().set("value", v.value).set("added", v.added).set("removed", v.removed).set("count", v.count).build();
}

void fromJson(const JsonValue& j, DecorationSpan& o) {
  auto obj = j.object();
  o.start = obj.required<std::int64_t>("start");
  o.length = obj.required<std::int64_t>("length");
}
boost::json::value toJson(const DecorationSpan& v) {
  return JsonObjectBuilder().set("start", v.start).set("length", v.length).build();
}

void fromJson(const JsonValue& j, DiffDecorations& o) {
  auto obj = j.object();
  o.deletions = obj.required<std::vector<DecorationSpan>>("deletions");
  o.additions = obj.required<std::vector<DecorationSpan>>("additions");
}
boost::json::value toJson(const DiffDecorations& v) {
  return JsonObjectBuilder()
      .set("deletions", platform::toJson(v.deletions))
      .set("additions", platform::toJson(v.additions))
      .build();
}

}  // namespace TolverDiffs
