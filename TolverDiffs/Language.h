#pragma once

// Names the language of a file from its name: the whole name, then a compound extension ("component.ts"), then
// the last extension, each looked up first in the run-time overrides and then in the built-in table; "text"
// when nothing matches. Keys match exactly and case-sensitively.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace TolverDiffs {

std::string languageFromFileName(std::string_view fileName);

// The part of the base name after its first "." when that part is not empty and holds another "."; else nothing.
std::optional<std::string> compoundExtension(std::string_view fileName);
// The part after the last "." anywhere in the name; empty when there is none or the name ends with ".".
std::string lastExtension(std::string_view fileName);

// The built-in table's answer for a key, or nothing.
std::optional<std::string> builtInLanguage(std::string_view key);
// Number of entries of the built-in table.
std::size_t builtInLanguageCount();

// Process-wide overrides of the built-in table, guarded by one lock.
struct FiletypeOverrides {
  static void set(const std::string& key, const std::string& language);
  // Stores every pair under one acquisition of the lock.
  static void merge(const std::map<std::string, std::string>& overrides);
  static std::optional<std::string> language(std::string_view key);
  static void reset();
};

}  // namespace TolverDiffs
