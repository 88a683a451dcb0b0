// A canned directory tree of a VM for the working-directory picker: 37 directories, some of them git checkouts
// (one a linked worktree of another), and the working directories of four conversations. On with
// "UITest.Directories", read at each request. The diff fixtures' two checkouts are listed whenever a diff fixture is
// on, with the tree or without it.

#include <map>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;

// A missing or empty path resolves to this directory in normalizedDirectoryPath.
constexpr std::string_view kHome = "/home/orvek";

// One entry in a parent's listing. It holds only the last path component; the full path is the key
// of the child's own entry in the Tree.
struct Child {
  std::string name;
  // Set only for directories that are shown as git checkouts. When it is empty, the listing leaves
  // out the "git_head_subject" key instead of sending null.
  std::optional<std::string> headSubject;
};

using Tree = std::map<std::string, std::vector<Child>, std::less<>>;

const Tree& directoryTree() {
  static const Tree tree = [] {
    Tree t;
    // emplace keeps the first entry for a path, so a second call with the same path would be
    // ignored without notice.
    auto dirs = [&](std::string path, std::vector<Child> children) { t.emplace(std::move(path), std::move(children)); };
    dirs("/", {{"etc", {}}, {"home", {}}, {"tmp", {}}, {"usr", {}}, {"var", {}}});
    for (const char* leaf : {"/etc", "/tmp", "/usr/bin", "/usr/lib", "/usr/local", "/var"}) dirs(leaf, {});
    dirs("/home", {{"orvek", {}}});
    dirs("/usr", {{"bin", {}}, {"lib", {}}, {"local", {}}});
    dirs("/home/orvek", {{"blog", "Draft the October post about worktrees"},
                         {"orvek", "iOS: a Mac open panel for the working directory"},
                         {"orvek-wt-dir-picker", "iOS: recent conversations' directories in the Directory menu"},
                         {"notes", {}},
                         {"drevan", "server: list directories concurrently"},
                         {".cache", {}},
                         {".config", {}}});
    dirs("/home/orvek/blog", {{"content", {}}, {"themes", {}}});
    dirs("/home/orvek/orvek",
         {{"android", {}}, {"cmd", {}}, {"docs", {}}, {"plessway", {}}, {"iOS", {}}, {"drevan", {}}, {".github", {}}});
    dirs("/home/orvek/orvek/iOS", {{"DrevanKit", {}}, {"bin", {}}, {"docs", {}}, {"Orvek", {}}});
    dirs("/home/orvek/orvek-wt-dir-picker", {{"iOS", {}}, {"drevan", {}}});
    dirs("/home/orvek/orvek-wt-dir-picker/iOS", {{"DrevanKit", {}}, {"Orvek", {}}});
    dirs("/home/orvek/drevan", {{"cmd", {}}, {"server", {}}, {"ui", {}}});
    for (const char* leaf :
         {"/home/orvek/blog/content", "/home/orvek/blog/themes", "/home/orvek/orvek/android", "/home/orvek/orvek/cmd",
          "/home/orvek/orvek/docs", "/home/orvek/orvek/plessway", "/home/orvek/orvek/iOS/DrevanKit",
          "/home/orvek/orvek/iOS/bin", "/home/orvek/orvek/iOS/docs", "/home/orvek/orvek/iOS/Orvek",
          "/home/orvek/orvek/drevan", "/home/orvek/orvek/.github", "/home/orvek/orvek-wt-dir-picker/iOS/DrevanKit",
          "/home/orvek/orvek-wt-dir-picker/iOS/Orvek", "/home/orvek/orvek-wt-dir-picker/drevan", "/home/orvek/notes",
          "/home/orvek/drevan/cmd", "/home/orvek/drevan/server", "/home/orvek/drevan/ui", "/home/orvek/.cache",
          "/home/orvek/.config"}) {
      dirs(leaf, {});
    }
    return t;
  }();
  return tree;
}

// The checkouts the diff fixtures show (the rich transcript's commit and "-UITestCommitFixture"), with the folders
// of their changed files: the diff viewer's folder picker browses them even without the tree above.
void addDiffCheckouts(Tree& t) {
  t["/home/orvek"].push_back({"fixture-repo", "Add a file list to the diff viewer"});
  t["/home/orvek"].push_back({"repo", "fixture: greet in hello.go"});
  t["/home/orvek/fixture-repo"] = {{"ios", {}}, {"server", {}}};
  t["/home/orvek/fixture-repo/ios"] = {{"App", {}}};
  t["/home/orvek/fixture-repo/ios/App"] = {{"Assets", {}}};
  t["/home/orvek/fixture-repo/ios/App/Assets"] = {};
  t["/home/orvek/fixture-repo/server"] = {{"api", {}}};
  t["/home/orvek/fixture-repo/server/api"] = {};
  t["/home/orvek/repo"] = {{"cmd", {}}, {"internal", {}}, {"old", {}}};
  t["/home/orvek/repo/cmd"] = {{"hello", {}}};
  t["/home/orvek/repo/cmd/hello"] = {};
  t["/home/orvek/repo/internal"] = {{"greeting", {}}};
  t["/home/orvek/repo/internal/greeting"] = {};
  t["/home/orvek/repo/old"] = {};
}

bool directoriesOn(const FixtureEnv& env) { return env.flag("UITest.Directories"); }
bool diffCheckoutsOn(const FixtureEnv& env) {
  return env.flag("UITest.RichTranscript") || fixtureLaunchArgumentPresent("-UITestCommitFixture");
}

// The tree a listing reads: the VM's canned tree, the diff checkouts added to it when a diff fixture is on; with only
// a diff fixture on, the checkouts under an otherwise empty home.
const Tree& listedTree(const FixtureEnv& env) {
  static const Tree withCheckouts = [] {
    Tree t = directoryTree();
    addDiffCheckouts(t);
    return t;
  }();
  static const Tree checkoutsOnly = [] {
    Tree t;
    t["/"] = {{"home", {}}};
    t["/home"] = {{"orvek", {}}};
    t["/home/orvek"] = {};
    addDiffCheckouts(t);
    return t;
  }();
  // This also returns the canned tree when both switches are off; listDirectoryJSON answers that
  // case before it gets here.
  if (!diffCheckoutsOn(env)) return directoryTree();
  return directoriesOn(env) ? withCheckouts : checkoutsOnly;
}

// Repository root -> the root of its main checkout, for linked worktrees.
const std::vector<std::pair<std::string, std::optional<std::string>>>& gitRepositories() {
  static const std::vector<std::pair<std::string, std::optional<std::string>>> repositories = {
      {"/home/orvek/blog", std::nullopt},
      {"/home/orvek/orvek", std::nullopt},
      {"/home/orvek/orvek-wt-dir-picker", std::string("/home/orvek/orvek")},
      {"/home/orvek/drevan", std::nullopt},
      {"/home/orvek/fixture-repo", std::nullopt},
      {"/home/orvek/repo", std::nullopt},
  };
  return repositories;
}

// Expects a normalized absolute path: "/home/orvek" gives "/home", "/home" gives "/", and the root
// gives an empty string because it has no parent.
std::string parentPath(const std::string& path) {
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string UITestFixtureData::normalizedDirectoryPath(std::optional<std::string_view> path) {
  if (!path || path->empty()) return std::string(kHome);
  std::string_view text = *path;
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // Standardized without touching a disk: repeated "/" and "." vanish, ".." drops the component before it.
  const bool absolute = text.starts_with('/');
  // These are views into the caller's text, so they must be copied into the result before that
  // text goes away.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes text.size() so that the last component, which has no slash after it, is
  // handled too; i then becomes size + 1 and the loop ends.
  while (i <= text.size()) {
    auto end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    auto part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With "/home/orvek/../orvek//blog", the ".." removes the first "orvek" and the result is
      // "/home/orvek/blog". At the root of an absolute path ".." is dropped, so "/../etc" becomes
      // "/etc". A relative path keeps its leading "..", since nothing before it can be removed.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Only a relative path can end up empty, such as "a/..". Relative results never match a tree
  // key, as all keys start with "/".
  return out.empty() ? std::string(".") : out;
}

std::string UITestFixtureData::listDirectoryJSON(const FixtureEnv& env, std::optional<std::string_view> path) {
  // With both switches off the requested path is ignored and the same answer goes out for any
  // directory.
  if (!directoriesOn(env) && !diffCheckoutsOn(env)) return emptyHomeDirectoryJSON();
  const auto normalized = normalizedDirectoryPath(path);
  const auto& tree = listedTree(env);
  const auto found = tree.find(normalized);
  // An unknown directory is reported inside the JSON body, through an "error" key in place of the
  // listing.
  if (found == tree.end()) return fixture::writeSorted(json::object{{"error", "directory does not exist"}});
  json::array entries;
  for (const auto& child : found->second) {
    json::object entry{{"name", fixture::jsonString(child.name)}, {"is_dir", true}};
    if (child.headSubject) entry["git_head_subject"] = fixture::jsonString(*child.headSubject);
    entries.emplace_back(std::move(entry));
  }
  json::object answer{{"path", fixture::jsonString(normalized)},
                      {"parent", fixture::jsonString(parentPath(normalized))},
                      {"entries", std::move(entries)}};
  for (const auto& [root, mainCheckout] : gitRepositories()) {
    // The added "/" stops a root from matching a sibling that merely starts with its name:
    // "/home/orvek/orvek-wt-dir-picker" is not inside "/home/orvek/orvek".
    if (normalized != root && !normalized.starts_with(root + "/")) continue;
    answer["git_repo_root"] = fixture::jsonString(root);
    // Present only in a linked worktree, where it names the main checkout:
    // "/home/orvek/orvek-wt-dir-picker/iOS" gets "/home/orvek/orvek-wt-dir-picker" as its
    // repository root and "/home/orvek/orvek" here.
    if (mainCheckout) answer["git_worktree_root"] = fixture::jsonString(*mainCheckout);
    break;
  }
  return fixture::writeSorted(answer);
}

std::string UITestFixtureData::validateCwdJSON(const FixtureEnv& env, std::optional<std::string_view> path) {
  // Without "UITest.Directories" any path counts as valid. With it, the path is normalized as for
  // a listing, so a trailing slash makes no difference.
  const bool valid = !directoriesOn(env) || directoryTree().contains(normalizedDirectoryPath(path));
  return fixture::writeSorted(json::object{{"valid", valid}});
}

std::optional<std::string> UITestFixtureData::conversationDirectory(std::string_view conversationID) {
  if (conversationID == "conv-alpha-1") return "/home/orvek/orvek-wt-dir-picker/iOS";
  if (conversationID == "conv-alpha-draft") return "/home/orvek/drevan";
  // This directory is not in the canned tree, so validateCwdJSON answers false for it while
  // "UITest.Directories" is on.
  if (conversationID == "conv-alpha-2") return "/home/orvek/orvek-wt-pools/ternel";
  if (conversationID == "conv-beta-1") return "/home/orvek/blog";
  return std::nullopt;
}

}  // namespace orvek
