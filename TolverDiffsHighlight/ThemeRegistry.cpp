/*
 * Finds a theme in the cache or else loads, decodes, builds and stores it, all under one lock,
 * with a folder of JSON files as one possible source.
 */
#include "TolverDiffsHighlight/ThemeRegistry.h"

#include <fstream>
#include <sstream>

namespace TolverDiffsHighlight {

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file sets failbit on out only, so it yields an empty string, not an error.
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(out).str();
}

ThemeRegistry::ThemeRegistry(Loader loader) : loader_(std::move(loader)) {}

// The lambda keeps its own copy of directory, so the argument need not outlive the constructor.
ThemeRegistry::ThemeRegistry(const std::filesystem::path& directory)
    : loader_([directory](const std::string& name) { return loadThemeFile(name, directory); }) {}

std::shared_ptr<Theme> ThemeRegistry::theme(const std::string& name) {
  // Held through loading and building, so simultaneous requests build once; the loader must not
  // call back into this registry.
  std::lock_guard guard(lock_);
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  auto bytes = loader_(name);
  if (!bytes) throw ThemeRegistryError(name);
  auto theme = Theme::build(decodeRawTheme(*bytes));
  // Reached only after a successful build, so a failed name is tried again next time.
  cache_[name] = theme;
  return theme;
}

void ThemeRegistry::registerTheme(std::shared_ptr<Theme> theme, const std::string& name) {
  std::lock_guard guard(lock_);
  cache_[name] = std::move(theme);
}

std::optional<std::string> ThemeRegistry::loadThemeFile(const std::string& name,
                                                        const std::filesystem::path& directory) {
  // The name is one path component: a name with a separator or a parent reference never leaves the folder.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path path = directory / (name + ".json");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return readWholeFile(path);
}

}  // namespace TolverDiffsHighlight
