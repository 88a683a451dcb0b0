// The diff viewer screen's model: pure rules (commit match, chip and title, footer, snapshots, entry order, request
// paths, chunk ids, the patch text round trip) and the loads against a loopback agent on the virtual clock (commit
// retry, unknown commit, refresh in place, following the default range, stale replies, the .gitignore action).
#include <gtest/gtest.h>

#include <QtCore/QUrl>

#include <map>
#include <mutex>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/Networking/API/APIClient.h"
#include <boost/json.hpp>
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ScratchDefaults.h"

using namespace orvek;

namespace {

// The merge base flag is set only when true and otherwise stays absent, as in a reply that does
// not mention it.
GitDiffInfo diffInfo(std::string id, std::string message = "", std::int64_t files = 1, bool mergeBase = false) {
  GitDiffInfo d;
  d.id = std::move(id);
  d.message = std::move(message);
  d.filesCount = files;
  if (mergeBase) d.isMergeBase = true;
  return d;
}

GitFileInfo fileInfo(std::string path, std::string status = "modified", std::int64_t add = 1, std::int64_t del = 1) {
  GitFileInfo f;
  f.path = std::move(path);
  f.status = std::move(status);
  f.additions = add;
  f.deletions = del;
  return f;
}

std::vector<std::string> idsOf(const std::vector<NDVEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id());
  return ids;
}

}  // namespace

TEST(DiffViewerRules, CommitMatchGoesBothWaysAndNeverTakesTheWorkingEntry) {
  // Either string may be a prefix of the other, since commit and listed id can each be
  // abbreviated. Two inputs need rules of their own: the empty string is a prefix of every id, and
  // "working" equals a listed id exactly, yet neither may match.
  const std::vector<GitDiffInfo> diffs = {diffInfo("working"), diffInfo("abc123456789ff"), diffInfo("def4")};
  struct Case {
    std::string commit;
    std::optional<std::string> match;
  } cases[] = {
      {"abc1234", "abc123456789ff"},           // abbreviated commit, full id listed
      {"def4567890abcdef", "def4"},            // full commit, abbreviated id listed
      {"working", std::nullopt},               // the working entry is no commit
      {"", std::nullopt},                      // an empty commit matches nothing
      {"0000", std::nullopt},
      {"ABC1234", std::nullopt},               // case-sensitive
  };
  for (const auto& c : cases) {
    auto found = diffMatching(c.commit, diffs);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.match) << c.commit;
  }
  EXPECT_FALSE(diffMatching("abc", {}));
}

TEST(DiffViewerRules, ChipAndTitle) {
  // The file count of the working entry decides how an open range ends. With 2 changed files it
  // runs through "Now"; with 0 it ends at "HEAD".
  auto working = diffInfo("working", "", 2);
  auto clean = diffInfo("working", "", 0);
  const std::vector<GitDiffInfo> dirty = {working, diffInfo("c3", "Add retry button"), diffInfo("c2", "Two"),
                                          diffInfo("c1", "One")};
  const std::vector<GitDiffInfo> tidy = {clean, diffInfo("c3", "Add retry button"), diffInfo("c2", "Two")};
  // A target of "self" shows one commit, and no target means everything from the selected commit
  // on. The count includes both ends: from c1 the list holds c3, c2 and c1, so 3. A commit that is
  // not listed is named by its first eight characters and counts as 1. The flag of a single chip
  // is true only for the newest commit, c3.
  struct Case {
    std::vector<GitDiffInfo> diffs;
    std::optional<std::string> selected;
    std::optional<std::string> to;
    RangeChip chip;
    std::string title;
  } cases[] = {
      {dirty, std::nullopt, std::nullopt, {RangeChip::Kind::placeholder, "Diff"}, "Diff"},
      {dirty, "working", "self", {RangeChip::Kind::working}, "Working Changes"},
      {dirty, "c3", "self", {RangeChip::Kind::single, "Add retry button", true}, "Add retry button"},
      {dirty, "c2", "self", {RangeChip::Kind::single, "Two", false}, "Two"},
      {dirty, "3f9a2c1d77", "self", {RangeChip::Kind::single, "3f9a2c1d", false}, "3f9a2c1d"},
      {dirty, "c1", std::nullopt, {RangeChip::Kind::range, "One", false, "Now", 3}, "3 commits from One through Now"},
      {tidy, "c3", std::nullopt, {RangeChip::Kind::range, "Add retry button", false, "HEAD", 1},
       "1 commit from Add retry button through HEAD"},
      {{}, "3f9a2c1d77", "main", {RangeChip::Kind::range, "3f9a2c1d", false, "HEAD", 1},
       "1 commit from 3f9a2c1d through HEAD"},
  };
  for (const auto& c : cases) {
    const auto chip = rangeChip(c.diffs, c.selected, c.to);
    EXPECT_EQ(chip, c.chip) << c.title;
    EXPECT_EQ(rangeTitle(chip), c.title);
  }
}

TEST(DiffViewerRules, FooterCountsAndFontSizes) {
  // With 30 entries shown, the footer gives how many are hidden, how many the next step reveals,
  // at most 30, and whether some stay hidden after that. 61 entries leave 31 hidden, so 30 come
  // next and one remains. With nothing hidden there is no footer.
  struct Case {
    int entries;
    std::optional<RevealFooter> footer;
  } cases[] = {
      {30, std::nullopt}, {31, RevealFooter{1, 1, false}}, {45, RevealFooter{15, 15, false}},
      {61, RevealFooter{31, 30, true}}, {100, RevealFooter{70, 30, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(revealFooter(c.entries, 30), c.footer) << c.entries;
  EXPECT_EQ(revealFooter(100, 60), (RevealFooter{40, 30, true}));

  // A raw size of zero or less means unset and becomes 12. Other sizes are clamped to 9 to 22
  // first and scaled afterwards, so 14 at scale 2 may reach 28, and an unset size at scale 1.25
  // gives 15.
  struct Size {
    double raw, scale, effective;
  } sizes[] = {{0, 1.25, 15}, {5, 1, 9}, {14.5, 1, 14.5}, {30, 1, 22}, {-3, 1, 12}, {14, 2, 28}};
  for (const auto& s : sizes) EXPECT_DOUBLE_EQ(effectiveDiffFontSize(s.raw, s.scale), s.effective) << s.raw;

  // The trailing slash is dropped before the last part is taken, but the root keeps its slash,
  // since nothing else would be left to show.
  EXPECT_EQ(directoryName(""), "Pick a directory");
  EXPECT_EQ(directoryName("/"), "/");
  EXPECT_EQ(directoryName("/home/u/repo/"), "repo");
}

TEST(DiffViewerRules, SnapshotCacheEvictsTheKeyStoredLeastRecently) {
  NDVSnapshotCache cache;
  // Four snapshots fit. Unlike the row cache, storing under a present key moves it to the newest
  // place, while a lookup moves nothing. So after b is stored again, a is the oldest and makes way
  // for e, although it was read a moment before.
  for (const char* key : {"a", "b", "c", "d"}) cache.store({.cwd = key}, key);
  ASSERT_NE(cache.snapshot("a"), nullptr);  // a lookup is no use
  cache.store({.cwd = "b2"}, "b");          // storing again moves b to the newest place
  EXPECT_EQ(cache.recent(), (std::vector<std::string>{"a", "c", "d", "b"}));
  cache.store({.cwd = "e"}, "e");
  EXPECT_EQ(cache.snapshot("a"), nullptr);
  EXPECT_EQ(cache.snapshot("b")->cwd, "b2");
  EXPECT_EQ(cache.recent(), (std::vector<std::string>{"c", "d", "b", "e"}));
}

TEST(DiffViewerRules, EntriesComeInTreeOrderAfterTheCommitMessages) {
  const std::vector<GitCommitMessage> messages = {{"h2", "Second"}, {"h1", ""}};
  const std::vector<GitFileInfo> files = {fileInfo("b/x.txt"), fileInfo("a.txt"), fileInfo("b/a.txt")};
  // Messages keep the order they are given in. Files follow as a tree: the directory b comes
  // before the file a.txt next to it, and names are sorted within it. The order of the reply does
  // not matter.
  const auto entries = assembleEntries(files, messages, std::nullopt, {}, "h2");
  EXPECT_EQ(idsOf(entries), (std::vector<std::string>{"commit-message:h2", "commit-message:h1", "file:b/a.txt",
                                                      "file:b/x.txt", "file:a.txt"}));
  // Highlights put their files first.
  CommitHighlights highlights;
  highlights.files = {"z.txt"};
  const auto ranked = assembleEntries({fileInfo("a.txt"), fileInfo("z.txt")}, {}, highlights, {}, "h2");
  EXPECT_EQ(idsOf(ranked), (std::vector<std::string>{"file:z.txt", "file:a.txt"}));

  // List items: renames, ignorable new files of the working changes only, a commit without subject.
  auto renamed = fileInfo("new.txt", "modified");
  // An old path makes the entry a rename even though its status says modified.
  renamed.oldPath = "old.txt";
  EXPECT_EQ(fileListItem({renamed}, {}, "working").status, "renamed");
  // The same added file is ignorable in the working changes and not in commit c1, where it is
  // already part of the history. An entry without a subject falls back to the first eight
  // characters of its hash.
  EXPECT_TRUE(fileListItem({fileInfo("n.txt", "added")}, {}, "working").ignorable);
  EXPECT_FALSE(fileListItem({fileInfo("n.txt", "added")}, {}, "c1").ignorable);
  EXPECT_EQ(fileListItem({GitCommitMessage{"0123456789ab", ""}}, {}, "c1").path, "01234567");
}

TEST(DiffViewerRules, FileDiffPathsStayInsideTheEndpoint) {
  struct Case {
    std::string path;
    std::optional<std::string> url;
  } cases[] = {
      {"src/main.go", "/api/git/file-diff/c1/src/main.go"},
      {"dir/a b?.txt", "/api/git/file-diff/c1/dir/a%20b%3F.txt"},
      {"50%#x", "/api/git/file-diff/c1/50%25%23x"},
      {"../../api/exec", std::nullopt},
      {"a/./b", std::nullopt},
      {"a//b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fileDiffPath("c1", c.path), c.url) << c.path;
  // The diff id becomes a path part too and is held to the same rule as the file path.
  EXPECT_FALSE(fileDiffPath("..", "a.txt"));
}

TEST(DiffViewerRules, PatchTextRoundTripsThroughTheParser) {
  // Both ends are included, so lines(1, 8) gives eight lines. The texts put a changed line before
  // and after them.
  auto lines = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  };
  // Four context lines surround a change. With eight unchanged lines between two changes the
  // contexts touch and form one hunk; a ninth line separates them into two. Additions and
  // deletions are summed over all hunks, so both cases expect 2 and 2.
  struct Case {
    const char* name;
    std::string path, oldText, newText;
    std::size_t hunks;
    std::int64_t additions, deletions;
  } cases[] = {
      {"equal texts", "same.txt", "a\nb\n", "a\nb\n", 0, 0, 0},
      {"empty old side", "new file.txt", "", "one\ntwo\n", 1, 2, 0},
      {"empty new side", "gone.txt", "one\ntwo\n", "", 1, 0, 2},
      {"no final newline", "tail.txt", "a\nb", "a\nc", 1, 1, 1},
      {"eight unchanged between", "eight.txt", "X\n" + lines(1, 8) + "Y\n", "x\n" + lines(1, 8) + "y\n", 1, 2, 2},
      {"nine unchanged between", "nine.txt", "X\n" + lines(1, 9) + "Y\n", "x\n" + lines(1, 9) + "y\n", 2, 2, 2},
      {"CR LF", "crlf.txt", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", 1, 1, 1},
      {"hostile name", "dir/a \"b\"\t\\c.txt", "a\n", "b\n", 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto meta = makeFileDiffMetadata(c.path, c.oldText, c.newText);
    EXPECT_EQ(meta.name, c.path) << c.name;
    ASSERT_EQ(meta.hunks.size(), c.hunks) << c.name;
    std::int64_t add = 0, del = 0;
    for (const auto& hunk : meta.hunks) {
      add += hunk.additionLines;
      del += hunk.deletionLines;
      // The new side's line count less its added lines leaves the context in the hunk.
      EXPECT_LE(hunk.additionCount - hunk.additionLines, 8) << c.name;  // at most 4 context lines each side
    }
    EXPECT_EQ(add, c.additions) << c.name;
    EXPECT_EQ(del, c.deletions) << c.name;
    // Equal texts produce no hunk and a partial record without the full lines, so only real
    // changes can be rebuilt.
    if (c.hunks) {
      // The full texts are in place, line ends kept.
      EXPECT_FALSE(meta.isPartial) << c.name;
      std::string rebuilt;
      // Joining the new side's lines must give the text byte for byte. A lost carriage return or
      // an invented final line feed would show here.
      for (const auto& line : meta.additionLines) rebuilt += line;
      EXPECT_EQ(rebuilt, c.newText) << c.name;
    }
  }
  // Chunk ids count runs of changes, not hunks. Nine lines between give two hunks and two chunks;
  // eight give a single hunk that still holds two chunks, so a count of hunks would miss a stop in
  // the navigation.
  const auto two = makeFileDiffMetadata("nine.txt", "X\n" + lines(1, 9) + "Y\n", "x\n" + lines(1, 9) + "y\n");
  EXPECT_EQ(chunkIDs(two, "file:nine.txt"), (std::vector<std::string>{"file:nine.txt#chunk-0", "file:nine.txt#chunk-1"}));
  const auto one = makeFileDiffMetadata("eight.txt", "X\n" + lines(1, 8) + "Y\n", "x\n" + lines(1, 8) + "y\n");
  EXPECT_EQ(chunkIDs(one, "e").size(), 2u);  // one hunk, two runs of changes
  EXPECT_TRUE(chunkIDs(makeFileDiffMetadata("s", "a\n", "a\n"), "s").empty());
}

// ---- Against a loopback agent ----

namespace {

// Gives the API client one fixed account and the same token for whichever account is asked about,
// so requests can be made without any stored sign-in.
class TestAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// Returns the first value under the name, or an empty string. An absent parameter and an empty one
// look alike here, which is why hasQuery exists for checks on presence.
std::string query(const testsupport::RecordedRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.queryItems()) {
    if (k == name) return v;
  }
  return {};
}

bool hasQuery(const testsupport::RecordedRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.queryItems()) {
    if (k == name) return true;
  }
  return false;
}

// The arguments are pasted into the JSON without escaping, so ids and messages must not hold
// quotes, backslashes or control characters. The merge base field is left out unless true.
std::string diffJSON(const std::string& id, const std::string& message, int files, bool mergeBase = false) {
  return R"({"id":")" + id + R"(","message":")" + message + R"(","author":"A","timestamp":"2026-01-02T03:04:05Z",)" +
         R"("filesCount":)" + std::to_string(files) + R"(,"additions":1,"deletions":1)" +
         (mergeBase ? R"(,"isMergeBase":true)" : "") + "}";
}

std::string fileJSON(const std::string& path, const std::string& status = "modified", int add = 1) {
  return R"({"path":")" + path + R"(","status":")" + status + R"(","additions":)" + std::to_string(add) +
         R"(,"deletions":1,"isGenerated":false})";
}

// The agent of one VM: diff lists by directory, files by diff id, contents by path, a .gitignore.
class Agent {
 public:
  // The handlers capture this and read the maps when a request arrives, not when the route is set
  // up. A test can therefore change what the agent answers between two refreshes. The mutex guards
  // the state that handlers share with the test.
  Agent() {
    server.route("GET", "/api/git/diffs", [this](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(m);
      // Refuses any list request that names a commit, whether or not the commit exists. The same
      // request without the parameter goes on to the lookup, so a retry without it succeeds.
      if (hasQuery(r, "commit") && refuseCommit) return testsupport::HttpReply::text(400, "bad commit");
      auto it = lists.find(query(r, "cwd"));
      if (it == lists.end()) return testsupport::HttpReply::text(500, "not a repository");
      // The directory asked for is given back as the git root, which lets a test see whose reply
      // the model took.
      return testsupport::HttpReply::json(200, R"({"gitRoot":")" + query(r, "cwd") + R"(","diffs":[)" + it->second + "]}");
    });
    server.route("GET", "/api/git/commit-messages", [](const testsupport::RecordedRequest& r) {
      // Echoes the requested start as the hash of one message. Entries for a commit range
      // therefore begin with the message of the commit picked.
      return testsupport::HttpReply::json(200, R"([{"hash":")" + query(r, "from") +
                                                   R"(","subject":"Subject","body":"","author":"A","isHead":false}])");
    });
    server.route("POST", "/api/write-file", [this](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(m);
      if (writeFails) return testsupport::HttpReply::text(403, "read-only");
      gitignore = std::string(boost::json::parse(r.body).as_object().at("content").as_string());
      return testsupport::HttpReply::json(200, "{}");
    });
    server.route("GET", "/api/read-file", [this](const testsupport::RecordedRequest&) {
      std::lock_guard lock(m);
      // Without a .gitignore the answer is a 404 and not an empty file. Once a write has
      // succeeded, the stored text is returned.
      if (!gitignore) return testsupport::HttpReply::json(404, R"({"error":"not found"})");
      return testsupport::HttpReply::json(200, boost::json::serialize(boost::json::object{{"content", *gitignore}}));
    });
    // Takes the requests whose path holds an id or a file name. The path is decoded before the
    // lookup, so the maps are keyed by plain names.
    server.setFallback([this](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(m);
      const std::string path = QUrl::fromPercentEncoding(QByteArray::fromStdString(r.path)).toStdString();
      const std::string filesPrefix = "/api/git/diffs/";
      if (path.rfind(filesPrefix, 0) == 0 && path.size() > 6 && path.ends_with("/files")) {
        // Cuts the id out from between the prefix and the six characters of "/files". For
        // "/api/git/diffs/c2/files" that is 23 - 15 - 6 = 2 characters from position 15, which is
        // "c2".
        const auto id = path.substr(filesPrefix.size(), path.size() - filesPrefix.size() - 6);
        auto it = files.find(id);
        if (it == files.end()) return testsupport::HttpReply::text(404, "no diff");
        return testsupport::HttpReply::json(200, "[" + it->second + "]");
      }
      const std::string diffPrefix = "/api/git/file-diff/";
      if (path.rfind(diffPrefix, 0) == 0) {
        const auto rest = path.substr(diffPrefix.size());
        // Only the first slash separates the diff id from the file, so a file in a directory keeps
        // its full path. The id is then ignored: a file has the same contents in every range.
        const auto file = rest.substr(rest.find('/') + 1);
        auto it = contents.find(file);
        if (it == contents.end()) return testsupport::HttpReply::text(404, "no file");
        boost::json::object o{{"path", file}, {"oldContent", it->second.first}, {"newContent", it->second.second}};
        return testsupport::HttpReply::json(200, boost::json::serialize(o));
      }
      return testsupport::HttpReply::text(404, "no route");
    });
  }

  // Counts by prefix, so "/api/git/diffs" takes in the file lists below it as well as the diff
  // lists. Tests compare counts before and after a step for that reason, or know that no file list
  // was asked for.
  int countOf(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::mutex m;
  std::map<std::string, std::string> lists;  // cwd → diff JSON objects joined by ","
  std::map<std::string, std::string> files;  // diff id → file JSON objects
  std::map<std::string, std::pair<std::string, std::string>> contents;
  std::optional<std::string> gitignore;
  bool refuseCommit = false;
  bool writeFails = false;
  // Declared last and so destroyed first: the server is gone before the maps and the mutex that
  // its handlers use.
  testsupport::LoopbackHttpServer server;
};

// Joins a model, a loopback agent and virtual time. The repository it starts with has a clean
// working tree and two commits. Tests build a model with make, bring it to rest with open, and
// then wait for conditions through settle, so no result depends on real delays.
class ViewerModelTest : public ::testing::Test {
 protected:
  ViewerModelTest() {
    // The working entry lists 0 files, which makes the newest commit c2 the default range. c2
    // names b.txt before a.txt on purpose: the entries must come out sorted by the model, not in
    // the agent's order.
    agent.lists["/repo"] = diffJSON("working", "", 0) + "," + diffJSON("c2", "Second", 2) + "," +
                           diffJSON("c1", "First", 1);
    agent.files["c2"] = fileJSON("b.txt") + "," + fileJSON("a.txt");
    agent.files["c1"] = fileJSON("a.txt");
    agent.files["working"] = fileJSON("w.txt", "added");
    agent.contents["a.txt"] = {"one\n", "two\n"};
    agent.contents["b.txt"] = {"x\ny\n", "x\nz\n"};
    agent.contents["w.txt"] = {"", "new\n"};
    // Page mode decides what gets loaded, the page shown and its neighbour, so it is fixed here
    // and not left to the default.
    settings().set(DiffDisplaySettings::pageModeKey, true);
  }

  // Loads a model left running end before the agent goes.
  ~ViewerModelTest() override { EXPECT_TRUE(vs.runUntil([this] { return agent.server.clientRequestsInFlight().empty(); })); }

  platform::UserDefaults& settings() { return scratch.defaults(); }

  // Points the model at the loopback agent, whatever the inputs said. All models of one test share
  // the settings and the snapshot cache, so one model can restore what an earlier one saved.
  std::unique_ptr<TolverDiffViewerModel> make(TolverDiffViewerModel::Inputs in) {
    in.api = api;
    in.drevanURL = agent.server.baseUrl();
    return std::make_unique<TolverDiffViewerModel>(std::move(in), settings(), cache);
  }

  bool settle(const std::function<bool()>& done) { return vs.runUntil(done); }
  // A refresh to its end.
  void run(TolverDiffViewerModel& model) {
    // The task's own end is not enough, since a refresh can leave file loads running. Running
    // until idle lets those finish too.
    testsupport::runTask(vs, model.refresh());
    vs.runUntilIdle();
  }
  // A coroutine lambda keeps its captures in the closure, not in the coroutine. Holding the
  // closure in body until runTask returns keeps them alive across each suspension.
  void run(const std::function<QCoro::Task<void>()>& body) { testsupport::runTask(vs, body()); }

  // Started and settled: the list, the range and the page's files loaded.
  void open(TolverDiffViewerModel& model) {
    model.start();
    // All three conditions are needed, since the first load can be marked done while a list or a
    // file is still on its way. A failed assertion here returns from open only; the calling test
    // goes on.
    ASSERT_TRUE(settle([&] { return model.didLoad() && !model.loadingList() && model.loadingFiles().empty(); }));
  }

  testsupport::ScratchDefaults scratch;
  platform::VirtualScheduler vs;
  // Order matters among these members. The virtual scheduler is installed before the agent and the
  // client are made and is removed only after they are gone, and the client needs the agent's
  // address when it is built.
  platform::ScopedScheduler installed{vs};
  Agent agent;
  std::shared_ptr<APIClient> api = std::make_shared<APIClient>(agent.server.baseUrl(), std::make_shared<TestAuth>());
  std::shared_ptr<NDVSnapshotCache> cache = std::make_shared<NDVSnapshotCache>();
};

}  // namespace

TEST_F(ViewerModelTest, OpensTheCommitAskedForAndRetriesWithoutItOnA400) {
  // The first list request names the commit and gets a 400. The second leaves it out, and the
  // model then finds c1 in the list itself, because the listed id is a prefix of the commit asked
  // for.
  agent.refuseCommit = true;
  auto model = make({.initialCwd = "/repo", .initialCommit = "c1fffff", .initialTo = "self"});
  open(*model);
  EXPECT_EQ(model->selectedDiff(), "c1");
  EXPECT_FALSE(model->followsDefault());
  EXPECT_EQ(idsOf(model->entries()), (std::vector<std::string>{"commit-message:c1", "file:a.txt"}));
  const auto requests = agent.server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(query(requests[0], "commit"), "c1fffff");
  EXPECT_FALSE(hasQuery(requests[1], "commit"));
  ASSERT_TRUE(model->fileContents().contains("file:a.txt"));
  // The contents are there as a parsed diff, not as an error; the hash is what a later refresh can
  // compare with.
  EXPECT_NE(model->fileContents().at("file:a.txt").meta(), nullptr);
  EXPECT_TRUE(model->contentHashes().contains("file:a.txt"));
  // The commit message's chunk and the file's chunk are anchors.
  EXPECT_EQ(model->chunkCounter().second, 2);
}

TEST_F(ViewerModelTest, UnknownCommitAndBrokenDirectoryShowTheirErrors) {
  auto model = make({.initialCwd = "/repo", .initialCommit = "0123456789abcdef", .initialTo = "self"});
  open(*model);
  // The commit is cut to twelve characters in the message. The error replaces the content, but the
  // three listed diffs stay, so another range can still be picked.
  EXPECT_EQ(model->error(), "Couldn't find commit 0123456789ab in /repo.");
  EXPECT_EQ(model->content(), ViewerContent::error);
  EXPECT_EQ(model->diffs().size(), 3u);

  auto broken = make({.initialCwd = "/nowhere"});
  open(*broken);
  ASSERT_TRUE(broken->error());
  EXPECT_TRUE(broken->error()->ends_with("\n\nIs `/nowhere` a git repository?")) << *broken->error();
  // One list request for each of the two models. File lists would count under the same prefix, so
  // the 2 also shows that neither model went on to ask for files.
  EXPECT_EQ(agent.countOf("/api/git/diffs"), 2);  // no retry without a commit

  // Without a directory the model asks for one as soon as it starts and has nothing to wait for.
  auto none = make({});
  none->start();
  EXPECT_EQ(none->content(), ViewerContent::chooseDirectory);
}

TEST_F(ViewerModelTest, DefaultRangeIsFollowedOnRefreshAndUnchangedFilesStay) {
  auto model = make({.initialCwd = "/repo"});
  open(*model);
  EXPECT_TRUE(model->followsDefault());
  // With no changes in the working tree the default is the newest commit on its own, hence "self".
  EXPECT_EQ(model->selectedDiff(), "c2");
  EXPECT_EQ(model->to(), "self");
  EXPECT_EQ(model->fileRequests(), 1);  // the commit message's page and its neighbour a.txt

  // A refresh of a single commit with the same files fetches nothing again and stays on its page.
  model->setPage(1);
  // Page 1 is a.txt, already loaded as the neighbour of page 0. Turning to it brings in only its
  // own neighbour b.txt, which makes two requests in all.
  ASSERT_TRUE(settle([&] { return model->loadingFiles().empty(); }));
  const int fetched = model->fileRequests();
  EXPECT_EQ(fetched, 2);
  run(*model);
  EXPECT_EQ(model->currentPageIndex(), 1);
  EXPECT_EQ(model->fileRequests(), fetched);

  // The working tree gains changes: the default range moves to them.
  {
    // The working entry now lists one file and c2 becomes the merge base. The model may move
    // because no range was ever picked by hand; it still follows the default.
    std::lock_guard lock(agent.m);
    agent.lists["/repo"] = diffJSON("working", "", 1, false) + "," + diffJSON("c2", "Second", 2, true) + "," +
                           diffJSON("c1", "First", 1);
  }
  run(*model);
  EXPECT_EQ(model->selectedDiff(), "working");
  // Working changes have no end commit, and no commit message comes before their file.
  EXPECT_EQ(model->to(), std::nullopt);
  EXPECT_EQ(idsOf(model->entries()), (std::vector<std::string>{"file:w.txt"}));
  ASSERT_TRUE(settle([&] { return model->fileContents().contains("file:w.txt"); }));

  // Working changes are fetched again on every refresh, and keep their place.
  const int before = model->fileRequests();
  run(*model);
  // A commit's files cannot change under the same id, but working files can, so the one file shown
  // is asked for again. Its old contents stay until the reply arrives.
  EXPECT_EQ(model->fileRequests(), before + 1);
  EXPECT_TRUE(model->fileContents().contains("file:w.txt"));
}

TEST_F(ViewerModelTest, RefreshKeepsThePageWhenAFileArrivesBeforeIt) {
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  open(*model);
  model->setPage(2);  // b.txt: messages first, then a.txt, b.txt
  ASSERT_EQ(model->currentPageEntry()->id(), "file:b.txt");
  {
    std::lock_guard lock(agent.m);
    // 0.txt sorts before a.txt, so b.txt moves from index 2 to 3. The page is kept by entry id;
    // keeping the index would have shown a.txt instead.
    agent.files["c2"] = fileJSON("b.txt") + "," + fileJSON("a.txt") + "," + fileJSON("0.txt");
  }
  run(*model);
  EXPECT_EQ(model->currentPageEntry()->id(), "file:b.txt");
  EXPECT_EQ(model->currentPageIndex(), 3);
  // Paging clamps.
  model->setPage(99);
  EXPECT_EQ(model->currentPageIndex(), 3);
  model->setPage(-2);
  EXPECT_EQ(model->currentPageIndex(), 0);
}

TEST_F(ViewerModelTest, StaleRepliesNeverLand) {
  // The route now leaves its replies open, so the test decides when the file list of c1 arrives.
  // It is set up before the pick that asks for it.
  agent.server.routeStream("GET", "/api/git/diffs/c1/files");
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  open(*model);
  // A range whose files are held, then another pick: the held reply arrives last and is dropped.
  model->pickRange("c1", "self");
  // Waiting for the stream makes sure that the request has reached the agent. Otherwise the next
  // pick could come before it was sent, and there would be no late reply to test.
  ASSERT_TRUE(settle([&] { return agent.server.streamCount() == 1; }));
  model->pickRange("working", std::nullopt);
  ASSERT_TRUE(settle([&] { return model->selectedDiff() == "working" && !model->loadingList(); }));
  auto held = agent.server.stream(0);
  held->sendHead(200, {{"Content-Type", "application/json"}});
  held->send("[" + fileJSON("stale.txt") + "]");
  held->end();
  // Waiting on the counter proves that the reply arrived and was thrown away. Checking the entries
  // alone could pass simply because nothing had come in yet.
  ASSERT_TRUE(settle([&] { return model->droppedReplies() == 1; }));
  EXPECT_EQ(idsOf(model->entries()), (std::vector<std::string>{"file:w.txt"}));
  EXPECT_FALSE(model->error());

  // A file reply of a range no longer shown leaves no state and no hash.
  agent.server.routeStream("GET", "/api/git/file-diff/working/w.txt");
  model->pickRange("working", std::nullopt);
  ASSERT_TRUE(settle([&] { return agent.server.streamCount() == 2; }));
  model->pickRange("c2", "self");
  ASSERT_TRUE(settle([&] { return model->selectedDiff() == "c2" && !model->loadingList(); }));
  auto file = agent.server.stream(1);
  file->sendHead(200, {{"Content-Type", "application/json"}});
  file->send(R"({"path":"w.txt","oldContent":"","newContent":"late\n"})");
  file->end();
  ASSERT_TRUE(settle([&] { return model->droppedReplies() == 2; }));
  // The contents, the hash and the loading mark are three separate records. A hash left behind
  // could make a later refresh take the file for unchanged, and a loading mark left behind would
  // keep it waiting for good.
  EXPECT_FALSE(model->fileContents().contains("file:w.txt"));
  EXPECT_FALSE(model->contentHashes().contains("file:w.txt"));
  EXPECT_FALSE(model->loadingFiles().contains("file:w.txt"));

  // A list of the old directory after a pick of another one never lands.
  {
    std::lock_guard lock(agent.m);
    agent.lists["/other"] = diffJSON("c9", "Nine", 1);
    agent.files["c9"] = fileJSON("a.txt");
  }
  agent.server.routeStream("GET", "/api/git/diffs",
                           [this](const testsupport::RecordedRequest& r, const std::shared_ptr<testsupport::ResponseStream>& s) {
                             // The stream for /slow is left open and answered further down. Other
                             // directories are answered at once with the list of /other, so the
                             // newer request overtakes the older one.
                             if (query(r, "cwd") == "/slow") return;  // the test answers it
                             std::lock_guard lock(agent.m);
                             s->sendHead(200, {{"Content-Type", "application/json"}});
                             s->send(R"({"gitRoot":"/other","diffs":[)" + agent.lists["/other"] + "]}");
                             s->end();
                           });
  auto moving = make({.initialCwd = "/slow"});
  moving->start();
  // Streams are numbered across the whole test. The two held earlier are 0 and 1, so the slow list
  // is stream 2.
  ASSERT_TRUE(settle([&] { return agent.server.streamCount() == 3; }));
  moving->pickDirectory("/other");
  ASSERT_TRUE(settle([&] { return moving->selectedDiff() == "c9" && !moving->loadingList(); }));
  auto slow = agent.server.stream(2);
  slow->sendHead(200, {{"Content-Type", "application/json"}});
  slow->send(R"({"gitRoot":"/slow","diffs":[)" + diffJSON("s1", "Slow", 1) + "]}");
  slow->end();
  // This counter belongs to the new model and starts from zero, so one drop is the slow list. The
  // directory, the git root and the selection must all still be those of the later pick.
  ASSERT_TRUE(settle([&] { return moving->droppedReplies() == 1; }));
  EXPECT_EQ(moving->cwd(), "/other");
  EXPECT_EQ(moving->gitRoot(), "/other");
  EXPECT_EQ(moving->selectedDiff(), "c9");
}

TEST_F(ViewerModelTest, HostileFilePathsGetAnErrorWithoutARequest) {
  agent.files["c1"] = fileJSON("../../api/exec") + "," + fileJSON("a.txt");
  auto model = make({.initialCwd = "/repo", .initialCommit = "c1", .initialTo = "self"});
  open(*model);
  // One message and two files make three pages. Opening loads page 0 with its neighbour, and
  // turning to page 2 brings in the last, so both files come up for loading in whichever order
  // they are sorted.
  model->setPage(2);
  ASSERT_TRUE(settle([&] { return model->fileContents().contains("file:../../api/exec"); }));
  // The path gives no request path, so the entry gets an error text directly. Having an entry at
  // all also keeps the page from showing as loading for ever.
  EXPECT_NE(model->fileContents().at("file:../../api/exec").errorText(), nullptr);
  for (const auto& r : agent.server.requests()) EXPECT_EQ(r.path.find("/exec"), std::string::npos) << r.path;
}

TEST_F(ViewerModelTest, GitignoreAppendsOnceAndAFailedWriteRaisesTheAlert) {
  auto model = make({.initialCwd = "/repo"});
  open(*model);
  agent.gitignore = "logs/";
  run([&]() -> QCoro::Task<void> { co_await model->addToGitignore("*.tmp"); });
  EXPECT_EQ(agent.gitignore, "logs/\n*.tmp\n");
  run([&]() -> QCoro::Task<void> { co_await model->addToGitignore("*.tmp"); });
  EXPECT_EQ(agent.gitignore, "logs/\n*.tmp\n");  // no duplicate line
  EXPECT_FALSE(model->ignoreError());

  agent.writeFails = true;
  run([&]() -> QCoro::Task<void> { co_await model->addToGitignore("build/"); });
  ASSERT_TRUE(model->ignoreError());
  // The alert carries the status of the refused write, and it stays until it is cleared by hand.
  EXPECT_NE(model->ignoreError()->find("403"), std::string::npos) << *model->ignoreError();
  model->clearIgnoreError();
  EXPECT_FALSE(model->ignoreError());
}

TEST_F(ViewerModelTest, NavigationWalksChunksAndFilesAndViewedMarksCollapse) {
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  open(*model);
  // Commit messages take part in the walk as one chunk each, so the first stop is the message and
  // not a file.
  EXPECT_EQ(model->activeAnchor(), "commit-message:c2#chunk-0");
  model->perform(DiffNavCommand::nextChange);  // into a.txt, whose diff is loaded
  EXPECT_EQ(model->activeAnchor(), "file:a.txt#chunk-0");
  EXPECT_EQ(model->currentPageEntry()->id(), "file:a.txt");
  EXPECT_FALSE(model->scrollAnimates()) << "a change on another page turns the page and jumps";
  model->jumpToAnchor("file:a.txt#chunk-0");
  EXPECT_TRUE(model->scrollAnimates()) << "a change on the page shown glides";
  model->perform(DiffNavCommand::nextFile);
  EXPECT_EQ(model->currentPageEntry()->id(), "file:b.txt");
  EXPECT_FALSE(model->scrollAnimates());
  // The anchors of b.txt are known only once its diff is loaded, and the comparison below needs
  // all files in place.
  ASSERT_TRUE(settle([&] { return model->fileContents().contains("file:b.txt"); }));
  // Each file's anchors were placed as its diff arrived: the same as building them all again.
  const auto placed = model->anchors();
  model->rebuildAnchors();
  // Placing anchors one file at a time is a shortcut and must give the same list in the same order
  // as a full rebuild. The navigator keeps its own copy, which has to match too, or the keys would
  // walk an outdated list.
  EXPECT_EQ(model->anchors(), placed);
  EXPECT_EQ(model->navigator().anchors, placed);
  EXPECT_EQ(model->navigator().entries.size(), model->entries().size());
  model->perform(DiffNavCommand::previousFile);
  EXPECT_EQ(model->currentPageEntry()->id(), "file:a.txt");
  // Commit messages are left out of the file counter: a.txt is on page 1 behind the message, yet
  // it is file 1 of 2.
  EXPECT_EQ(model->fileCounter(), (std::pair<int, int>{1, 2}));

  // "v" does nothing while viewed marks are off; with them on it marks and moves to the next unviewed file.
  model->perform(DiffNavCommand::toggleViewed);
  EXPECT_TRUE(model->viewedEntryIDs().empty());
  // The setting is read at the time of the command, so switching it on needs no new model.
  settings().set(DiffViewedOption::storageKey, true);
  model->perform(DiffNavCommand::toggleViewed);
  EXPECT_EQ(model->viewedEntryIDs(), (std::set<std::string>{"file:a.txt"}));
  EXPECT_EQ(model->currentPageEntry()->id(), "file:b.txt");
  EXPECT_EQ(model->collapsedViewedIDs(), (std::vector<std::string>{"file:a.txt"}));
  // A collapsed file shows no changes, so its anchors go as well; a jump would otherwise lead to
  // rows that are not there. Peeking opens the file again.
  for (const auto& a : model->anchors()) EXPECT_NE(a.id, "file:a.txt#chunk-0");
  model->togglePeek("file:a.txt");
  EXPECT_TRUE(model->collapsedViewedIDs().empty());
}

TEST_F(ViewerModelTest, SnapshotRestoresAtOnceAndRefreshesInPlace) {
  {
    auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self", .snapshotKey = "tab|/repo"});
    open(*model);
    model->setPage(2);
    // The neighbours of page 2 must have arrived before saving, so that the restored model has no
    // file left to load.
    ASSERT_TRUE(settle([&] { return model->loadingFiles().empty(); }));
    model->saveSnapshot();
  }
  const int listsBefore = agent.countOf("/api/git/diffs");
  auto model = make({.initialCwd = "/elsewhere", .snapshotKey = "tab|/repo"});
  // These checks run before start, so all of it comes from the snapshot and not from a reply. The
  // snapshot's directory wins over the initial one given in the inputs.
  EXPECT_TRUE(model->restoredSnapshot());
  EXPECT_TRUE(model->didLoad());
  EXPECT_EQ(model->cwd(), "/repo");
  EXPECT_EQ(model->currentPageIndex(), 2);
  EXPECT_TRUE(model->loadingFiles().empty());
  model->start();
  EXPECT_FALSE(model->restoredSnapshot());
  // Not refreshing is also true before a refresh has begun. The higher request count rules that
  // moment out.
  ASSERT_TRUE(settle([&] { return !model->refreshing() && agent.countOf("/api/git/diffs") > listsBefore; }));
  vs.runUntilIdle();
  EXPECT_EQ(model->currentPageIndex(), 2);

  // No snapshot while an error shows; the older one stays.
  auto failing = make({.initialCwd = "/nowhere", .snapshotKey = "tab|/repo"});
  // This model restores the same snapshot and then moves to a directory the agent does not know,
  // which answers with a 500. Saving in that state must leave the stored snapshot alone, or the
  // next start would restore an error.
  failing->pickDirectory("/gone");
  ASSERT_TRUE(settle([&] { return failing->didLoad() && !failing->loadingList(); }));
  failing->saveSnapshot();
  EXPECT_EQ(cache->snapshot("tab|/repo")->cwd, "/repo");
}

TEST_F(ViewerModelTest, FileListSitsBesideFrom640AndTheToggleOpensASheetBelow) {
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  EXPECT_EQ(model->bridgeStatus().directoryLabel, "Directory: repo");
  EXPECT_FALSE(model->hasFileList());  // nothing listed yet
  open(*model);
  struct Case {
    double width;
    bool beside;
    bool sheet;
  } cases[] = {{639, false, true}, {640, true, false}};
  for (const auto& c : cases) {
    // The toggle of the round before changed either the sheet or the setting, so both are put back
    // before each width.
    model->setShowFileListSheet(false);
    settings().set("TolverDiffViewer.showFileList", true);
    model->setWidths(c.width, c.width);
    EXPECT_EQ(model->fileListBeside(), c.beside) << c.width;
    EXPECT_EQ(model->bridgeStatus().showsFileListPane, c.beside) << c.width;
    // One command has two effects. At 639 it opens the sheet and leaves the setting on; at 640 it
    // switches the setting off and opens no sheet.
    model->fileListToggle();
    EXPECT_EQ(model->showFileListSheet(), c.sheet) << c.width;
    EXPECT_EQ(model->showFileList(), !c.beside) << c.width;  // from 640 the toggle flips the setting
  }
  // Split rows need 480 once measured; an unmeasured width counts as wide enough.
  model->setWidths(1000, 470);
  EXPECT_FALSE(model->usesSplitLayout());
  model->setWidths(1000, 0);
  EXPECT_TRUE(model->usesSplitLayout());
  EXPECT_EQ(model->content(), ViewerContent::pages);
  model->setPageMode(false);
  EXPECT_EQ(model->content(), ViewerContent::continuous);
}

TEST_F(ViewerModelTest, AModeBridgeGetsTheStatusAndDrivesTheViewer) {
  auto bridge = std::make_shared<DiffModeBridge>();
  // Requests are counters, and the model reacts to an increase. It must take the value found at
  // its start as already seen, or the picker would open by itself.
  bridge->rangeRequests.set(3);  // made before the viewer: not replayed
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self", .modeBridge = bridge});
  EXPECT_EQ(bridge->status.peek(), DiffModeBridgeStatus{});  // nothing published before the viewer starts
  open(*model);
  EXPECT_FALSE(model->showRangePicker());
  EXPECT_EQ(bridge->status.peek().directoryLabel, "Directory: repo");
  EXPECT_TRUE(bridge->status.peek().hasFileList);
  EXPECT_TRUE(bridge->status.peek().splitFits);  // not measured yet

  // The status follows the width, and an unchanged status wakes nobody.
  int wakes = 0;
  // The watcher sets itself up again from inside its own callback, so later changes are counted
  // too. It is a std::function because a plain lambda cannot name itself.
  std::function<void()> watch = [&] {
    platform::trackObservation([&] { (void)bridge->status.get(); }, [&] { ++wakes; watch(); });
  };
  watch();
  model->setWidths(600, 600);
  EXPECT_FALSE(bridge->status.peek().fileListBeside);
  EXPECT_FALSE(bridge->status.peek().showsFileListPane);
  model->setWidths(610, 610);
  model->setWidths(800, 800);
  EXPECT_TRUE(bridge->status.peek().fileListBeside);
  model->setWidths(820, 470);
  EXPECT_FALSE(bridge->status.peek().splitFits);
  EXPECT_EQ(wakes, 2);  // crossing 640 and the split change; 600 and 610 changed nothing the host sees

  // Requests: narrow, the file list opens as a sheet; wide, the setting flips.
  model->setWidths(600, 600);
  // The setting is on before the narrow request, so the check that it stays on is not met by
  // accident.
  settings().set("TolverDiffViewer.showFileList", true);
  bridge->requestFileList();
  EXPECT_TRUE(model->showFileListSheet());
  EXPECT_TRUE(model->showFileList());
  model->setShowFileListSheet(false);
  model->setWidths(800, 800);
  bridge->requestFileList();
  EXPECT_FALSE(model->showFileList());
  EXPECT_FALSE(model->showFileListSheet());
  bridge->requestRange();
  bridge->requestRange();  // already open: still one picker
  EXPECT_TRUE(model->showRangePicker());
  bridge->requestDirectory();
  EXPECT_TRUE(model->showCwdPicker());
  const int lists = agent.countOf("/api/git/diffs");
  bridge->requestRefresh();
  ASSERT_TRUE(settle([&] { return agent.countOf("/api/git/diffs") > lists && !model->refreshing(); }));

  // Coming to the front refreshes a viewer of its own, not a bridged one.
  const int before = agent.countOf("/api/git/diffs");
  model->sceneBecameActive();
  // Nothing is expected to happen, so the test runs until idle to give an unwanted request the
  // time to show up in the count.
  vs.runUntilIdle();
  EXPECT_EQ(agent.countOf("/api/git/diffs"), before);
  auto plain = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  open(*plain);
  const int plainBefore = agent.countOf("/api/git/diffs");
  plain->sceneBecameActive();
  ASSERT_TRUE(settle([&] { return agent.countOf("/api/git/diffs") > plainBefore && !plain->refreshing(); }));

  // An error or no directory: no file list to offer.
  auto none = make({.modeBridge = bridge});
  none->start();
  // The same bridge now carries the status of a model without a directory, which replaces the
  // label and the file list flag of the one before.
  EXPECT_EQ(bridge->status.peek().directoryLabel, "Change directory\u2026");
  EXPECT_FALSE(bridge->status.peek().hasFileList);
}

TEST_F(ViewerModelTest, CurrentEntryFollowsThePageTheTopFileAndTheAnchor) {
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self"});
  open(*model);
  // One commit message, then a.txt and b.txt.
  model->setPage(2);
  EXPECT_EQ(model->currentEntryIndex(), 2);
  model->setPage(7);
  // The page index is clamped, so the current entry stays on the last of the three entries.
  EXPECT_EQ(model->currentEntryIndex(), 2);
  model->setPageMode(false);
  // The numbers are the positions of the file tops relative to the top of the view. At -3 the top
  // of a.txt has passed the edge while b.txt starts 40 below it, so a.txt is the current file.
  model->updateTopFile({{"file:a.txt", -3}, {"file:b.txt", 40}});
  EXPECT_EQ(model->currentEntryIndex(), 1);
  model->updateTopFile({{"file:a.txt", 10}});
  // With no file at or above the edge there is no top file. The anchor jumped to next then decides
  // the current entry.
  EXPECT_FALSE(model->topFileID());
  model->jumpToAnchor("file:b.txt");
  EXPECT_EQ(model->currentEntryIndex(), 2);
}

TEST_F(ViewerModelTest, EachEntryGetsTheDraftCommentsAboutIt) {
  GitCommitMessage commit;
  commit.hash = "abcdef0123456789";
  commit.subject = "Second";
  // The copy shares the subject and differs only in its hash, so a match by subject would be
  // caught below.
  GitCommitMessage other = commit;
  other.hash = "0123abcd";
  std::string draft;
  DiffDraftTarget target;
  target.title = "Chat";
  // The draft text is the only store of the comments. The model appends a block through one
  // closure and reads the text back through the other, and draftComments finds the comments again
  // in that text. A comment must therefore survive being written out and parsed.
  target.read = [&] { return draft; };
  target.append = [&](const std::string& block) {
    draft = DiffDraftText::appending(block, draft);
    return true;
  };
  auto model = make({.initialCwd = "/repo", .initialCommit = "c2", .initialTo = "self", .draftTarget = target});
  open(*model);
  model->addComment(DiffCommentTarget::file("a.txt", DiffLineRange{3, 4}, "one", std::nullopt), "first");
  model->addComment(DiffCommentTarget::file("b.txt", std::nullopt, "x", std::nullopt), "second");
  model->addComment(DiffCommentTarget::commit(commit, std::nullopt, "Second"), "third");
  EXPECT_EQ(model->draftText(), draft);
  const auto* a = model->entry("file:a.txt");
  const auto* b = model->entry("file:b.txt");
  // Both pointers are checked before they are followed, since an entry that is not listed gives
  // null.
  ASSERT_TRUE(a && b);
  ASSERT_EQ(model->draftComments(*a).size(), 1u);
  EXPECT_EQ(model->draftComments(*a)[0].subject.name, "a.txt");
  // The line range comes back from the text as it was given, 3 to 4, which is what places the
  // comment on its row later.
  EXPECT_EQ(model->draftComments(*a)[0].subject.lines, (DiffLineRange{3, 4}));
  ASSERT_EQ(model->draftComments(*b).size(), 1u);
  EXPECT_EQ(model->draftComments(*b)[0].subject.name, "b.txt");
  // A commit's comments by the hash prefix the comment names; another commit gets none.
  ASSERT_EQ(model->draftComments(NDVEntry{commit}).size(), 1u);
  EXPECT_EQ(model->draftComments(NDVEntry{commit})[0].subject.kind, DiffDraftComment::Subject::Kind::commit);
  EXPECT_TRUE(model->draftComments(NDVEntry{other}).empty());
}

// Comments go only where a draft takes them: without a draft target, or with one that cannot append (a sheet's Back
// alone), none is taken; a draft held by a send refuses the comment, which the caller then keeps.
TEST_F(ViewerModelTest, ACommentIsTakenOnlyByADraftThatKeepsIt) {
  const auto target = DiffCommentTarget::file("a.txt", DiffLineRange{1, 1}, "one", std::nullopt);
  EXPECT_FALSE(make({.initialCwd = "/repo"})->takesComments());
  EXPECT_FALSE(make({.initialCwd = "/repo"})->addComment(target, "lost?"));
  DiffDraftTarget backOnly;
  // This target can be opened but has no append closure. Taking comments depends on that closure,
  // not on whether a target was given.
  backOnly.title = "Chat";
  backOnly.open = [] {};
  auto sheet = make({.initialCwd = "/repo", .draftTarget = backOnly});
  EXPECT_FALSE(sheet->takesComments());
  EXPECT_FALSE(sheet->addComment(target, "lost?"));
  bool sending = true;
  std::string draft;
  DiffDraftTarget chat;
  chat.title = "Chat";
  chat.read = [&] { return draft; };
  chat.append = [&](const std::string& block) {
    // Returning false reports that nothing was stored. The model has to pass that on, because the
    // caller clears its text field only when the comment was taken.
    if (sending) return false;
    draft = block;
    return true;
  };
  auto model = make({.initialCwd = "/repo", .draftTarget = chat});
  EXPECT_TRUE(model->takesComments());
  EXPECT_FALSE(model->addComment(target, "while it sends"));
  // The refused comment leaves no trace in the draft. The same comment target is accepted once the
  // send is over, so a refusal is not remembered.
  EXPECT_EQ(model->draftText(), "");
  sending = false;
  EXPECT_TRUE(model->addComment(target, "after"));
  EXPECT_EQ(model->draftText(), draft);
  EXPECT_NE(draft.find("after"), std::string::npos);
}
