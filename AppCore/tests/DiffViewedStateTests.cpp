// Viewed marks: fingerprints, content hashes, marking, pruning, the next unviewed file, and the stored value in a
// real settings suite on disk (unreadable values are kept aside, never overwritten).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/Git/DiffViewedState.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using platform::Instant;

namespace {

// Member order matters here. The temporary directory comes first, then the root that points the
// defaults at it, then the suite opened under that root. Destruction runs backwards, so the root
// is released before the directory is deleted.
class DiffViewedStore : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::UserDefaults& store = platform::UserDefaults::suite("dev.orvek.tests.viewed");

  // Puts raw bytes under the key without going through save, so a test can plant a value that save
  // itself would not produce.
  void storeBytes(std::string_view bytes) {
    store.set(DiffViewedState::storageKey, platform::DefaultsData::fromString(bytes));
  }
  // The result is dereferenced unchecked, so call this only after a write or storeBytes has put
  // data under the key.
  std::string storedBytes() const { return store.dataForKey(DiffViewedState::storageKey)->toString(); }

  // The screen's write: load afresh, change one mark, prune to the limits, save.
  DiffViewedState write(bool viewed, const std::string& repo, const std::string& path, double at) {
    // The saved value is the whole state, not one mark. Loading right before the change keeps
    // marks that another viewer saved in the meantime; saving an older copy would erase them.
    auto state = DiffViewedState::load(store);
    state.setViewed(viewed, repo, path, "modified|+1|-0", std::nullopt, Instant::fromReference(at));
    // Pruning comes after the new mark is set, so that mark counts towards the limits and the
    // saved value stays within them.
    state.prune(DiffViewedState::maxRepos, DiffViewedState::maxFilesPerRepo);
    state.save(store);
    return state;
  }
};

}  // namespace

TEST(DiffViewedHash, FnvVectors) {
  struct Case {
    std::optional<std::string> oldText;
    std::optional<std::string> newText;
    const char* hash;
  };
  // A missing text hashes like an empty one. Rows one and three both hash the bytes a, b, c, 0,
  // and rows two and four both hash 0, a, b, c.
  const Case cases[] = {
      {"abc", "", "fc17bb83ee075471"},
      {"", "abc", "2ed9327efb844ff1"},
      {"abc", std::nullopt, "fc17bb83ee075471"},
      {std::nullopt, "abc", "2ed9327efb844ff1"},
      // FNV-1a 64 of a single zero byte.
      {std::nullopt, std::nullopt, "af63bd4c8601b7df"},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the case, which outlive the call. A text that is absent
    // stays nullopt here, so the absent rows really test that path.
    std::optional<std::string_view> o, n;
    if (c.oldText) o = *c.oldText;
    if (c.newText) n = *c.newText;
    EXPECT_EQ(DiffViewedState::contentHash(o, n), c.hash);
  }
  // The zero byte between the texts keeps their boundary in the hash.
  EXPECT_NE(DiffViewedState::contentHash(std::string_view("ab"), std::string_view("c")),
            DiffViewedState::contentHash(std::string_view("a"), std::string_view("bc")));

  // For a refused file the hash ignores the texts and uses the two byte counts as decimal text.
  // The old count is not set and counts as 0, so the hashed pair is "0" and "5", not "anything"
  // and "else".
  GitFileDiffContent refused;
  refused.oldContent = "anything";
  refused.newContent = "else";
  refused.tooLarge = true;
  refused.newBytes = 5;
  EXPECT_EQ(DiffViewedState::contentHash(refused),
            DiffViewedState::contentHash(std::string_view("0"), std::string_view("5")));
  GitFileDiffContent plain;
  plain.oldContent = "abc";
  EXPECT_EQ(DiffViewedState::contentHash(plain), "fc17bb83ee075471");
  EXPECT_EQ(DiffViewedState::fingerprint("added", 12, 0), "added|+12|-0");
  // Numbers are written plainly after a fixed sign: -3 becomes "+-3", and 1234567 gets no digit
  // grouping. Any change in this format would stop stored marks from matching.
  EXPECT_EQ(DiffViewedState::fingerprint("m", -3, 1234567), "m|+-3|-1234567");
}

TEST(DiffViewedMarks, IsViewedTable) {
  const std::string fp = DiffViewedState::fingerprint("modified", 3, 1);
  struct Case {
    const char* what;
    std::optional<std::string> markedHash;
    std::string askedFingerprint;
    std::optional<std::string> askedHash;
    bool viewed;
  };
  // The fingerprint must match in every case. The hashes decide only when both the mark and the
  // question carry one; if either side lacks it, the fingerprint alone is enough.
  const std::vector<Case> cases = {
      {"no hashes", std::nullopt, fp, std::nullopt, true},
      {"marked without hash, asked with one", std::nullopt, fp, "1111111111111111", true},
      {"marked with hash, asked without", "1111111111111111", fp, std::nullopt, true},
      {"same hash", "1111111111111111", fp, "1111111111111111", true},
      {"other hash", "1111111111111111", fp, "2222222222222222", false},
      {"additions changed", std::nullopt, DiffViewedState::fingerprint("modified", 4, 1), std::nullopt, false},
  };
  for (const auto& c : cases) {
    DiffViewedState s;
    s.setViewed(true, "/w", "a.c", fp, c.markedHash, Instant::fromReference(10));
    EXPECT_EQ(s.isViewed("/w", "a.c", c.askedFingerprint, c.askedHash), c.viewed) << c.what;
    // A mark belongs to one directory and one path, so the same change asked for under a neighbour
    // of either is not viewed.
    EXPECT_FALSE(s.isViewed("/other", "a.c", c.askedFingerprint, c.askedHash));
    EXPECT_FALSE(s.isViewed("/w", "b.c", c.askedFingerprint, c.askedHash));
    // Asking never drops a mark whose change differs.
    EXPECT_EQ(s.repos.at("/w").files.size(), 1u);
  }
}

TEST(DiffViewedMarks, SetAndUnset) {
  DiffViewedState s;
  // The directory's time follows every change below, 5, then 7, then 9, even though the call at 9
  // removes a mark. Pruning uses this time to choose which directory goes.
  s.setViewed(true, "/w", "a", "f", std::nullopt, Instant::fromReference(5));
  s.setViewed(true, "/w", "b", "f", "0123456789abcdef", Instant::fromReference(7));
  EXPECT_EQ(s.repos.at("/w").used, Instant::fromReference(7));
  s.setViewed(false, "/w", "a", "f", std::nullopt, Instant::fromReference(9));
  EXPECT_EQ(s.repos.at("/w").used, Instant::fromReference(9));
  EXPECT_EQ(s.repos.at("/w").files.count("a"), 0u);
  // Removing the last mark takes the directory entry with it, so no empty directories use up the
  // limit.
  s.setViewed(false, "/w", "b", "f", std::nullopt, Instant::fromReference(11));
  EXPECT_TRUE(s.repos.empty());
  // Unmarking in an unknown directory must not create an entry as a side effect, which plain map
  // indexing would do.
  s.setViewed(false, "/none", "x", "f", std::nullopt, Instant::fromReference(12));
  EXPECT_TRUE(s.repos.empty());
}

TEST(DiffViewedMarks, PruneLimits) {
  DiffViewedState s;
  for (int r = 0; r < 41; ++r) {
    // Times run backwards, from 100 for /repo0 to 60 for /repo40. The directory added last is
    // therefore the oldest, and dropping by insertion order would pick the wrong one.
    s.setViewed(true, "/repo" + std::to_string(r), "f", "fp", std::nullopt, Instant::fromReference(100 - r));
  }
  // Exactly 40 directories is still within the limit, so pruning must leave the state equal to its
  // copy.
  auto exactly40 = s;
  exactly40.repos.erase("/repo40");
  auto before = exactly40;
  exactly40.prune(40, 2000);
  EXPECT_EQ(exactly40, before);
  s.prune(40, 2000);
  EXPECT_EQ(s.repos.size(), 40u);
  EXPECT_EQ(s.repos.count("/repo40"), 0u) << "the directory used longest ago goes";

  // 40 directories of 2,000 marks each stay whole; one more mark drops the oldest mark of its directory.
  DiffViewedState big;
  for (int r = 0; r < 40; ++r) {
    // The maps are filled directly, with directory times 0 to 39 and mark times 1000 to 2999. /r0
    // is the oldest directory and file0 the oldest mark in each.
    auto& repo = big.repos["/r" + std::to_string(r)];
    repo.used = Instant::fromReference(r);
    for (int f = 0; f < 2000; ++f) {
      repo.files.emplace("file" + std::to_string(f), DiffViewedState::Mark{"fp", std::nullopt, Instant::fromReference(1000 + f)});
    }
  }
  auto full = big;
  big.prune(40, 2000);
  EXPECT_EQ(big, full);
  // This gives /r0 2,001 marks and moves its time from 0 to 5000. Pruning then drops file0, marked
  // at 1000, and leaves the directory's time alone.
  big.setViewed(true, "/r0", "new", "fp", std::nullopt, Instant::fromReference(5000));
  big.prune(40, 2000);
  EXPECT_EQ(big.repos.at("/r0").files.size(), 2000u);
  EXPECT_EQ(big.repos.at("/r0").files.count("file0"), 0u);
  EXPECT_EQ(big.repos.at("/r0").files.count("new"), 1u);
  EXPECT_EQ(big.repos.at("/r0").used, Instant::fromReference(5000));
  EXPECT_EQ(big.repos.size(), 40u);
}

TEST(DiffViewedMarks, NextUnviewedTable) {
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  struct Case {
    std::string current;
    std::vector<std::string> viewed;
    std::optional<std::string> next;
  };
  // The search starts after the current file and wraps round to the start. The current file is
  // never the answer, so the last case gives nothing although b is unviewed. An unknown current
  // file, as with x, searches from the start: a is viewed, so b is next.
  const std::vector<Case> cases = {
      {"b", {"b", "c"}, "d"},
      {"b", {"b", "c", "d"}, "a"},
      {"b", {"a", "b", "c", "d"}, std::nullopt},
      {"x", {"a"}, "b"},
      {"b", {"a", "c", "d"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto isViewed = [&](const std::string& id) {
      return std::find(c.viewed.begin(), c.viewed.end(), id) != c.viewed.end();
    };
    EXPECT_EQ(DiffViewedState::nextUnviewed(c.current, ids, isViewed), c.next) << c.current;
  }
  EXPECT_EQ(DiffViewedState::nextUnviewed("a", {}, [](const std::string&) { return false; }), std::nullopt);
}

TEST_F(DiffViewedStore, EmptyAndRoundTrip) {
  EXPECT_EQ(DiffViewedState::load(store), DiffViewedState{});
  // Times such as 1000.25 and 2000.5 are exact in binary, so the state can be compared for
  // equality after the trip through JSON.
  write(true, "/srv/app", "src/a.c", 1000.25);
  auto state = DiffViewedState::load(store);
  // The leading zeros of this hash would be lost if it were stored as a number, so it must come
  // back as a string of 16 digits.
  state.setViewed(true, "/srv/app", "b.c", "added|+1|-0", "00000000000000ff", Instant::fromReference(2000.5));
  state.save(store);
  EXPECT_EQ(DiffViewedState::load(store), state);

  // The stored form: data bytes of one object, dates as seconds since 2001, no key for an absent hash.
  auto json = platform::parseJson(storedBytes());
  const auto& repo = json.at("repos").at("/srv/app");
  EXPECT_DOUBLE_EQ(repo.at("used").to_number<double>(), 2000.5);
  EXPECT_DOUBLE_EQ(repo.at("files").at("src/a.c").at("at").to_number<double>(), 1000.25);
  EXPECT_FALSE(repo.at("files").at("src/a.c").as_object().contains("contentHash"));
  EXPECT_EQ(repo.at("files").at("b.c").at("contentHash").as_string(), "00000000000000ff");
}

TEST_F(DiffViewedStore, ReadsStoredFormsTable) {
  struct Case {
    const char* bytes;
    bool readable;
  };
  // The repos key is required, and so is a time in each mark. Unknown keys are ignored and a null
  // hash counts as absent. One bad field makes the whole value unreadable: nothing is salvaged
  // from the rest.
  const Case cases[] = {
      {R"({"repos":{}})", true},
      {R"({"repos":{"/w":{"files":{"a":{"fingerprint":"f","at":1.5,"contentHash":null}},"used":2}},"extra":1})", true},
      {R"({"repos":{"/w":{"files":{"a":{"fingerprint":"f","at":1.5}},"used":2}}})", true},
      {"{}", false},
      {R"({"repos":{"/w":{"files":{"a":{"fingerprint":"f"}},"used":2}}})", false},
      {R"({"repos":{"/w":{"files":{},"used":"yesterday"}}})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    storeBytes(c.bytes);
    auto state = DiffViewedState::load(store);
    if (!c.readable) {
      EXPECT_EQ(state, DiffViewedState{});
    }
    // Loading gives an empty state both for an unreadable value and for a readable one without
    // marks, such as the first row. Only decoded tells the two apart.
    EXPECT_EQ(DiffViewedState::decoded(c.bytes).has_value(), c.readable);
  }
  storeBytes(R"({"repos":{"/w":{"files":{"a":{"fingerprint":"f","at":1.5,"contentHash":null}},"used":2}}})");
  EXPECT_EQ(DiffViewedState::load(store).repos.at("/w").files.at("a").contentHash, std::nullopt);
  // A text instead of data is not the stored form.
  store.set(DiffViewedState::storageKey, std::string(R"({"repos":{}})"));
  EXPECT_EQ(DiffViewedState::load(store), DiffViewedState{});
}

TEST_F(DiffViewedStore, UnreadableValueIsKeptAside) {
  const std::string unreadable = R"({"repos":{"/w":{"files":{"a":{"fingerprint":"f","at":"later"}},"used":1}}})";
  storeBytes(unreadable);
  // The time in the stored mark is a text, so loading yields an empty state and the write goes
  // ahead from there. The old bytes must survive unchanged under the second key.
  write(true, "/w", "b.c", 50);
  EXPECT_EQ(store.dataForKey(DiffViewedState::keptAsideKey)->toString(), unreadable);
  auto state = DiffViewedState::load(store);
  EXPECT_EQ(state.repos.at("/w").files.size(), 1u) << "only the new mark is in the new value";

  // A later readable write does not touch what was kept aside; a second unreadable value goes beside it.
  write(true, "/w", "c.c", 60);
  EXPECT_EQ(store.dataForKey(DiffViewedState::keptAsideKey)->toString(), unreadable);
  // An object without repos is unreadable too. The first kept-aside key is already taken, so these
  // bytes go under the same name with ".2" added.
  storeBytes("{}");
  write(true, "/w", "d.c", 70);
  EXPECT_EQ(store.dataForKey(DiffViewedState::keptAsideKey)->toString(), unreadable);
  EXPECT_EQ(store.dataForKey(std::string(DiffViewedState::keptAsideKey) + ".2")->toString(), "{}");
}

TEST_F(DiffViewedStore, TwoViewersKeepEachOthersMarks) {
  auto first = DiffViewedState::load(store);
  auto second = DiffViewedState::load(store);
  (void)first;
  (void)second;
  write(true, "/w", "a.c", 1);
  // This write loads after the first one has saved, so it adds b.c to a state that already holds
  // a.c.
  write(true, "/w", "b.c", 2);
  auto state = DiffViewedState::load(store);
  EXPECT_EQ(state.repos.at("/w").files.size(), 2u);
  // Unmarking the only mark of a directory removes the directory from the stored value.
  write(false, "/w", "a.c", 3);
  write(false, "/w", "b.c", 4);
  EXPECT_FALSE(platform::parseJson(storedBytes()).at("repos").as_object().contains("/w"));
}
