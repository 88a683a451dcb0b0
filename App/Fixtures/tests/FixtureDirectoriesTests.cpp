/*
 * Checks the pretend file system behind the directory picker: path clean-up, folder listings,
 * repository roots and the check of a working directory. Two user defaults decide what exists.
 * UITest.Directories brings in a whole home tree, and UITest.RichTranscript adds the two checkouts
 * of the diff fixture, with or without that tree. Listings are decoded afresh on each call, so a
 * test can flip a default and ask again with the same env.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ReplyRecords.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "ScratchFixtureEnv.h"

using namespace orvek;

namespace orvek {
namespace {

ListDirectoryResponse listing(const FixtureEnv& env, std::optional<std::string_view> path) {
  return DrevanWire::APIWireDecoding::decode<ListDirectoryResponse>(UITestFixtureData::listDirectoryJSON(env, path));
}

bool valid(const FixtureEnv& env, std::optional<std::string_view> path) {
  return DrevanWire::APIWireDecoding::decode<ValidateCwdResponse>(UITestFixtureData::validateCwdJSON(env, path)).valid;
}

// Missing entries and an empty list both come out as an empty vector, so a caller that cares about
// the difference has to look at entries or error itself.
std::vector<std::string> names(const ListDirectoryResponse& response) {
  std::vector<std::string> out;
  for (const auto& entry : response.entries.value_or(std::vector<DirectoryEntry>{})) out.push_back(entry.name);
  return out;
}

class FixtureDirectoriesTest : public ::testing::Test, protected fixturetest::ScratchFixtureEnv {
 protected:
  // The tree is on at the start of each test; those that need the other case turn it off
  // themselves.
  void SetUp() override { platform::UserDefaults::standard().set("UITest.Directories", true); }
};

TEST_F(FixtureDirectoriesTest, PathsNormalizeWithoutTouchingADisk) {
  // A missing path and an empty one both mean the home folder. Repeated and trailing slashes and
  // "." parts fall away, and ".." removes the part before it, stopping at the root:
  // "/home/../../etc" first gets back to "/", stays there for the second "..", and ends as "/etc".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/home/orvek"},
      {"", "/home/orvek"},
      {"/", "/"},
      {"/home/orvek/blog/", "/home/orvek/blog"},
      {"/home//orvek///blog//", "/home/orvek/blog"},
      {"/home/./orvek/.", "/home/orvek"},
      {"/home/orvek/orvek/../blog", "/home/orvek/blog"},
      {"/..", "/"},
      {"/home/../../etc", "/etc"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input.value_or("<none>"));
    EXPECT_EQ(UITestFixtureData::normalizedDirectoryPath(input), expected);
  }
}

TEST_F(FixtureDirectoriesTest, TreeListingsWithRepositoryRoots) {
  // What one listing has to report. The root's parent is an empty string, not "/". Inside a linked
  // worktree, repo is the checkout that holds the folder and worktree the main repository it
  // belongs to; in a plain checkout worktree stays empty.
  struct Case {
    std::optional<std::string> path;
    std::string listed;
    std::string parent;
    std::vector<std::string> entries;
    std::optional<std::string> repo;
    std::optional<std::string> worktree;
  };
  // Entries are compared in order, and that order isn't alphabetical: in the home folder the
  // dotted names come last.
  const std::vector<Case> cases = {
      {std::nullopt, "/home/orvek", "/home",
       {"blog", "orvek", "orvek-wt-dir-picker", "notes", "drevan", ".cache", ".config"}, std::nullopt, std::nullopt},
      {"/", "/", "", {"etc", "home", "tmp", "usr", "var"}, std::nullopt, std::nullopt},
      {"/home", "/home", "/", {"orvek"}, std::nullopt, std::nullopt},
      {"/home/orvek/blog/", "/home/orvek/blog", "/home/orvek", {"content", "themes"}, "/home/orvek/blog", std::nullopt},
      {"/home/orvek/orvek-wt-dir-picker/iOS", "/home/orvek/orvek-wt-dir-picker/iOS", "/home/orvek/orvek-wt-dir-picker",
       {"DrevanKit", "Orvek"}, "/home/orvek/orvek-wt-dir-picker", "/home/orvek/orvek"},
      {"/home/orvek/orvek/iOS", "/home/orvek/orvek/iOS", "/home/orvek/orvek", {"DrevanKit", "bin", "docs", "Orvek"},
       "/home/orvek/orvek", std::nullopt},
      {"/home/orvek/drevan/ui", "/home/orvek/drevan/ui", "/home/orvek/drevan", {}, "/home/orvek/drevan", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("<none>"));
    auto response = listing(env, c.path);
    EXPECT_EQ(response.path, c.listed);
    EXPECT_EQ(response.parent, c.parent);
    EXPECT_EQ(names(response), c.entries);
    EXPECT_EQ(response.gitRepoRoot, c.repo);
    EXPECT_EQ(response.gitWorktreeRoot, c.worktree);
    EXPECT_FALSE(response.error);
    // Entries have to be present even for a folder with nothing in it, such as drevan/ui; a folder
    // that doesn't exist has none at all, as the next test shows.
    for (const auto& entry : *response.entries) EXPECT_TRUE(entry.isDir);
  }
  auto home = listing(env, std::nullopt);
  // The indexes follow the home row above: 0 is blog, 3 is notes, which isn't a repository and so
  // has no commit subject, and 4 is drevan.
  EXPECT_EQ((*home.entries)[0].gitHeadSubject, "Draft the October post about worktrees");
  EXPECT_EQ((*home.entries)[3].gitHeadSubject, std::nullopt);
  EXPECT_EQ((*home.entries)[4].gitHeadSubject, "server: list directories concurrently");
}

TEST_F(FixtureDirectoriesTest, UnknownDirectoriesAndTheCwdCheck) {
  // Covers a cut-off name under a plausible parent, a missing folder, a path to a program and a
  // path that isn't absolute. Each gets an error in a reply that still decodes, without entries,
  // and fails the working directory check too.
  for (const char* path : {"/home/orvek/orvek-wt-pools/ternel", "/home/orvek/nothing", "/usr/bin/env", "relative"}) {
    SCOPED_TRACE(path);
    auto response = listing(env, path);
    EXPECT_EQ(response.error, "directory does not exist");
    EXPECT_FALSE(response.entries);
    EXPECT_FALSE(valid(env, path));
  }
  for (const char* id : {"conv-alpha-1", "conv-alpha-draft", "conv-beta-1"}) {
    EXPECT_TRUE(valid(env, *UITestFixtureData::conversationDirectory(id))) << id;
  }
  // This conversation points at a folder the tree doesn't have, so a client can meet a failed
  // check; conv-alpha-empty has no directory at all.
  EXPECT_FALSE(valid(env, *UITestFixtureData::conversationDirectory("conv-alpha-2")));
  EXPECT_FALSE(UITestFixtureData::conversationDirectory("conv-alpha-empty"));

  // Without the tree the working directory check accepts a path it refused a moment ago, and a
  // listing falls back to the canned empty home, even when asked for the root.
  platform::UserDefaults::standard().set("UITest.Directories", false);
  EXPECT_TRUE(valid(env, "/home/orvek/orvek-wt-pools/ternel"));
  EXPECT_EQ(UITestFixtureData::listDirectoryJSON(env, "/"), UITestFixtureData::emptyHomeDirectoryJSON());
}

// A diff fixture's checkouts can be browsed (the diff viewer's folder picker starts in them): alone under the home
// without the tree, added to the tree's home with it.
TEST_F(FixtureDirectoriesTest, DiffFixtureCheckoutsWithAndWithoutTheTree) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("UITest.RichTranscript", true);
  auto home = listing(env, std::nullopt);
  // The checkouts come after the tree's own entries, so the positions of the others stay as they
  // were.
  EXPECT_EQ(names(home), (std::vector<std::string>{"blog", "orvek", "orvek-wt-dir-picker", "notes", "drevan", ".cache",
                                                   ".config", "fixture-repo", "repo"}));

  defaults.set("UITest.Directories", false);
  home = listing(env, std::nullopt);
  EXPECT_EQ(home.path, "/home/orvek");
  EXPECT_EQ(names(home), (std::vector<std::string>{"fixture-repo", "repo"}));
  EXPECT_EQ((*home.entries)[0].gitHeadSubject, "Add a file list to the diff viewer");
  // Above the checkouts, only the folders that lead to them exist: the root lists just home, and
  // home just orvek. The last row is a real folder without subfolders, so it gives an empty list
  // and no error.
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::optional<std::string>>> cases = {
      {"/", {"home"}, std::nullopt},
      {"/home", {"orvek"}, std::nullopt},
      {"/home/orvek/fixture-repo", {"ios", "server"}, "/home/orvek/fixture-repo"},
      {"/home/orvek/fixture-repo/ios/App", {"Assets"}, "/home/orvek/fixture-repo"},
      {"/home/orvek/repo", {"cmd", "internal", "old"}, "/home/orvek/repo"},
      {"/home/orvek/repo/internal/greeting", {}, "/home/orvek/repo"},
  };
  for (const auto& [path, entries, repo] : cases) {
    SCOPED_TRACE(path);
    auto response = listing(env, path);
    EXPECT_FALSE(response.error);
    EXPECT_EQ(names(response), entries);
    EXPECT_EQ(response.gitRepoRoot, repo);
  }
  // The tree's own folders are not there without it, and the check of a working directory is unchanged.
  EXPECT_EQ(listing(env, "/home/orvek/blog").error, "directory does not exist");
  EXPECT_TRUE(valid(env, "/home/orvek/orvek-wt-pools/ternel"));

  // With both defaults off there is nothing left to browse, and the reply is again the canned
  // empty home, compared as text.
  defaults.set("UITest.RichTranscript", false);
  EXPECT_EQ(UITestFixtureData::listDirectoryJSON(env, std::nullopt), UITestFixtureData::emptyHomeDirectoryJSON());
}

}  // namespace
}  // namespace orvek
