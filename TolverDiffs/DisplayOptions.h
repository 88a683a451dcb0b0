#pragma once

// The display choices handed to the diff engine with one file diff.

#include "TolverDiffs/LineIterationTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace TolverDiffs {

enum class DiffStyle { unified, split };
enum class ThemeTypes { system, light, dark };
enum class HunkSeparators { simple, metadata, lineInfo, lineInfoBasic, custom };

std::string_view rawValue(DiffStyle v) noexcept;
std::string_view rawValue(ThemeTypes v) noexcept;
std::string_view rawValue(HunkSeparators v) noexcept;
// Exact, case-sensitive construction from a raw value.
std::optional<DiffStyle> diffStyleFromRaw(std::string_view raw) noexcept;
std::optional<ThemeTypes> themeTypesFromRaw(std::string_view raw) noexcept;
std::optional<HunkSeparators> hunkSeparatorsFromRaw(std::string_view raw) noexcept;

// One theme per appearance.
struct ThemesType {
  std::string dark;
  std::string light;
  friend bool operator==(const ThemesType&, const ThemesType&) = default;
};

// A theme choice: one name for every appearance, or a dark and a light name.
struct ThemeSpec {
  std::variant<std::string, ThemesType> value;

  static ThemeSpec named(std::string name) { return ThemeSpec{std::move(name)}; }
  static ThemeSpec pair(ThemesType themes) { return ThemeSpec{std::move(themes)}; }
  bool isNamed() const noexcept { return value.index() == 0; }
  const std::string* name() const noexcept { return std::get_if<std::string>(&value); }
  const ThemesType* themes() const noexcept { return std::get_if<ThemesType>(&value); }

  friend bool operator==(const ThemeSpec&, const ThemeSpec&) = default;
};

// A half-open range of integers.
struct IntRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  friend bool operator==(const IntRange&, const IntRange&) = default;
};

struct BaseDiffOptions {
  DiffStyle diffStyle = DiffStyle::unified;
  std::optional<ThemeSpec> theme;
  ThemeTypes themeType = ThemeTypes::system;
  bool disableFileHeader = false;
  bool expandUnchanged = false;  // consulted only when expandedHunks is absent
  HunkSeparators hunkSeparators = HunkSeparators::simple;
  std::optional<std::map<std::int64_t, IntRange>> expandedHunks;

  // No map: all (expandUnchanged) or none. A map, even empty: each range's length revealed from the top.
  ExpandedHunks resolvedExpandedHunks() const;

  friend bool operator==(const BaseDiffOptions&, const BaseDiffOptions&) = default;
};

std::size_t hashValue(const ThemesType& v) noexcept;
std::size_t hashValue(const ThemeSpec& v) noexcept;
std::size_t hashValue(const BaseDiffOptions& v) noexcept;

}  // namespace TolverDiffs
