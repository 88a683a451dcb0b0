#pragma once

// Hands out colour themes by name, building each once from JSON fetched through a loader.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "TolverDiffsHighlight/Theme.h"

namespace TolverDiffsHighlight {

class ThemeRegistryError : public std::runtime_error {
 public:
  explicit ThemeRegistryError(std::string themeName)
      : std::runtime_error("theme not found: " + themeName), name(std::move(themeName)) {}
  std::string name;  // the requested name (the case themeNotFound)
  std::string description() const { return what(); }
};

class ThemeRegistry {
 public:
  using Loader = std::function<std::optional<std::string>(const std::string& name)>;

  explicit ThemeRegistry(Loader loader);
  explicit ThemeRegistry(const std::filesystem::path& directory);

  // Throws ThemeRegistryError when the loader has no data; passes on the loader's and the decoder's errors.
  std::shared_ptr<Theme> theme(const std::string& name);
  void registerTheme(std::shared_ptr<Theme> theme, const std::string& name);

  // The bytes of name + ".json" in the folder, none when there is no such file; a failed read throws.
  static std::optional<std::string> loadThemeFile(const std::string& name, const std::filesystem::path& directory);

 private:
  Loader loader_;
  std::map<std::string, std::shared_ptr<Theme>> cache_;
  std::mutex lock_;
};

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace TolverDiffsHighlight
