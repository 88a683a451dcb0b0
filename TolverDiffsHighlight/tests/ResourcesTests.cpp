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

TEST(Resources, TopLevelScopeNameIsFoundWithoutDecoding) {
  struct Case { const char* json; std::optional<std::string> scope; };
  const Case cases[] = {
      {R"J({"scopeName":"source.a","patterns":[]})J", "source.a"},
      {R"J({"patterns":[{"name":"x"}],"scopeName" : "source.b"})J", "source.b"},
      // Keys of the same name inside rules, strings that hold braces and quotes, and arrays are not the outermost key.
      {R"J({"repository":{"r":{"scopeName":"inner"}},"name":"a } \" {","scopeName":"source.c"})J", "source.c"},
      {R"J({"patterns":["scopeName", {"scopeName":"inner"}],"scopeName":"source.d"})J", "source.d"},
      {R"J({"repository":{"scopeName":"inner"}})J", std::nullopt},
      {R"J({"scopeName":"source.\u0061"})J", std::nullopt},  // escaped: left to the full decoding
      {R"J({"scopeName":""})J", std::nullopt},
      {R"J({"scopeName":12})J", std::nullopt},
      {R"J(["scopeName","source.e"])J", std::nullopt},
      {R"J({"scopeName":"source.f)J", std::nullopt},
      {R"J({"scopeName":"source.g","patterns":[)J", std::nullopt},
      {R"J({"scopeName":"source.h","scopeName":"source.i"})J", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(topLevelScopeName(c.json), c.scope) << c.json;
}

TEST(Resources, GrammarFolderFilesAreDecodedWhenFirstAskedFor) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("orvek-grammars-deferred-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.json") << R"J({"scopeName":"source.a","patterns":[]})J";
  std::ofstream(dir / "b.json") << R"J({"scopeName":"source.b","patterns":[]})J";
  // Its scope name reads, the rest is no grammar.
  std::ofstream(dir / "broken.json") << R"J({"scopeName":"source.broken","patterns":7})J";
  auto registry = GrammarRegistry::create();
  loadGrammarsFromDirectory(*registry, dir);
  EXPECT_EQ(registry->scopeNames(), (std::vector<std::string>{"source.a", "source.b", "source.broken"}));
  // The file is read when its grammar is first wanted, not when the folder is loaded.
  std::ofstream(dir / "a.json", std::ios::trunc) << R"J({"scopeName":"source.a","name":"later","patterns":[]})J";
  auto a = registry->grammar("source.a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->raw.name, std::optional<std::string>("later"));
  EXPECT_EQ(registry->grammar("source.a"), a);
  ASSERT_TRUE(registry->compiledGrammar("source.b"));
  // A grammar that does not decode is left out once asked for, as it was when every file was decoded at once.
  EXPECT_EQ(registry->grammar("source.broken"), nullptr);
  EXPECT_EQ(registry->scopeNames(), (std::vector<std::string>{"source.a", "source.b"}));
  // A file whose scope name is not where a quick look finds it is decoded at once.
  std::ofstream(dir / "escaped.json") << R"J({"scopeName":"source.\u0065","patterns":[]})J";
  auto other = GrammarRegistry::create();
  loadGrammarsFromDirectory(*other, dir);
  EXPECT_TRUE(other->grammar("source.e"));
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
