#include "TolverDiffsHighlight/resource_bundle_accessor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/Theme.h"
#include "TolverDiffsHighlight/ThemeRegistry.h"
#include "Platform/BundleInfo.h"
#include "Platform/Failure.h"

namespace TolverDiffsHighlight {

namespace {

// Exists so that the binary holding this module's code can be asked for.
class BundleFinder {
 public:
  static void anchor() {}
};

std::optional<std::filesystem::path> executableDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> codeBinaryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&BundleFinder::anchor), &info) == 0 || !info.dli_fname) return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  return path.parent_path();
}

// The resource folder of a program or library in `directory`: share/orvek beside it when installed, else its
// "resources" folder.
std::optional<std::filesystem::path> resourceFolderOf(const std::optional<std::filesystem::path>& directory) {
  return directory ? platform::BundleInfo::resourceDirectory(*directory) : std::nullopt;
}

}  // namespace

std::vector<std::optional<std::filesystem::path>> resourceBundleCandidates() {
  auto exeDir = executableDirectory();
  auto codeDir = codeBinaryDirectory();
  return {resourceFolderOf(exeDir), resourceFolderOf(codeDir), exeDir};
}

std::optional<std::filesystem::path> findResourceBundle(
    const std::vector<std::optional<std::filesystem::path>>& candidates) {
  for (const auto& c : candidates) {
    if (!c) continue;
    auto bundle = *c / kResourceBundleName;
    std::error_code ec;
    if (std::filesystem::is_directory(bundle, ec)) return bundle;
  }
  return std::nullopt;
}

const std::filesystem::path& moduleBundle() {
  static const std::filesystem::path bundle = [] {
    auto found = findResourceBundle(resourceBundleCandidates());
    if (!found) {
      platform::fatalError("unable to find bundle named TolverDiffs_TolverDiffsHighlight");
    }
    return *found;
  }();
  return bundle;
}

namespace {
std::filesystem::path bundleResource(const char* name) {
  auto path = moduleBundle() / name;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    platform::fatalError(std::string("resource ") + name + " missing from bundle " + moduleBundle().string());
  }
  return path;
}
}  // namespace

const std::filesystem::path& BundledResources::grammarsDirectory() {
  static const std::filesystem::path dir = bundleResource("Grammars");
  return dir;
}

const std::filesystem::path& BundledResources::themesDirectory() {
  static const std::filesystem::path dir = bundleResource("Themes");
  return dir;
}

std::optional<std::string> scopeNameForLanguage(std::string_view language) {
  struct Row {
    std::array<const char*, 4> ids;
    const char* scope;
  };
  static const Row table[] = {
      {{"swift"}, "source.swift"},
      {{"typescript"}, "source.ts"},
      {{"tsx"}, "source.tsx"},
      {{"javascript", "jsx"}, "source.js"},
      {{"json", "jsonc", "json5"}, "source.json"},
      {{"python"}, "source.python"},
      {{"ruby"}, "source.ruby"},
      {{"go"}, "source.go"},
      {{"rust"}, "source.rust"},
      {{"c"}, "source.c"},
      {{"cpp"}, "source.cpp"},
      {{"objective-c"}, "source.objc"},
      {{"objective-cpp"}, "source.objcpp"},
      {{"csharp"}, "source.cs"},
      {{"java"}, "source.java"},
      {{"kotlin"}, "source.kotlin"},
      {{"html"}, "text.html.basic"},
      {{"css"}, "source.css"},
      {{"scss"}, "source.css.scss"},
      {{"yaml", "yml"}, "source.yaml"},
      {{"markdown"}, "text.html.markdown"},
      {{"shellscript", "bash", "zsh", "sh"}, "source.shell"},
  };
  for (const auto& row : table) {
    for (const char* id : row.ids) {
      if (id && language == id) return std::string(row.scope);
    }
  }
  return std::nullopt;
}

std::optional<std::string> topLevelScopeName(std::string_view json) {
  // Walks the text keeping count of the nesting outside strings, and takes the string after the key "scopeName" of
  // the outermost object. A value with escapes, a second such key, unbalanced nesting or anything else unexpected
  // gives none (the caller then decodes it all).
  int depth = 0;
  bool expectKey = false;
  std::optional<std::string> found;
  std::size_t i = 0;
  const auto readString = [&](std::string_view* out) {
    const std::size_t start = ++i;
    bool escaped = false;
    for (; i < json.size(); ++i) {
      if (json[i] == '\\') {
        escaped = true;
        ++i;
      } else if (json[i] == '"') {
        *out = json.substr(start, i - start);
        ++i;
        return !escaped;
      }
    }
    return false;
  };
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      std::string_view text;
      const bool key = expectKey && depth == 1;
      const bool plain = readString(&text);
      if (key && plain && text == "scopeName") {
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
        if (i >= json.size() || json[i] != ':') return std::nullopt;
        ++i;
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
        if (i >= json.size() || json[i] != '"') return std::nullopt;
        std::string_view value;
        if (!readString(&value) || value.empty() || found) return std::nullopt;  // a second one: left to the decoder
        found = std::string(value);
        expectKey = false;
        continue;
      }
      expectKey = false;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      expectKey = c == '{';
    } else if (c == '}' || c == ']') {
      if (--depth < 0) return std::nullopt;
      expectKey = false;
    } else if (c == ',') {
      expectKey = true;  // in an array the next string is no key, but then depth tells it is not the outermost object
    } else if (c == ':') {
      expectKey = false;
    }
    ++i;
  }
  return depth == 0 ? found : std::nullopt;
}

void loadGrammarsFromDirectory(GrammarRegistry& registry, const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json") continue;
    try {
      // Only the scope name is read now; the grammar is decoded the first time its scope is asked for, so a process
      // decodes the few languages it shows instead of every shipped one.
      std::string text = readWholeFile(entry.path());
      if (auto scope = topLevelScopeName(text)) {
        registry.registerDeferredGrammar(*scope, [path = entry.path()] { return decodeRawGrammar(readWholeFile(path)); });
      } else {
        registry.registerGrammar(decodeRawGrammar(text));
      }
    } catch (const std::exception&) {
      // A file that cannot be read or decoded is left out; the other grammars still load.
    }
  }
}

std::shared_ptr<Theme> loadThemeFromDirectory(const std::string& name, const std::filesystem::path& directory) {
  try {
    auto bytes = ThemeRegistry::loadThemeFile(name, directory);
    if (!bytes) return nullptr;
    return Theme::build(decodeRawTheme(*bytes));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<GrammarRegistry> sharedGrammarRegistry() {
  static const std::shared_ptr<GrammarRegistry> registry = [] {
    auto r = GrammarRegistry::create();
    loadGrammarsFromDirectory(*r, BundledResources::grammarsDirectory());
    return r;
  }();
  return registry;
}

std::shared_ptr<Theme> sharedTheme(const std::string& name) {
  if (name == "github-light") {
    static const std::shared_ptr<Theme> light = loadThemeFromDirectory("github-light", BundledResources::themesDirectory());
    return light;
  }
  if (name == "github-dark") {
    static const std::shared_ptr<Theme> dark = loadThemeFromDirectory("github-dark", BundledResources::themesDirectory());
    return dark;
  }
  return nullptr;
}

void warmUpHighlighterResources() {
  sharedGrammarRegistry();
  sharedTheme("github-light");
  sharedTheme("github-dark");
}

}  // namespace TolverDiffsHighlight
