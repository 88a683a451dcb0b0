#pragma once

// Where the highlighter's grammars and themes live, the language-to-grammar table, and the process-wide grammar
// registry and themes built from those resources.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

class GrammarRegistry;
class Theme;

inline constexpr const char* kResourceBundleName = "TolverDiffs_TolverDiffsHighlight.bundle";

// The module's resource bundle: a folder found once, on first use, among the program's resources. Stops the
// program when no candidate location holds it.
const std::filesystem::path& moduleBundle();

// The first candidate (in order, skipping absent ones) under which the bundle folder exists.
std::optional<std::filesystem::path> findResourceBundle(const std::vector<std::optional<std::filesystem::path>>& candidates);

// The candidate locations, in order: the program's resource folder (share/orvek beside the executable's folder when
// installed, else "resources" in it), the resource folder of the binary that holds this module's code, and the
// executable's own folder.
std::vector<std::optional<std::filesystem::path>> resourceBundleCandidates();

namespace BundledResources {
const std::filesystem::path& grammarsDirectory();
const std::filesystem::path& themesDirectory();
}  // namespace BundledResources

// The grammar scope name for a language id of the diff engine, or none.
std::optional<std::string> scopeNameForLanguage(std::string_view language);

// The value of the outermost object's "scopeName" in a grammar's JSON text, found without decoding the rest; none
// when it is absent, escaped or the text is not an object.
std::optional<std::string> topLevelScopeName(std::string_view json);
// Fills a registry from every "*.json" file of a folder: each file's grammar under its scope name, decoded when first
// asked for; unreadable files and files whose grammar does not decode are left out.
void loadGrammarsFromDirectory(GrammarRegistry& registry, const std::filesystem::path& directory);
// A theme built from name + ".json" in a folder; none when the file cannot be read or decoded.
std::shared_ptr<Theme> loadThemeFromDirectory(const std::string& name, const std::filesystem::path& directory);

// Shared values, each built once on first use (from any thread).
std::shared_ptr<GrammarRegistry> sharedGrammarRegistry();
std::shared_ptr<Theme> sharedTheme(const std::string& name);  // "github-light" or "github-dark"; none otherwise
// Builds the shared registry (its index of scope names) and both themes if they are not built yet.
void warmUpHighlighterResources();

}  // namespace TolverDiffsHighlight
