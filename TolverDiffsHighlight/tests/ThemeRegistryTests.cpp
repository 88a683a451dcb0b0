/*
 * Checks that a registry looks themes up by name, builds each one from the JSON its loader returns
 * and hands out the same object from then on. The loader is either a callback, whose calls are
 * counted here, or a folder of JSON files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TolverDiffsHighlight/ThemeRegistry.h"

using namespace TolverDiffsHighlight;

TEST(ThemeRegistry, BuildsOnceAndCaches) {
  int calls = 0;
  ThemeRegistry registry([&](const std::string& name) -> std::optional<std::string> {
    ++calls;
    if (name == "missing") return std::nullopt;
    if (name == "broken") return std::string(R"J({"settings":[{"scope":5}]})J");
    return std::string(R"J({"name":")J") + name + R"J(","type":"light"})J";
  });
  auto a = registry.theme("one");
  EXPECT_EQ(registry.theme("one"), a);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a->name, "one");
  try {
    registry.theme("missing");
    FAIL();
  } catch (const ThemeRegistryError& e) {
    EXPECT_EQ(e.description(), "theme not found: missing");
    EXPECT_EQ(e.name, "missing");
  }
  // Failures are not remembered: "missing" and "broken" reach the loader twice each, which takes
  // the count from 1 to 3 and then to 5.
  EXPECT_THROW(registry.theme("missing"), ThemeRegistryError);
  EXPECT_EQ(calls, 3);
  EXPECT_THROW(registry.theme("broken"), ThemeDecodeError);
  EXPECT_THROW(registry.theme("broken"), ThemeDecodeError);
  EXPECT_EQ(calls, 5);
  auto replacement = Theme::build(RawTheme{});
  registry.registerTheme(replacement, "one");
  EXPECT_EQ(registry.theme("one"), replacement);
  EXPECT_EQ(calls, 5);
}

TEST(ThemeRegistry, FolderLoader) {
  auto dir = std::filesystem::temp_directory_path() / ("orvek-theme-registry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // registry reads it.
  std::ofstream(dir / "github-dark.json") << R"J({"name":"gd","type":"dark"})J";
  std::ofstream(dir / "x.json.json") << R"J({"name":"double"})J";
  ThemeRegistry registry(dir);
  EXPECT_EQ(registry.theme("github-dark")->name, "gd");
  // The extension is appended even to a name that already ends in it.
  EXPECT_EQ(registry.theme("x.json")->name, "double");
  EXPECT_THROW(registry.theme("absent"), ThemeRegistryError);
  EXPECT_FALSE(ThemeRegistry::loadThemeFile("../github-dark", dir / "sub"));
  std::filesystem::remove_all(dir);
}
