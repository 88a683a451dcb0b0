/*
 * Converts the display enums to and from their text values, turns the caller's expansion ranges
 * into the form the row walk reads, and hashes the option types. The two conversion directions
 * keep separate string lists, so a new enumerator needs an entry in both. The hashes cover the
 * same fields as the defaulted equality, so equal options hash alike.
 */
#include "TolverDiffs/DisplayOptions.h"

#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/Saturating.h"

#include <functional>

namespace TolverDiffs {

// A value other than unified, including an enumerator added later, yields "split".
std::string_view rawValue(DiffStyle v) noexcept { return v == DiffStyle::unified ? "unified" : "split"; }

std::string_view rawValue(ThemeTypes v) noexcept {
  switch (v) {
    case ThemeTypes::system: return "system";
    case ThemeTypes::light: return "light";
    case ThemeTypes::dark: return "dark";
  }
  // Reached by a value outside the enumerators, such as one cast from an integer.
  return "system";
}

std::string_view rawValue(HunkSeparators v) noexcept {
  switch (v) {
    case HunkSeparators::simple: return "simple";
    case HunkSeparators::metadata: return "metadata";
    case HunkSeparators::lineInfo: return "line-info";
    case HunkSeparators::lineInfoBasic: return "line-info-basic";
    case HunkSeparators::custom: return "custom";
  }
  return "simple";
}

std::optional<DiffStyle> diffStyleFromRaw(std::string_view raw) noexcept {
  if (raw == "unified") return DiffStyle::unified;
  if (raw == "split") return DiffStyle::split;
  return std::nullopt;
}

std::optional<ThemeTypes> themeTypesFromRaw(std::string_view raw) noexcept {
  if (raw == "system") return ThemeTypes::system;
  if (raw == "light") return ThemeTypes::light;
  if (raw == "dark") return ThemeTypes::dark;
  return std::nullopt;
}

std::optional<HunkSeparators> hunkSeparatorsFromRaw(std::string_view raw) noexcept {
  if (raw == "simple") return HunkSeparators::simple;
  if (raw == "metadata") return HunkSeparators::metadata;
  if (raw == "line-info") return HunkSeparators::lineInfo;
  if (raw == "line-info-basic") return HunkSeparators::lineInfoBasic;
  if (raw == "custom") return HunkSeparators::custom;
  return std::nullopt;
}

ExpandedHunks BaseDiffOptions::resolvedExpandedHunks() const {
  if (!expandedHunks) return expandUnchanged ? ExpandedHunks::all() : ExpandedHunks::none();
  std::map<std::int64_t, HunkExpansionRegion> regions;
  // Only a range's length survives: 5 to 8 gives the region {3, 0}, and a reversed 8 to 5 is
  // clamped to {0, 0}. The keys are kept, because the walk finds a region by hunk index.
  for (const auto& [index, range] : *expandedHunks)
    regions.emplace(index, HunkExpansionRegion{std::max<std::int64_t>(0, satSub(range.upperBound, range.lowerBound)), 0});
  return ExpandedHunks::map(std::move(regions));
}

std::size_t hashValue(const ThemesType& v) noexcept {
  std::size_t seed = std::hash<std::string>{}(v.dark);
  hashCombine(seed, std::hash<std::string>{}(v.light));
  return seed;
}

std::size_t hashValue(const ThemeSpec& v) noexcept {
  std::size_t seed = v.value.index();
  // A null name() means the variant holds the pair, so themes() can be dereferenced there.
  hashCombine(seed, v.name() ? std::hash<std::string>{}(*v.name()) : hashValue(*v.themes()));
  return seed;
}

std::size_t hashValue(const BaseDiffOptions& v) noexcept {
  std::size_t seed = static_cast<std::size_t>(v.diffStyle);
  hashCombine(seed, v.theme ? hashValue(*v.theme) + 1 : 0);
  hashCombine(seed, static_cast<std::size_t>(v.themeType));
  hashCombine(seed, v.disableFileHeader);
  hashCombine(seed, v.expandUnchanged);
  hashCombine(seed, static_cast<std::size_t>(v.hunkSeparators));
  // Absent gives 0 and an empty map 1, since equality and resolvedExpandedHunks() tell them apart.
  hashCombine(seed, v.expandedHunks ? v.expandedHunks->size() + 1 : 0);
  if (v.expandedHunks) {
    for (const auto& [k, r] : *v.expandedHunks) {
      hashCombine(seed, std::hash<std::int64_t>{}(k));
      hashCombine(seed, std::hash<std::int64_t>{}(r.lowerBound));
      hashCombine(seed, std::hash<std::int64_t>{}(r.upperBound));
    }
  }
  return seed;
}

}  // namespace TolverDiffs
