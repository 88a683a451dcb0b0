// The graph screen's model headless on the virtual clock, over a source whose replies the tests release in the
// order they choose: load generations, selection, the HEAD filter, paging, ages, picks, the detail sheet, the inline
// file diffs with their limits and the keyboard table.

#include <gtest/gtest.h>

#include <stdexcept>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QUrl>

#include "DrevanKit/APIError.h"
#include "GitGraphFakeSource.h"
#include "Platform/Json.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;
using graphtest::commit;
using graphtest::detailOf;
using graphtest::graphOf;

namespace {

// Base of the model tests. Each test drives the model, lets the pending work run with settle() and
// then answers recorded requests through the fake, so the order of replies is the test's choice.
// The scheduler is declared before its scoped installation, since members are destroyed in reverse
// and the installation must end first. The three string vectors record what the model's callbacks
// were given.
class GitGraphModelTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  graphtest::FakeSource fake;
  std::vector<std::string> opened;
  std::vector<std::string> picked;
  std::vector<std::string> copied;

  // Builds a model over the shared fake. The openDiff and onPick callbacks stay unset unless asked
  // for, because the model chooses where a picked diff goes by which of them exists. The callbacks
  // capture the fixture, so a model has to stay within the test body.
  std::unique_ptr<GitGraphModel> make(std::optional<std::string> cwd = std::string("/w"), bool pickMode = false,
                                      bool withOpenDiff = false, bool withPick = false) {
    GitGraphModel::Inputs in;
    in.source = fake.source();
    in.cwd = std::move(cwd);
    in.pickMode = pickMode;
    if (withOpenDiff) {
      in.openDiff = [this](const std::optional<std::string>& cwd, const std::string& from,
                           const std::optional<std::string>& to) {
        // An absent value is written as "-", so a pick of commit c alone in /w reads "/w c self"
        // and one without an end would read "/w c -".
        opened.push_back(cwd.value_or("-") + " " + from + " " + to.value_or("-"));
      };
    }
    if (withPick) {
      in.onPick = [this](const std::string& from, const std::optional<std::string>& to) {
        picked.push_back(from + " " + to.value_or("-"));
      };
    }
    in.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
    return std::make_unique<GitGraphModel>(std::move(in));
  }
  // Pumped events can put work on the virtual clock and that work can post events again, so the
  // two are drained in turn, four rounds deep. Timers that are not yet due must stay pending here:
  // the 0.35 s wait in PicksAndMenus is checked after a settle at 0.3 s.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      testsupport::pumpPending();
      vs.runUntilIdle();
    }
  }
  // Wrapped as an exception pointer because that is the form in which the fake's fail() takes an
  // error.
  static std::exception_ptr failure(int status) {
    return std::make_exception_ptr(DrevanKit::APIError::badStatus(status));
  }
};

// An absent and an empty directory count the same: startLoad sends no request and does not leave
// the model loading.
TEST_F(GitGraphModelTest, NoDirectorySendsNothing) {
  for (auto cwd : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto model = make(cwd);
    model->startLoad();
    settle();
    EXPECT_TRUE(fake.graphs.empty());
    EXPECT_FALSE(model->loading());
  }
  // Choosing a directory starts the load by itself, with no startLoad call from the test.
  auto model = make(std::nullopt);
  model->chooseDirectory("/picked");
  settle();
  ASSERT_EQ(fake.graphs.size(), 1u);
  // Request arguments are recorded as text in the order directory, limit, scope. Later tests read
  // the limit as args[1] and the scope as args[2].
  EXPECT_EQ(fake.graphs[0]->args, (std::vector<std::string>{"/picked", "200", "current"}));
}

// Two loads are in flight at once and the newer is answered first. The model has to take its state
// from the newest load alone, whatever the older one brings afterwards.
TEST_F(GitGraphModelTest, LoadGenerationsTable) {
  struct Case {
    const char* name;
    bool graphShown;      // a graph is on screen before the two loads
    bool olderSucceeds;   // the first load's outcome, answered after the second's
    bool newerSucceeds;
    // No value means that no error may be shown, which also covers a failed reload while a graph
    // is on screen.
    std::optional<std::string> errorAfter;
    // Empty when no commit is displayed at the end.
    std::string firstHashAfter;
  };
  const std::vector<Case> cases = {
      {"stale success dropped", false, true, true, std::nullopt, "new"},
      {"stale failure dropped", false, false, true, std::nullopt, "new"},
      {"stale success after a newer failure", false, true, false,
       DrevanKit::APIError::badStatus(500).what(), ""},
      {"failure with a graph shown is silent", true, false, false, std::nullopt, "shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake outlives each case's model, so its calls are dropped to let index 0 mean this
    // case's first request.
    fake.graphs.clear();
    auto model = make();
    if (c.graphShown) {
      model->startLoad();
      settle();
      fake.graphs[0]->succeed(graphOf({commit("shown", {})}));
      settle();
      // The answered first load is removed, so that indexes 0 and 1 are the older and the newer of
      // the two loads below.
      fake.graphs.clear();
    }
    // The second call neither waits for the first nor merges with it: two requests must go out.
    model->startLoad();
    model->startLoad();
    settle();
    ASSERT_EQ(fake.graphs.size(), 2u);
    EXPECT_TRUE(model->loading());
    if (c.newerSucceeds) {
      fake.graphs[1]->succeed(graphOf({commit("new", {})}));
    } else {
      fake.graphs[1]->fail(failure(500));
    }
    settle();
    // The newest answer ends the loading state although the older request is still open.
    EXPECT_FALSE(model->loading());
    if (c.olderSucceeds) {
      fake.graphs[0]->succeed(graphOf({commit("old", {})}));
    } else {
      fake.graphs[0]->fail(failure(502));
    }
    // The late reply is delivered in full before the checks, so a model that took it would show
    // "old" or its error here.
    settle();
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->errorText(), c.errorAfter);
    const auto shown = model->displayedCommits();
    // front() on an empty list is undefined, hence the test for empty first.
    EXPECT_EQ(shown.empty() ? std::string() : shown.front().hash, c.firstHashAfter);
  }
}

// The second request is left unanswered on purpose of the check: the error has to go when the
// reload starts, not when it succeeds.
TEST_F(GitGraphModelTest, RefreshClearsAnErrorAndKeepsLoadingUntilTheAnswer) {
  auto model = make();
  model->startLoad();
  settle();
  fake.graphs[0]->fail(failure(500));
  settle();
  ASSERT_TRUE(model->errorText());
  model->startLoad();
  settle();
  EXPECT_FALSE(model->errorText());
  EXPECT_TRUE(model->loading());
}

// The third argument of commit() marks HEAD. The first load selects HEAD even at the end of the
// list, here "c" in third place; without a HEAD the first commit is taken.
TEST_F(GitGraphModelTest, SelectionAfterLoad) {
  auto model = make();
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(graphOf({commit("a", {"b"}), commit("b", {"c"}), commit("c", {}, true)}));
  settle();
  EXPECT_EQ(model->selected(), "c");
  // A selection survives a reload that no longer holds it and a change of directory.
  model->chooseDirectory("/other");
  settle();
  fake.graphs[1]->succeed(graphOf({commit("x", {})}));
  settle();
  EXPECT_EQ(model->selected(), "c");

  // A second model on the same fake: its request is number 2, after the two sent by the first
  // model.
  auto noHead = make();
  noHead->startLoad();
  settle();
  fake.graphs[2]->succeed(graphOf({commit("p", {}), commit("q", {})}));
  settle();
  EXPECT_EQ(noHead->selected(), "p");
}

// Reachability is followed from HEAD through parent hashes, and the list on the current branch is
// the response filtered by that set.
TEST_F(GitGraphModelTest, HeadReachabilityAndScope) {
  auto model = make();
  model->startLoad();
  settle();
  // HEAD h merges side branch s; u is on an unrelated branch; z is a parent outside the page; a cycle c1 <-> c2
  // hangs below the root and a repeated hash follows.
  fake.graphs[0]->succeed(graphOf({commit("u", {"r"}), commit("h", {"m1", "s"}, true), commit("s", {"r"}),
                                   commit("m1", {"r"}), commit("r", {"z", "c1"}), commit("c1", {"c2"}),
                                   commit("c2", {"c1"}), commit("c1", {"u"})}));
  settle();
  const auto reach = model->headReachableHashes();
  // From h the walk takes m1 and s, then r, then z and c1, then c2, whose parent c1 is already
  // known, so the cycle ends. z is in the set without having a row. u stays out although the
  // repeated c1 names it as parent, so the first entry of a hash decides its parents.
  EXPECT_EQ(reach, (std::unordered_set<std::string>{"h", "m1", "s", "r", "z", "c1", "c2"}));
  std::vector<std::string> shown;
  for (const auto& c : model->displayedCommits()) shown.push_back(c.hash);
  // The filter keeps the response's order and its duplicates, so c1 appears twice; z has no commit
  // to show.
  EXPECT_EQ(shown, (std::vector<std::string>{"h", "s", "m1", "r", "c1", "c2", "c1"}));
  // The commit passed in is built anew, without its parents, so the answer rests on its hash being
  // in the reachable set.
  EXPECT_FALSE(model->canDiffThrough(commit("u", {})));
  EXPECT_TRUE(model->canDiffThrough(commit("s", {})));

  // All branches shows everything; the scope change drops the graph until the answer and keeps the limit.
  model->setBranchScope(BranchScope::allBranches);
  // Read before settle(): the old graph is gone as soon as the scope changes, not when the reply
  // comes.
  EXPECT_FALSE(model->data());
  settle();
  ASSERT_EQ(fake.graphs.size(), 2u);
  EXPECT_EQ(fake.graphs[1]->args[2], "all");
  fake.graphs[1]->succeed(graphOf({commit("u", {"r"}), commit("h", {"r"}, true), commit("r", {})}));
  settle();
  EXPECT_EQ(model->displayedCommits().size(), 3u);

  // This branch without any HEAD shows the whole response.
  model->setBranchScope(BranchScope::currentBranch);
  settle();
  fake.graphs[2]->succeed(graphOf({commit("u", {"r"}), commit("r", {})}));
  settle();
  // An empty set has to mean "no filter" here. Taken literally it would hide both commits.
  EXPECT_TRUE(model->headReachableHashes().empty());
  EXPECT_EQ(model->displayedCommits().size(), 2u);
}

// More is offered when a page comes back as long as the limit asked for. With the limit 200, 199
// commits mean the history has ended and 200 mean there may be more; after loadMore the same holds
// for 699 and 700.
TEST_F(GitGraphModelTest, LoadMoreExactlyAtTheLimit) {
  auto model = make();
  // The commits have neither parents nor a HEAD, so nothing is filtered out and the displayed
  // count equals n.
  auto page = [](std::size_t n) {
    std::vector<GitGraphCommit> commits;
    for (std::size_t i = 0; i < n; ++i) commits.push_back(commit("c" + std::to_string(i), {}));
    return graphOf(std::move(commits));
  };
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(page(199));
  settle();
  EXPECT_FALSE(model->offersLoadMore());
  model->startLoad();
  settle();
  fake.graphs[1]->succeed(page(200));
  settle();
  EXPECT_TRUE(model->offersLoadMore());
  model->loadMore();
  settle();
  // The limit grows by 500, from 200 to 700, and the request asks for the whole larger page rather
  // than for the next part.
  EXPECT_EQ(fake.graphs[2]->args[1], "700");
  EXPECT_EQ(model->displayedCommits().size(), 200u);  // the list stays while the larger page loads
  EXPECT_TRUE(model->loading());
  fake.graphs[2]->succeed(page(699));
  settle();
  EXPECT_FALSE(model->offersLoadMore());
  // A plain reload keeps the raised limit; with 200 again this page of 700 would not be a page at
  // its exact limit.
  model->startLoad();
  settle();
  fake.graphs[3]->succeed(page(700));
  settle();
  EXPECT_TRUE(model->offersLoadMore());
}

// The title follows the loaded branch name, and coming to the foreground reloads only once there
// is a graph.
TEST_F(GitGraphModelTest, NavigationTitleAndForegroundReload) {
  auto model = make();
  EXPECT_EQ(model->navigationTitle(), "Git Graph");
  model->appBecameActive();
  settle();
  EXPECT_TRUE(fake.graphs.empty());
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(graphOf({commit("a", {})}, std::string("main")));
  settle();
  EXPECT_EQ(model->navigationTitle(), "git: main");
  model->appBecameActive();
  settle();
  EXPECT_EQ(fake.graphs.size(), 2u);
  // An empty branch name falls back to the general title, just as having no graph does.
  fake.graphs[1]->succeed(graphOf({commit("a", {})}, std::string("")));
  settle();
  EXPECT_EQ(model->navigationTitle(), "Git Graph");
  // Pick mode sets its own title, even before a load.
  EXPECT_EQ(make(std::string("/w"), true)->navigationTitle(), "Pick a commit");
}

// The model's directory ends in a slash and the chosen one does not, yet they count as the same:
// nothing is saved and no load starts. Another directory is saved, becomes current and is loaded
// at once.
TEST_F(GitGraphModelTest, RecentDirectoryChoice) {
  std::vector<std::string> saved;
  GitGraphModel::Inputs in;
  in.source = fake.source();
  in.cwd = "/home/u/app/";
  in.saveRecent = [&](const std::string& p) { saved.push_back(p); };
  GitGraphModel model(std::move(in));
  model.selectRecentDirectory("/home/u/app", std::string("/home/u/app"));
  settle();
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(fake.graphs.empty());
  model.selectRecentDirectory("/srv/x", std::string("/home/u/app"));
  settle();
  EXPECT_EQ(saved, (std::vector<std::string>{"/srv/x"}));
  EXPECT_EQ(model.cwd(), "/srv/x");
  ASSERT_EQ(fake.graphs.size(), 1u);
}

// Each pair sits on both sides of a unit change, and the count is cut off rather than rounded:
// 3599 s is 59 minutes and 59 seconds and reads "59m ago". A time 500 s in the future reads "just
// now".
TEST(GitGraphAgeTest, RelativeAgeEdges) {
  const double now = 1'700'000'000;
  struct Case {
    double ago;
    std::string text;
  };
  const std::vector<Case> cases = {{-500, "just now"}, {59, "just now"},   {60, "1m ago"},   {3599, "59m ago"},
                                   {3600, "1h ago"},   {86399, "23h ago"}, {86400, "1d ago"}, {2591999, "29d ago"}};
  for (const auto& c : cases) {
    EXPECT_EQ(relativeCommitTime(static_cast<std::int64_t>(now - c.ago), now), c.text) << c.ago;
  }
  // 2592000 s is 30 days of 86400 s. One second less still reads "29d ago"; from here on a date is
  // shown.
  const auto ts = static_cast<std::int64_t>(now - 2592000);
  const std::string dated = relativeCommitTime(ts, now);
  // The expected text is built with the system locale and local time zone, so the test holds on
  // machines with other settings.
  EXPECT_EQ(dated, QLocale::system().toString(QDateTime::fromSecsSinceEpoch(ts).date(), QLocale::ShortFormat)
                       .toStdString());
}

// The menu, the clipboard, the long press and the diff cover, all on one loaded graph in which
// "side" is not an ancestor of HEAD.
TEST_F(GitGraphModelTest, PicksAndMenus) {
  auto model = make();
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(graphOf({commit("side", {"x"}), commit("h", {"b"}, true), commit("b", {})}));
  settle();
  const auto side = commit("side", {"x"});
  auto labels = [&](const GitGraphCommit& c) {
    std::vector<std::string> out;
    for (const auto& item : model->contextMenu(c)) out.push_back(item.label + "|" + item.identifier);
    return out;
  };
  // Only two entries, because a diff through to the working state needs a commit reachable from
  // HEAD. "b" is reachable and gets the third.
  EXPECT_EQ(labels(side), (std::vector<std::string>{"View single commit diff|git-graph-ctx-single-side",
                                                    "Copy SHA|git-graph-ctx-copy-sha-side"}));
  EXPECT_EQ(labels(commit("b", {})).size(), 3u);
  // The whole hash goes to the clipboard, not a shortened form.
  model->runMenuItem(commit("0123456789abcdef", {}), CommitMenuItem::Action::copySHA);
  EXPECT_EQ(copied, (std::vector<std::string>{"0123456789abcdef"}));

  // A long press selects and waits; the through choice opens the cover "h..working".
  model->askDiffChoice(commit("h", {"b"}, true));
  EXPECT_EQ(model->selected(), "h");
  ASSERT_TRUE(model->pendingChoice());
  model->clearPendingChoice();
  // No end value means the diff runs up to the working state, "h..working"; the value "self" below
  // means the commit's own changes.
  model->pickDiff(commit("h", {"b"}, true), std::nullopt);
  ASSERT_TRUE(model->diffCover());
  EXPECT_EQ(model->diffCover()->id(), "h..working");
  model->closeDiffCover();

  // With the detail sheet up, the sheet closes first and the cover opens 0.35 s later.
  model->openDetailSheet(commit("b", {}));
  model->pickDiff(commit("b", {}), std::string("self"));
  // The sheet goes at once and the cover waits. The two clock steps lie around the delay: 0.3 s is
  // too early, 0.3 + 0.06 = 0.36 s is past 0.35 s.
  EXPECT_FALSE(model->detailSheet());
  EXPECT_FALSE(model->diffCover());
  vs.advance(0.3);
  settle();
  EXPECT_FALSE(model->diffCover());
  vs.advance(0.06);
  settle();
  ASSERT_TRUE(model->diffCover());
  EXPECT_EQ(model->diffCover()->id(), "b..self");
}

// Where a pick ends up depends on the callbacks given: a host's openDiff or a picker's onPick
// takes it, and without either the model opens its own cover.
TEST_F(GitGraphModelTest, HostOpenDiffAndPickMode) {
  auto host = make(std::string("/w"), false, true);
  host->openDetailSheet(commit("c", {}));
  host->pickDiff(commit("c", {}), std::string("self"));
  // No settle() and no clock step come before these checks: the host is called at once, even with
  // the detail sheet up.
  EXPECT_FALSE(host->detailSheet());
  EXPECT_FALSE(host->diffCover());
  EXPECT_EQ(opened, (std::vector<std::string>{"/w c self"}));

  auto picker = make(std::string("/w"), true, false, true);
  // In pick mode activating a row picks the commit's own diff instead of opening its files inline.
  picker->activateRow(commit("c", {}));
  EXPECT_EQ(picked, (std::vector<std::string>{"c self"}));
  EXPECT_FALSE(picker->diffCover());
  EXPECT_FALSE(picker->expandedHash());

  auto lonePicker = make(std::string("/w"), true);
  lonePicker->activateRow(commit("c", {}));
  ASSERT_TRUE(lonePicker->diffCover());
  EXPECT_EQ(lonePicker->diffCover()->id(), "c..self");
}

// The detail is cached by the model, so the request count must stay at one through closing,
// reopening and the inline section.
TEST_F(GitGraphModelTest, DetailSheetFetchesOnceAndShowsLoading) {
  auto model = make();
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(graphOf({commit("a", {})}));
  settle();
  model->openDetailSheet(commit("a", {}));
  settle();
  EXPECT_TRUE(model->detailLoading());
  ASSERT_EQ(fake.details.size(), 1u);
  // The numbers are files, insertions and deletions; the two files are what the inline section
  // counts at the end.
  fake.details[0]->succeed(detailOf("a", 2, 3, 4));
  settle();
  EXPECT_FALSE(model->detailLoading());
  ASSERT_TRUE(model->detail());
  EXPECT_EQ(model->detailSheetCommit()->hash, "a");
  model->closeDetailSheet();
  model->openDetailSheet(commit("a", {}));
  settle();
  EXPECT_EQ(fake.details.size(), 1u);
  EXPECT_TRUE(model->detail());
  // The inline section of the same commit reads the cache too.
  model->activateRow(commit("a", {}));
  settle();
  EXPECT_EQ(fake.details.size(), 1u);
  EXPECT_EQ(model->expandedFiles()->size(), 2u);
}

// Both limits are inclusive: 25 files and 4000 changed lines are still shown. Insertions and
// deletions count together, so 2000 + 2001 = 4001 is too big while 3999 + 1 = 4000 is not, and 26
// files are too many even with 10 lines.
TEST_F(GitGraphModelTest, InlineLimitsTable) {
  struct Case {
    std::size_t files;
    std::int64_t ins, del;
    bool tooBig;
  };
  const std::vector<Case> cases = {{25, 4000, 0, false}, {26, 10, 0, true}, {3, 2000, 2001, true}, {25, 3999, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files " + std::to_string(c.ins + c.del) + " lines");
    fake.details.clear();
    fake.fileDiffs.clear();
    // A new model per case, since a kept one would answer "k" from its cached detail and send no
    // request.
    auto model = make();
    model->activateRow(commit("k", {}));
    settle();
    EXPECT_FALSE(model->expandedFiles());  // the loading row
    fake.details[0]->succeed(detailOf("k", c.files, c.ins, c.del));
    settle();
    EXPECT_EQ(model->expandedTooBig(), c.tooBig);
    // The file list is known even when the commit is too big; what the limit saves is the request
    // for each file's diff.
    EXPECT_EQ(model->expandedFiles()->size(), c.files);
    EXPECT_EQ(fake.fileDiffs.size(), c.tooBig ? 0u : c.files);
  }
}

// One commit holds a file for each outcome: binary, loaded, too large, failed request and
// unreadable reply.
TEST_F(GitGraphModelTest, InlineFileStates) {
  auto model = make();
  model->activateRow(commit("k", {}));
  settle();
  GitCommitDetail detail = detailOf("k", 0, 5, 1);
  // Each entry gives path, insertions, deletions and whether the file is binary.
  detail.files = {{"bin.png", 0, 0, true}, {"a.txt", 1, 1, false}, {"big.txt", 1, 0, false},
                  {"gone.txt", 0, 1, false}, {"odd.txt", 1, 0, false}};
  fake.details[0]->succeed(detail);
  settle();
  ASSERT_EQ(fake.fileDiffs.size(), 4u);  // the binary file is never fetched
  for (const auto& call : fake.fileDiffs) EXPECT_NE(call->args[2], "bin.png");
  GitFileDiffContent text;
  text.path = "a.txt";
  text.oldContent = "one\ntwo\n";
  text.newContent = "one\nthree\n";
  // Requests follow the order of the file list without the binary one, so 0 to 3 are a.txt,
  // big.txt, gone.txt and odd.txt.
  fake.fileDiffs[0]->succeed(text);
  GitFileDiffContent big;
  big.path = "big.txt";
  big.tooLarge = true;
  big.limitReason = "too big";
  fake.fileDiffs[1]->succeed(big);
  fake.fileDiffs[2]->fail(failure(500));
  // A reply that is not a file diff: said in words, the decoder's text left to the log.
  fake.fileDiffs[3]->fail(std::make_exception_ptr(
      platform::JsonError(platform::JsonError::Kind::keyNotFound, "path", "No value associated with key \"path\".")));
  settle();
  const auto& contents = model->expandedFileContents();
  // A binary file has no entry at all, so code that reads this map must not expect one for each
  // listed file.
  EXPECT_FALSE(contents.count("bin.png"));
  ASSERT_EQ(contents.at("a.txt").kind, GraphInlineFileState::Kind::loaded);
  EXPECT_TRUE(contents.at("a.txt").meta);
  // A file over the size limit is a state of its own, kept apart from an error.
  EXPECT_EQ(contents.at("big.txt").kind, GraphInlineFileState::Kind::skipped);
  EXPECT_EQ(contents.at("gone.txt").kind, GraphInlineFileState::Kind::error);
  EXPECT_EQ(contents.at("gone.txt").message,
            std::string("Couldn't load the changes of this file: ") + DrevanKit::APIError::badStatus(500).what());
  EXPECT_EQ(contents.at("odd.txt").kind, GraphInlineFileState::Kind::error);
  EXPECT_EQ(contents.at("odd.txt").message, "Couldn't load the changes of this file: The agent's reply could not be read.");

  // A failed detail request reads as no file changes; results for a closed commit are dropped.
  model->activateRow(commit("k", {}));
  model->activateRow(commit("other", {}));
  settle();
  fake.details[1]->fail(failure(500));
  settle();
  // An empty list means the answer came without files, while an absent list means it is still
  // awaited. The failure has to give the former, or the loading row would stay.
  ASSERT_TRUE(model->expandedFiles());
  EXPECT_TRUE(model->expandedFiles()->empty());
  // A late detail of a commit that was left meanwhile changes nothing.
  model->activateRow(commit("late", {}));
  settle();
  model->activateRow(commit("now", {}));
  settle();
  // Request 2 belongs to "late"; the one for "now" is still open, so no files may appear yet.
  fake.details[2]->succeed(detailOf("late", 2, 1, 0));
  settle();
  EXPECT_EQ(model->expandedHash(), "now");
  EXPECT_FALSE(model->expandedFiles());
}

// The detail comes from the cache but the file diffs do not: two files opened twice make four
// requests.
TEST_F(GitGraphModelTest, ReopeningRefetchesFilesButNotTheDetail) {
  auto model = make();
  model->activateRow(commit("k", {}));
  settle();
  fake.details[0]->succeed(detailOf("k", 2, 2, 0));
  settle();
  EXPECT_EQ(fake.fileDiffs.size(), 2u);
  model->activateRow(commit("k", {}));  // closes
  EXPECT_FALSE(model->expandedHash());
  model->activateRow(commit("k", {}));
  settle();
  EXPECT_EQ(fake.details.size(), 1u);
  EXPECT_EQ(fake.fileDiffs.size(), 4u);
}

// handleKey returns whether the key did something, so that an unused key can go elsewhere. The
// steps build on each other: each one starts from the selection and open commit left by the one
// before.
TEST_F(GitGraphModelTest, KeyTable) {
  auto model = make();
  model->startLoad();
  settle();
  fake.graphs[0]->succeed(graphOf({commit("a", {"b"}, true), commit("b", {})}));
  settle();
  // File rows share the one selection value with commits, told apart by this key made from hash
  // and path.
  const std::string fileKey = inlineFileKey("a", "f0.txt");

  model->select(std::nullopt);
  for (auto key : {GraphKey::returnKey, GraphKey::right, GraphKey::left, GraphKey::escape}) {
    EXPECT_FALSE(model->handleKey(key));
  }
  // A selection need not be in the list, as after a reload that dropped it; such a selection
  // leaves the keys unused.
  model->select(std::string("nope"));
  EXPECT_FALSE(model->handleKey(GraphKey::returnKey));
  EXPECT_FALSE(model->handleKey(GraphKey::right));

  // Right on a closed commit opens it; Right on the open one moves to its first file.
  model->select(std::string("a"));
  EXPECT_TRUE(model->handleKey(GraphKey::right));
  // The commit is open before its detail arrives. The files have to be there before the next Right
  // can move to one, hence the answer in between.
  EXPECT_EQ(model->expandedHash(), "a");
  settle();
  fake.details[0]->succeed(detailOf("a", 2, 2, 0));
  settle();
  EXPECT_TRUE(model->handleKey(GraphKey::right));
  EXPECT_EQ(model->selected(), fileKey);
  // Return folds the file, Return unfolds it, Right unfolds a folded one.
  EXPECT_TRUE(model->handleKey(GraphKey::returnKey));
  EXPECT_TRUE(model->isFileCollapsed(fileKey));
  EXPECT_TRUE(model->handleKey(GraphKey::returnKey));
  EXPECT_FALSE(model->isFileCollapsed(fileKey));
  model->toggleInlineFile("a", "f0.txt");
  EXPECT_TRUE(model->handleKey(GraphKey::right));
  EXPECT_FALSE(model->isFileCollapsed(fileKey));
  // Left on a file row of the open commit closes it and selects the commit.
  EXPECT_TRUE(model->handleKey(GraphKey::left));
  EXPECT_FALSE(model->expandedHash());
  EXPECT_EQ(model->selected(), "a");
  // With nothing open there is nothing to close, so Left is not taken.
  EXPECT_FALSE(model->handleKey(GraphKey::left));
  // Return on a commit opens it; Escape closes it even with the selection on another commit.
  EXPECT_TRUE(model->handleKey(GraphKey::returnKey));
  EXPECT_EQ(model->expandedHash(), "a");
  model->select(std::string("b"));
  // Left acts on the selected row, and "b" is not open; Escape below goes by the open commit and
  // leaves the selection alone.
  EXPECT_FALSE(model->handleKey(GraphKey::left));
  EXPECT_TRUE(model->handleKey(GraphKey::escape));
  EXPECT_FALSE(model->expandedHash());
  EXPECT_EQ(model->selected(), "b");
  EXPECT_FALSE(model->handleKey(GraphKey::escape));
}

// The file path is encoded segment by segment: its slashes stay separators, while a space becomes
// %20 and a percent sign %25.
TEST(GitGraphFileDiffURLTest, PathComponentsAreSegments) {
  const QUrl url = gitFileDiffURL("http://127.0.0.1:9/drevan", "abc", "src/a b/%x.c", "/w", std::string("c1"));
  EXPECT_EQ(url.path(QUrl::FullyEncoded).toStdString(), "/drevan/api/git/file-diff/abc/src/a%20b/%25x.c");
  EXPECT_EQ(url.query(QUrl::FullyDecoded).toStdString(), "cwd=/w&to=self&conversation_id=c1");
  // Dot segments and empty ones change meaning when a URL is resolved, so such a path is refused
  // with an error instead of being sent.
  for (const char* bad : {"../etc/passwd", "a/./b", "a/..", "a//b", ""}) {
    EXPECT_THROW(gitFileDiffURL("http://127.0.0.1:9", "abc", bad, "/w", std::nullopt), DrevanKit::APIError) << bad;
  }
}

}  // namespace
