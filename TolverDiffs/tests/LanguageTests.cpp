/*
 * Checks which language a file name maps to, first with the built-in table and then with entries
 * from FiletypeOverrides. Those entries are shared by the whole process, so the test that sets
 * them also resets them; otherwise they would leak into lookups made by later tests.
 */
#include "TolverDiffs/Language.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TolverDiffs;

TEST(Language, BuiltInTable) {
  EXPECT_EQ(builtInLanguageCount(), 327u);
  struct Case {
    const char* name;
    const char* language;
  };
  // Special names match only as the complete string, so "Makefile" is found but "src/Makefile"
  // falls back to text. Case matters as well: "x.R" is known and "FOO.PY" is not.
  const Case cases[] = {
      {"main.swift", "swift"},        {"index.js", "javascript"},     {"App.tsx", "tsx"},
      {"notes.txt", "text"},          {"Makefile", "makefile"},       {"src/Makefile", "text"},
      {"Dockerfile", "dockerfile"},   {"CMakeLists.txt", "cmake"},    {"build/CMakeLists.txt", "text"},
      {"app.component.ts", "angular-ts"}, {"types.d.ts", "typescript"}, {"archive.tar.gz", "text"},
      {"a.b/file.py", "python"},      {"dir.v2/README", "text"},      {".env", "dotenv"},
      {"file.", "text"},              {"header.h", "objective-cpp"},  {"script.sh", "zsh"},
      {"run.bash", "zsh"},            {"prog.s", "riscv"},            {"config.yml", "yml"},
      {"config.yaml", "yaml"},        {"FOO.PY", "text"},             {"x.R", "r"},
      {"", "text"},                   {"a\\b.blade.php", "blade"},    {"x.\xF0\x9F\x94\xA5", "mojo"},
      {"poem.wy", "\xE6\x96\x87\xE8\xA8\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(languageFromFileName(c.name), c.language) << c.name;
  EXPECT_EQ(compoundExtension("x/app.component.ts"), std::optional<std::string>("component.ts"));
  EXPECT_FALSE(compoundExtension(".env"));
  // The last dot is searched in the whole path, so a dot in a directory name yields an extension
  // with a slash in it.
  EXPECT_EQ(lastExtension("dir.v2/README"), "v2/README");
  EXPECT_EQ(lastExtension("file."), "");
}

TEST(Language, OverridesComeFirst) {
  FiletypeOverrides::set("ts", "my-ts");
  EXPECT_EQ(languageFromFileName("main.ts"), "my-ts");
  EXPECT_EQ(languageFromFileName("app.component.ts"), "angular-ts");  // the compound extension is looked up first
  // Merging adds to the entries already set: "ts" from above is still there afterwards.
  FiletypeOverrides::merge({{"Makefile", "gnu-make"}, {"component.ts", "ng"}});
  EXPECT_EQ(languageFromFileName("Makefile"), "gnu-make");
  EXPECT_EQ(languageFromFileName("app.component.ts"), "ng");
  EXPECT_EQ(FiletypeOverrides::language("ts"), std::optional<std::string>("my-ts"));
  FiletypeOverrides::reset();
  EXPECT_FALSE(FiletypeOverrides::language("ts"));
  EXPECT_EQ(languageFromFileName("main.ts"), "typescript");

  // Lookups and merges from several threads at once.
  std::vector<std::thread> threads;
  // All four threads look names up while thread 0 also merges. The merged keys never concern "py",
  // so the answer has to stay the same throughout.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 200; ++k) {
        if (t == 0) FiletypeOverrides::merge({{"zz" + std::to_string(k), "z"}});
        EXPECT_EQ(languageFromFileName("x.py"), "python");
      }
    });
  }
  // Joined before the reset, so that no merge can add entries after it.
  for (auto& th : threads) th.join();
  FiletypeOverrides::reset();
}
