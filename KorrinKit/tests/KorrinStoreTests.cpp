// Saved runs on disk: the manifest, pruning, recovery, and what happens to unreadable files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KorrinKit/KorrinStore.h"
#include "TestSupport/TempDir.h"

using namespace KorrinKit;
namespace fs = std::filesystem;

namespace {

// Sample i is stamped 0.01 * i seconds, which matches the 100 Hz rate: five samples run from 0 to
// 0.04. The tests tell runs apart by start time and sample count, so those are the parameters that
// matter.
KorrinProfile profileAt(double unixSeconds, std::size_t samples = 1, std::string label = "b") {
  KorrinProfile p;
  p.startedAt = platform::Instant::fromUnix(unixSeconds);
  p.duration = 3;
  p.sampleRateHz = 100;
  for (std::size_t i = 0; i < samples; ++i) p.samples.push_back({1, {{"f", "app", 9}}, 0.01 * double(i)});
  p.buildLabel = std::move(label);
  return p;
}

// Keeps the order of the list, so comparing against a literal checks the sorting as well as which
// runs are there.
std::vector<std::string> ids(const std::vector<KorrinSavedRun>& runs) {
  std::vector<std::string> out;
  for (const auto& r : runs) out.push_back(r.id);
  return out;
}

class KorrinStoreTest : public ::testing::Test {
 protected:
  // Declared before the store because the store's path is built from it; it is also destroyed
  // after the store.
  testsupport::TempDir temp_;
  // A subfolder, so that an id starting with "../" still points inside the temporary directory,
  // where a test can look for it.
  KorrinStore store_{fs::path(temp_.path()) / "KorrinProfiles"};

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next store call. It creates no missing folders, so the folder must already exist.
  void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(KorrinStoreTest, FreshFolderAndSavingOneRunTwice) {
  EXPECT_TRUE(store_.list().empty());
  EXPECT_FALSE(store_.load("nope"));
  EXPECT_TRUE(store_.markIncompleteAsRecovered().empty());
  // Listing, loading and recovering only read here: none of them may leave a manifest behind.
  EXPECT_FALSE(fs::exists(store_.manifestPath()));

  store_.save(profileAt(1000, 2), "run", false, false);
  // The same id replaces the earlier entry: 2 incomplete samples become 5 complete ones in a
  // single run.
  const auto finished = store_.save(profileAt(1000, 5, "final"), "run", true, false);
  auto runs = store_.list();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], finished);
  EXPECT_EQ(runs[0].sampleCount, 5);
  EXPECT_TRUE(runs[0].complete);
  EXPECT_EQ(store_.load("run")->buildLabel, "final");
  EXPECT_EQ(store_.lastSaveRanOnMainThread(), true);
}

TEST_F(KorrinStoreTest, KeepsTheTwentyNewest) {
  // r0 to r19 start at 1000 to 1019 and fill the limit exactly. The save at 2000 makes 21, so r0
  // goes, file included, and r1 becomes the oldest.
  for (int i = 0; i < 20; ++i) store_.save(profileAt(1000 + i), "r" + std::to_string(i), true, false);
  store_.save(profileAt(2000), "newest", true, false);
  auto runs = store_.list();
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.front().id, "newest");
  EXPECT_EQ(runs.back().id, "r1");
  EXPECT_FALSE(fs::exists(store_.runPath("r0")));

  store_.save(profileAt(10), "ancient", true, false);  // older than all twenty: written, then pruned again
  EXPECT_EQ(store_.list(), runs);
  EXPECT_FALSE(fs::exists(store_.runPath("ancient")));

  store_.maxRuns = 3;  // a smaller limit applies at the next save
  EXPECT_EQ(store_.list().size(), 20u);
  // 21 runs are cut to 3 in one save: the starts 3000, 2000 and 1019 stay, and r18 at 1018 is the
  // first to go.
  store_.save(profileAt(3000), "latest", true, false);
  EXPECT_EQ(ids(store_.list()), (std::vector<std::string>{"latest", "newest", "r19"}));
  EXPECT_FALSE(fs::exists(store_.runPath("r18")));
}

TEST_F(KorrinStoreTest, EqualStartsKeepTheirOrderAndFractionsAreDropped) {
  // Both starts become 500, a tie; the run saved first stays in front.
  store_.save(profileAt(500.75), "a", true, false);
  store_.save(profileAt(500.25), "b", true, false);
  EXPECT_EQ(ids(store_.list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store_.list()[0].startedAt, platform::Instant::fromUnix(500));
  EXPECT_EQ(store_.load("b")->startedAt, platform::Instant::fromUnix(500));
}

TEST_F(KorrinStoreTest, AnUnreadableManifestIsKeptAsideAndRebuiltFromTheRunFiles) {
  store_.save(profileAt(100, 2), "one", true, false);
  store_.save(profileAt(200, 3), "two", false, false);
  // Valid JSON, but the entry lacks the other fields of a run, and that is enough for the whole
  // manifest to count as unreadable.
  writeText(store_.manifestPath(), R"([{"id":"one","startedAt":"2001-01-01T00:00:00Z"}])");
  auto runs = store_.list();
  // Starts 200 and 100 come from the run files; the manifest's 2001 date plays no part.
  EXPECT_EQ(ids(runs), (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(runs[0].sampleCount, 3);
  EXPECT_TRUE(runs[0].recovered);
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(store_.directory())) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test and
    // whatever follows the prefix is ignored.
    keptAside |= entry.path().filename().string().rfind("manifest.unreadable-", 0) == 0;
  }
  EXPECT_TRUE(keptAside);
  store_.save(profileAt(300), "three", true, false);
  EXPECT_EQ(store_.list().size(), 3u);  // the rebuilt entries survive the next write
}

TEST_F(KorrinStoreTest, DeleteClearAndRecovery) {
  store_.save(profileAt(100), "done", true, false);
  store_.save(profileAt(200), "cut", false, false);
  store_.save(profileAt(300), "gone", true, false);
  // Written behind the store's back, so the file exists while the manifest knows nothing of it.
  writeText(store_.runPath("unlisted"), "{}");

  store_.deleteRun("gone");
  EXPECT_EQ(ids(store_.list()), (std::vector<std::string>{"cut", "done"}));
  store_.deleteRun("unlisted");  // deletes a file of that name, lists stay
  EXPECT_FALSE(fs::exists(store_.runPath("unlisted")));

  // Returns only the runs it changed: "done" was already complete, and a second call finds nothing
  // left to mark.
  auto marked = store_.markIncompleteAsRecovered();
  ASSERT_EQ(ids(marked), (std::vector<std::string>{"cut"}));
  EXPECT_TRUE(marked[0].complete && marked[0].recovered);
  EXPECT_TRUE(store_.markIncompleteAsRecovered().empty());
  EXPECT_TRUE(store_.load("cut"));  // the run file keeps its last checkpoint

  writeText(store_.runPath("stray"), "{}");
  store_.clearAll();
  EXPECT_TRUE(store_.list().empty());
  EXPECT_FALSE(fs::exists(store_.runPath("done")));
  EXPECT_TRUE(fs::exists(store_.runPath("stray")));  // only listed runs go
}

TEST_F(KorrinStoreTest, RunIdsNameOnlyFilesInTheFolder) {
  writeText(fs::path(temp_.path()) / "outside.korrin.json", "{}");
  // Joined to the store's folder as it stands, this id would name the file written above, one
  // level up.
  store_.deleteRun("../outside");
  EXPECT_TRUE(fs::exists(fs::path(temp_.path()) / "outside.korrin.json"));
  EXPECT_FALSE(store_.load("../outside"));
  store_.save(profileAt(1), "../escape", true, false);
  EXPECT_FALSE(fs::exists(fs::path(temp_.path()) / "escape.korrin.json"));
}

}  // namespace
