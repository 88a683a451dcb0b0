/*
 * Maps a file name to a language name through two tables: run-time overrides guarded by one mutex,
 * and a built-in table that is built once and then only read. languageFromFileName() tries keys
 * from the most specific to the least, and lookUp() asks the overrides before the built-in table
 * for each key. Both tables and the mutex are function-local statics, so each exists from its
 * first use, even during the start-up of other code. Languages are returned as copies, so callers
 * keep nothing that points into a table.
 */
#include "TolverDiffs/Language.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace TolverDiffs {

namespace {

// Lets the table be searched with a string_view without building a std::string. This needs both
// is_transparent here and the transparent std::equal_to<> in LanguageMap; it works because the
// standard makes a string and a view of the same text hash alike.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using LanguageMap = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// The first call builds the table, and C++ makes other threads wait for that to finish. Nothing
// changes it afterwards, so lookups take no lock.
const LanguageMap& builtInTable() {
  static const LanguageMap table = [] {
    // Keys are bare extensions, compound extensions such as "blade.php", or whole file names such
    // as "CMakeLists.txt", written without a leading dot. Case matters: "p" gives "pascal" but "P"
    // gives "prolog". Many language names are also keys for themselves, as with "cmake".
    static const std::pair<const char*, const char*> entries[] = {
    {"1c", "1c"},
    {"abap", "abap"},
    {"ada", "ada"},
    {"asciidoc", "asciidoc"},
    {"apl", "apl"},
    {"applescript", "applescript"},
    {"ara", "ara"},
    {"asm", "asm"},
    {"astro", "astro"},
    {"awk", "awk"},
    {"cmd", "cmd"},
    {"beancount", "beancount"},
    {"bicep", "bicep"},
    {"bsl", "bsl"},
    {"c", "c"},
    {"cpp", "cpp"},
    {"cdc", "cdc"},
    {"cairo", "cairo"},
    {"soy", "soy"},
    {"cmake", "cmake"},
    {"cobol", "cobol"},
    {"ql", "ql"},
    {"lisp", "lisp"},
    {"log", "log"},
    {"cql", "cql"},
    {"css", "css"},
    {"csv", "csv"},
    {"cue", "cue"},
    {"cypher", "cypher"},
    {"d", "d"},
    {"dart", "dart"},
    {"dax", "dax"},
    {"desktop", "desktop"},
    {"diff", "diff"},
    {"dockerfile", "dockerfile"},
    {"edge", "edge"},
    {"elm", "elm"},
    {"erb", "erb"},
    {"f03", "f03"},
    {"f08", "f08"},
    {"f18", "f18"},
    {"f77", "f77"},
    {"fish", "fish"},
    {"ftl", "ftl"},
    {"gdshader", "gdshader"},
    {"gleam", "gleam"},
    {"glsl", "glsl"},
    {"gnuplot", "gnuplot"},
    {"go", "go"},
    {"graphql", "graphql"},
    {"groovy", "groovy"},
    {"hack", "hack"},
    {"haml", "haml"},
    {"handlebars", "handlebars"},
    {"hcl", "hcl"},
    {"hjson", "hjson"},
    {"hlsl", "hlsl"},
    {"html", "html"},
    {"http", "http"},
    {"hxml", "hxml"},
    {"hy", "hy"},
    {"imba", "imba"},
    {"ini", "ini"},
    {"pug", "pug"},
    {"java", "java"},
    {"jinja", "jinja"},
    {"jison", "jison"},
    {"json", "json"},
    {"json5", "json5"},
    {"jsonc", "jsonc"},
    {"jsonl", "jsonl"},
    {"jsonnet", "jsonnet"},
    {"jssm", "jssm"},
    {"jsx", "jsx"},
    {"kts", "kts"},
    {"tex", "tex"},
    {"less", "less"},
    {"liquid", "liquid"},
    {"lit", "lit"},
    {"logo", "logo"},
    {"lua", "lua"},
    {"luau", "luau"},
    {"makefile", "makefile"},
    {"markdown", "markdown"},
    {"marko", "marko"},
    {"mdc", "mdc"},
    {"mdx", "mdx"},
    {"mermaid", "mermaid"},
    {"mojo", "mojo"},
    {"move", "move"},
    {"nim", "nim"},
    {"nix", "nix"},
    {"raku", "raku"},
    {"php", "php"},
    {"sql", "sql"},
    {"po", "po"},
    {"polar", "polar"},
    {"pot", "pot"},
    {"potx", "potx"},
    {"prisma", "prisma"},
    {"properties", "properties"},
    {"qml", "qml"},
    {"qmldir", "qmldir"},
    {"qss", "qss"},
    {"r", "r"},
    {"razor", "razor"},
    {"reg", "reg"},
    {"rel", "rel"},
    {"rst", "rst"},
    {"sas", "sas"},
    {"sass", "sass"},
    {"scala", "scala"},
    {"scss", "scss"},
    {"sdbl", "sdbl"},
    {"sparql", "sparql"},
    {"stylus", "stylus"},
    {"svelte", "svelte"},
    {"swift", "swift"},
    {"tasl", "tasl"},
    {"tcl", "tcl"},
    {"templ", "templ"},
    {"tf", "tf"},
    {"tfvars", "tfvars"},
    {"toml", "toml"},
    {"tsv", "tsv"},
    {"tsx", "tsx"},
    {"twig", "twig"},
    {"vala", "vala"},
    {"vb", "vb"},
    {"vhdl", "vhdl"},
    {"vue", "vue"},
    {"wasm", "wasm"},
    {"wgsl", "wgsl"},
    {"wit", "wit"},
    {"xml", "xml"},
    {"xsl", "xsl"},
    {"yaml", "yaml"},
    {"yml", "yml"},
    {"zig", "zig"},
    {"zsh", "zsh"},
    {"as", "actionscript-3"},
    {"adb", "ada"},
    {"ads", "ada"},
    {"adoc", "asciidoc"},
    {"component.html", "angular-html"},
    {"component.ts", "angular-ts"},
    {"conf", "nginx"},
    {"htaccess", "apache"},
    {"cls", "tex"},
    {"ltx", "tex"},
    {"sty", "tex"},
    {"trigger", "apex"},
    {"scpt", "applescript"},
    {"s", "riscv"},
    {"bal", "ballerina"},
    {"sh", "zsh"},
    {"bash", "zsh"},
    {"bat", "cmd"},
    {"be", "berry"},
    {"bib", "bibtex"},
    {"blade.php", "blade"},
    {"h", "objective-cpp"},
    {"mm", "objective-cpp"},
    {"cs", "csharp"},
    {"hpp", "cpp"},
    {"cc", "cpp"},
    {"cxx", "cpp"},
    {"hh", "cpp"},
    {"clar", "clarity"},
    {"clj", "clojure"},
    {"cljs", "clojure"},
    {"cljc", "clojure"},
    {"CMakeLists.txt", "cmake"},
    {"cob", "cobol"},
    {"cbl", "cobol"},
    {"CODEOWNERS", "codeowners"},
    {"coffee", "coffeescript"},
    {"cl", "lisp"},
    {"lsp", "lisp"},
    {"v", "verilog"},
    {"vh", "verilog"},
    {"cr", "crystal"},
    {"cyp", "cypher"},
    {"patch", "diff"},
    {"Dockerfile", "dockerfile"},
    {"env", "dotenv"},
    {"dm", "dream-maker"},
    {"el", "emacs-lisp"},
    {"ex", "elixir"},
    {"exs", "elixir"},
    {"erl", "erlang"},
    {"hrl", "erlang"},
    {"f", "fortran-fixed-form"},
    {"for", "fortran-fixed-form"},
    {"fs", "fsharp"},
    {"fsi", "fsharp"},
    {"fsx", "fsharp"},
    {"f90", "fortran-free-form"},
    {"f95", "fortran-free-form"},
    {"fnl", "fennel"},
    {"tres", "gdresource"},
    {"res", "gdresource"},
    {"gd", "gdscript"},
    {"gs", "genie"},
    {"feature", "gherkin"},
    {"COMMIT_EDITMSG", "git-commit"},
    {"git-rebase-todo", "git-rebase"},
    {"gjs", "glimmer-js"},
    {"gts", "glimmer-ts"},
    {"vert", "glsl"},
    {"frag", "glsl"},
    {"shader", "shaderlab"},
    {"gp", "gnuplot"},
    {"plt", "gnuplot"},
    {"gql", "graphql"},
    {"gvy", "groovy"},
    {"hbs", "handlebars"},
    {"hs", "haskell"},
    {"lhs", "haskell"},
    {"hx", "haxe"},
    {"fx", "hlsl"},
    {"htm", "html"},
    {"rest", "http"},
    {"cfg", "ini"},
    {"jade", "pug"},
    {"js", "javascript"},
    {"mjs", "javascript"},
    {"cjs", "javascript"},
    {"jinja2", "jinja"},
    {"j2", "jinja"},
    {"jl", "julia"},
    {"libsonnet", "jsonnet"},
    {"kt", "kotlin"},
    {"kql", "kusto"},
    {"lean", "lean4"},
    {"ll", "llvm"},
    {"Makefile", "makefile"},
    {"mk", "makefile"},
    {"md", "markdown"},
    {"m", "wolfram"},
    {"wl", "wolfram"},
    {"nb", "wolfram"},
    {"mat", "matlab"},
    {"wiki", "wikitext"},
    {"mediawiki", "wikitext"},
    {"mmd", "mermaid"},
    {"mips", "mipsasm"},
    {"🔥", "mojo"},
    {"nar", "narrat"},
    {"nf", "nextflow"},
    {"nims", "nim"},
    {"nimble", "nim"},
    {"nu", "nushell"},
    {"ml", "ocaml"},
    {"mli", "ocaml"},
    {"mll", "ocaml"},
    {"mly", "ocaml"},
    {"pas", "pascal"},
    {"p", "pascal"},
    {"pl", "prolog"},
    {"pro", "prolog"},
    {"P", "prolog"},
    {"pm", "perl"},
    {"t", "perl"},
    {"p6", "raku"},
    {"pl6", "raku"},
    {"phtml", "php"},
    {"pls", "plsql"},
    {"pcss", "postcss"},
    {"pq", "powerquery"},
    {"pqm", "powerquery"},
    {"ps1", "powershell"},
    {"psm1", "powershell"},
    {"psd1", "powershell"},
    {"proto", "protobuf"},
    {"pp", "puppet"},
    {"purs", "purescript"},
    {"py", "python"},
    {"pyw", "python"},
    {"pyi", "python"},
    {"R", "r"},
    {"rkt", "racket"},
    {"rktl", "racket"},
    {"cshtml", "razor"},
    {"rb", "ruby"},
    {"rbw", "ruby"},
    {"rake", "ruby"},
    {"gemspec", "ruby"},
    {"regex", "regexp"},
    {"rs", "rust"},
    {"sc", "scala"},
    {"scm", "scheme"},
    {"ss", "scheme"},
    {"sld", "scheme"},
    {"shadergraph", "shader"},
    {"st", "smalltalk"},
    {"sol", "solidity"},
    {"rq", "sparql"},
    {"spl", "splunk"},
    {"config", "ssh-config"},
    {"do", "stata"},
    {"ado", "stata"},
    {"dta", "stata"},
    {"styl", "stylus"},
    {"sv", "system-verilog"},
    {"svh", "system-verilog"},
    {"service", "systemd"},
    {"socket", "systemd"},
    {"device", "systemd"},
    {"timer", "systemd"},
    {"talon", "talonscript"},
    {"ts", "typescript"},
    {"tsp", "typespec"},
    {"ttl", "turtle"},
    {"typ", "typst"},
    {"vv", "v"},
    {"vapi", "vala"},
    {"vbs", "vb"},
    {"bas", "vb"},
    {"vhd", "vhdl"},
    {"vim", "vimscript"},
    {"vine.ts", "vue-vine"},
    {"vy", "vyper"},
    {"wat", "wasm"},
    {"wy", "文言"},
    {"xslt", "xsl"},
    {"zs", "zenscript"},
    };
    LanguageMap map;
    map.reserve(std::size(entries));
    // emplace keeps the first entry for a repeated key and drops later ones without an error, so
    // order matters if a key is ever listed twice.
    for (const auto& [key, language] : entries) map.emplace(key, language);
    return map;
  }();
  return table;
}

// Not recursive: a method that holds this mutex must not call another FiletypeOverrides method, or
// it would lock twice on one thread.
std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

// Read or change the map only while holding overrideMutex(). std::less<> lets find() take a
// string_view without building a std::string.
std::map<std::string, std::string, std::less<>>& overrideMap() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}

// An override wins even where the built-in table has the key. An override with an empty language
// still counts as found and ends the search, so an entry can be replaced but not hidden to reach a
// later key.
std::optional<std::string> lookUp(std::string_view key) {
  if (auto o = FiletypeOverrides::language(key)) return o;
  return builtInLanguage(key);
}

}  // namespace

std::optional<std::string> builtInLanguage(std::string_view key) {
  const auto& table = builtInTable();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Counts distinct keys, since repeats are dropped while the table is built.
std::size_t builtInLanguageCount() { return builtInTable().size(); }

void FiletypeOverrides::set(const std::string& key, const std::string& language) {
  std::lock_guard lock(overrideMutex());
  overrideMap().insert_or_assign(key, language);
}

// One lock for the whole loop keeps lookups from seeing a half-stored set of pairs. Keys already
// overridden but not named here keep their language.
void FiletypeOverrides::merge(const std::map<std::string, std::string>& overrides) {
  std::lock_guard lock(overrideMutex());
  for (const auto& [key, language] : overrides) overrideMap().insert_or_assign(key, language);
}

// Copies the language while the lock is held; a reference could be left dangling by a later
// reset().
std::optional<std::string> FiletypeOverrides::language(std::string_view key) {
  std::lock_guard lock(overrideMutex());
  const auto& map = overrideMap();
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void FiletypeOverrides::reset() {
  std::lock_guard lock(overrideMutex());
  overrideMap().clear();
}

// Directories are cut off first, at either kind of slash, so a dot in a folder name does not
// count. "src/app.component.ts" gives "component.ts", and "a.b.c.ts" gives "b.c.ts" rather than
// "c.ts".
std::optional<std::string> compoundExtension(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = base.substr(dot + 1);
  // A single extension is left to lastExtension(): "main.ts" leaves "ts" and ".gitignore" leaves
  // "gitignore", neither with a further dot, so both give nothing.
  if (rest.empty() || rest.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// Directories are not cut off here: "conf.d/README" gives "d/README", a key the built-in table
// does not have, while "archive.tar.gz" gives "gz".
std::string lastExtension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(dot + 1));
}

// The first hit wins. Without overrides, "x.component.ts" gives "angular-ts" through
// "component.ts" and never reaches "ts", while "x.test.ts" misses on "test.ts" and gives
// "typescript" through "ts". The first lookup takes the name as passed, directories included. Each
// lookup locks on its own, so an override changed in between can affect the later steps.
std::string languageFromFileName(std::string_view name) {
  if (auto whole = lookUp(name)) return *whole;
  if (auto compound = compoundExtension(name)) {
    if (auto language = lookUp(*compound)) return *language;
  }
  std::string last = lastExtension(name);
  // A name without a dot, or ending in one, has no last extension, and the empty key is not looked
  // up for it.
  if (!last.empty()) {
    if (auto language = lookUp(last)) return *language;
  }
  return "text";
}

}  // namespace TolverDiffs
