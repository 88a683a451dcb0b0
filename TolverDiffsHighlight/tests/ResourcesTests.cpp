#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/Theme.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

using namespace TolverDiffsHighlight;

TEST(Resources, LanguageTable) {
  struct Case { const char* id; std::optional<std::string> scope; };
  const Case cases[] = {{"swift", "source.swift"}, {"typescript", "source.ts"}, {"tsx", "source.tsx"},
                        {"javascript", "source.js"}, {"jsx", "source.js"}, {"json", "source.json"},
                        {"jsonc", "source.json"}, {"json5", "source.json"}, {"yml", "source.yaml"},
                        {"zsh", "source.shell"}, {"sh", "source.shell"}, {"objective-cpp", "source.objcpp"},
                        {"markdown", "text.html.markdown"}, {"html", "text.html.basic"}, {"scss", "source.css.scss"},
                        {"text", std::nullopt}, {"", std::nullopt}, {"Swift", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(scopeNameForLanguage(c.id), c.scope) << c.id;
}

TEST(Resources, BundleCandidatesAreTriedInOrder) {
  namespace fs = std::filesystem;
  auto root = fs::temp_directory_path() / ("orvek-bundle-" + std::to_string(::getpid()));
  fs::create_directories(root / "one");
  fs::create_directories(root / "two" / kResourceBundleName);
  fs::create_directories(root / "three" / kResourceBundleName);
  EXPECT_EQ(findResourceBundle({root / "one", root / "two", root / "three"}), root / "two" / kResourceBundleName);
  EXPECT_EQ(findResourceBundle({std::nullopt, root / "three", root / "two"}), root / "three" / kResourceBundleName);
  EXPECT_EQ(findResourceBundle({std::nullopt, root / "one"}), std::nullopt);
  fs::remove_all(root);
}

TEST(Resources, GrammarFolderLoadingSkipsWhatItCannotUse) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("orvek-grammars-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "good.json") << R"J({"scopeName":"source.good","patterns":[]})J";
  std::ofstream(dir / "bad.json") << "{not json";
  std::ofstream(dir / "other.txt") << R"J({"scopeName":"source.txt","patterns":[]})J";
  std::ofstream(dir / "upper.JSON") << R"J({"scopeName":"source.upper","patterns":[]})J";
  auto registry = GrammarRegistry::create();
  loadGrammarsFromDirectory(*registry, dir);
  EXPECT_EQ(registry->scopeNames(), (std::vector<std::string>{"source.good"}));
  loadGrammarsFromDirectory(*registry, dir / "missing");
  fs::remove_all(dir);
}

TEST(Resources, ShippedGrammarsAndThemes) {
  auto registry = sharedGrammarRegistry();
  for (const char* id : {"swift", "typescript", "tsx", "javascript", "json", "python", "ruby", "go", "rust", "c", "cpp",
                         "objective-c", "objective-cpp", "csharp", "java", "kotlin", "html", "css", "scss", "yaml",
                         "markdown", "shellscript"}) {
    auto scope = scopeNameForLanguage(id);
    ASSERT_TRUE(scope) << id;
    EXPECT_TRUE(registry->grammar(*scope)) << *scope;
  }
  auto light = sharedTheme("github-light");
  auto dark = sharedTheme("github-dark");
  ASSERT_TRUE(light);
  ASSERT_TRUE(dark);
  EXPECT_EQ(light->type, "light");
  EXPECT_EQ(dark->type, "dark");
  EXPECT_EQ(sharedTheme("solarized"), nullptr);
  for (const char* licence : {"tm-grammars-LICENSE", "tm-grammars-NOTICE", "tm-themes-LICENSE", "tm-themes-NOTICE"})
    EXPECT_TRUE(std::filesystem::exists(moduleBundle() / "Licenses" / licence)) << licence;

  // Every shipped grammar file decodes (each has a scope name of its own), and every grammar that a shipped grammar
  // includes by scope name and that is shipped compiles.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BundledResources::grammarsDirectory()))
    files += entry.path().extension() == ".json";
  EXPECT_EQ(registry->scopeNames().size(), files);
  for (const auto& scope : registry->scopeNames()) EXPECT_TRUE(registry->compiledGrammar(scope)) << scope;

  auto ts = registry->compiledGrammar("source.ts");
  ASSERT_TRUE(ts);
  auto lines = ts->tokenizeLines("const x: number = 1; // note");
  ASSERT_EQ(lines.size(), 1u);
  auto keyword = light->matchScopeNames(lines[0][0].scopes);
  EXPECT_NE(keyword.foreground, light->defaultTokenStyle().foreground);
}

TEST(Resources, EmbeddedLanguagesUseTheirOwnGrammars) {
  auto registry = sharedGrammarRegistry();
  auto markdown = registry->compiledGrammar("text.html.markdown");
  ASSERT_TRUE(markdown);
  auto lines = markdown->tokenizeLines("# Title\n```cpp\nint x = 1; // c\n```\nafter");
  ASSERT_EQ(lines.size(), 5u);
  auto hasScope = [](const Token& t, const std::string& prefix) {
    for (const auto& s : t.scopes)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  };
  // "int" inside the fenced block is a C++ type, coloured by the C++ grammar included by scope name.
  const Token& first = lines[2][0];
  EXPECT_EQ(first.startIndex, 0);
  EXPECT_EQ(first.endIndex, 3);
  EXPECT_TRUE(hasScope(first, "source.cpp"));
  EXPECT_TRUE(hasScope(first, "storage.type"));
  EXPECT_TRUE(hasScope(lines[2].back(), "comment"));
  // After the closing fence the C++ scopes are gone again.
  for (const auto& t : lines[4]) EXPECT_FALSE(hasScope(t, "source.cpp"));
}
