// The folder browser and the working-directory picker's model: a loopback agent lists a small tree of folders;
// typed paths, navigation, fallback and the history stacks run against it end to end, and scripted replies answer
// out of order to show that only the newest listing counts.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "App/Composer/DirectoryPicker.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

// Gives the API client fixed answers: one account, "acct", and the same token whichever account ID
// is asked about, so no listing in these tests depends on sign-in state.
class PickerAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// A VM's folders: /, /home, /home/u (the default folder, a repository), /home/u/src and two hidden ones.
const std::map<std::string, std::string>& agentTree() {
  // Built on the first call and shared by every fixture afterwards, so the route handler can look
  // replies up by path without rebuilding them. /srv and /home/u/src have empty entries, and only
  // /home/u carries a worktree root as well as a repository root; several tests lean on those
  // differences.
  static const std::map<std::string, std::string> tree = {
      {"/", R"({"path":"/","entries":[{"name":"home","is_dir":true},{"name":"srv","is_dir":true}]})"},
      {"/home", R"({"path":"/home","parent":"/","entries":[{"name":"u","is_dir":true}]})"},
      {"/home/u", R"({"path":"/home/u","parent":"/home","git_repo_root":"/home/u","git_worktree_root":"/home/u",)"
                  R"("entries":[{"name":".git","is_dir":true},{"name":"src","is_dir":true,)"
                  R"("git_head_subject":"Add src"},{"name":"docs","is_dir":true}]})"},
      {"/home/u/src", R"({"path":"/home/u/src","parent":"/home/u","git_repo_root":"/home/u","entries":[]})"},
      {"/srv", R"({"path":"/srv","parent":"/","entries":[]})"},
  };
  return tree;
}

class PickerFixture : public ::testing::Test {
 protected:
  PickerFixture() {
    // The handler reads `vanished` at each request, so a test can make folders disappear between
    // two loads without setting up the route again.
    agent.route("GET", "/api/list-directory", [this](const testsupport::RecordedRequest& r) {
      std::string path = "/home/u";
      // Separates a request without a path from one that names /home/u. Both would list the same
      // folder, but `vanished` can refuse either one alone: "(default)" for the first, "/home/u"
      // for the second.
      bool named = false;
      for (const auto& [name, value] : r.queryItems()) {
        if (name == "path") path = value, named = true;
      }
      // This is the one failure sent as an HTTP error. The refusals below arrive as status 200
      // with an "error" field, and the browser treats the two differently: only the second kind
      // sends it looking for another folder.
      if (path == "/boom") return testsupport::HttpReply::text(500, "agent broke");
      if (vanished.count(named ? path : "(default)")) {
        return testsupport::HttpReply::json(200, R"({"error":"gone: )" + (named ? path : "(default)") + R"("})");
      }
      const auto found = agentTree().find(path);
      if (found == agentTree().end()) return testsupport::HttpReply::json(200, R"({"error":"no such folder"})");
      return testsupport::HttpReply::json(200, found->second);
    });
    api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<PickerAuth>());
    browser = DirectoryBrowser::onAgent(api, agent.baseUrl(), std::string("conv-1"));
  }

  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }

  // Lists what was asked of the agent in request order, with "(default)" where no path parameter
  // was sent. It covers every request since the fixture was built, so a test interested in one
  // load must cut off the earlier ones.
  std::vector<std::string> listedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : agent.requests()) {
      std::string path = "(default)";
      for (const auto& [name, value] : request.queryItems()) {
        if (name == "path") path = value;
      }
      paths.push_back(path);
    }
    return paths;
  }

  // Declaration order matters here: `installed` refers to `vs`, and members are destroyed in
  // reverse, so the browser and the client are released before the agent and the scheduler they
  // work with.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer agent;
  std::shared_ptr<APIClient> api;
  std::shared_ptr<DirectoryBrowser> browser;
  std::set<std::string> vanished;  // folders (or "(default)") the agent answers with an error
};

TEST_F(PickerFixture, BrowserFallsBackListsAndReportsFailures) {
  // One load and the browser state it must leave behind. `message` belongs to the returned
  // outcome, while `error` is the browser's own field; the two can differ.
  struct Case {
    std::optional<std::string> path;
    bool fallback;
    DirectoryBrowser::Outcome::Kind kind;
    std::string current;  // after the call (starting from /srv)
    std::optional<std::string> notice;
    std::optional<std::string> error;
    std::string message;
  };
  // The second case asks for /home/u/gone/deeper/, then /home/u/gone, then /home/u, which lists;
  // the notice quotes the path as it was given, trailing slash included. The last case has no
  // fallback, so the refusal's text is only in the outcome and `error` stays empty.
  const Case cases[] = {
      {"/home/u/src", true, DirectoryBrowser::Outcome::loaded, "/home/u/src", std::nullopt, std::nullopt, ""},
      {"/home/u/gone/deeper/", true, DirectoryBrowser::Outcome::loaded, "/home/u",
       "/home/u/gone/deeper/ is no longer available — showing /home/u instead.", std::nullopt, ""},
      {"nowhere", true, DirectoryBrowser::Outcome::loaded, "/home/u",
       "nowhere is no longer available — showing /home/u instead.", std::nullopt, ""},
      {"/nope", false, DirectoryBrowser::Outcome::failed, "/srv", std::nullopt, std::nullopt, "no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(default)"));
    // Every case starts from /srv, so a current folder of /srv afterwards shows that a failed load
    // left the old listing in place.
    ASSERT_EQ(run(browser->load("/srv", true)).kind, DirectoryBrowser::Outcome::loaded);
    const auto outcome = run(browser->load(c.path, c.fallback));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(browser->currentPath.peek(), c.current);
    EXPECT_EQ(browser->fallbackNotice.peek(), c.notice);
    EXPECT_EQ(browser->error.peek(), c.error);
    EXPECT_FALSE(browser->isLoading.peek());
  }
  // /home/u/gone/deeper/ walks up one folder at a time; "nowhere" goes straight to the default folder.
  const auto paths = listedPaths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/home/u/gone"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "(default)"), paths.end());
  // A path-less listing names the home folder; others never do.
  EXPECT_EQ(browser->homeDir.peek(), std::optional<std::string>("/home/u"));
  EXPECT_EQ(browser->entries.peek().size(), 0u);  // still /srv's listing after the refused /nope

  // A failed request: with fallback the error shows; 500 is not retried up the tree.
  const auto before = agent.requests().size();
  const auto broken = run(browser->load("/boom", true));
  EXPECT_EQ(broken.kind, DirectoryBrowser::Outcome::failed);
  // With fallback on, a failure is also kept in `error`, unlike the refused /nope above, which was
  // loaded without fallback.
  EXPECT_TRUE(browser->error.peek().has_value());
  EXPECT_EQ(agent.requests().size(), before + 1);
  // A later listing that succeeds clears the error. It also leaves the browser at "/", where
  // joining a child name must not give a double slash.
  ASSERT_EQ(run(browser->load("/", true)).kind, DirectoryBrowser::Outcome::loaded);
  EXPECT_EQ(browser->error.peek(), std::nullopt);
  EXPECT_EQ(browser->childPath("home"), "/home");
}

TEST_F(PickerFixture, FallbackWalksToTheRootThenTheDefaultFolder) {
  using Kind = DirectoryBrowser::Outcome::Kind;
  // Adds to the outcome the exact sequence of folders asked for, so a skipped or repeated step on
  // the way up fails the test even when the final folder is right.
  struct Case {
    const char* name;
    std::set<std::string> vanished;
    std::optional<std::string> path;
    bool fallback;
    Kind kind;
    std::string message;
    std::vector<std::string> asked;  // listings after the first /srv one
    std::string current;
    std::optional<std::string> notice, error, home;
  };
  // In the first case /home/u/x is unknown and /home/u and /home are refused, so "/" is the fourth
  // request; no path-less listing was made, so the home folder stays unknown. When the default
  // folder fails too, its own text, "gone: (default)", is reported rather than the one for /x, and
  // no notice appears. An empty path goes out without a path parameter, as a missing one does, but
  // only the missing one teaches the browser its home folder.
  const Case cases[] = {
      {"up to the root", {"/home", "/home/u"}, "/home/u/x", true, Kind::loaded, "",
       {"/home/u/x", "/home/u", "/home", "/"}, "/",
       "/home/u/x is no longer available — showing / instead.", std::nullopt, std::nullopt},
      {"root falls to the default folder", {"/"}, "/", true, Kind::loaded, "", {"/", "(default)"}, "/home/u",
       "/ is no longer available — showing /home/u instead.", std::nullopt, "/home/u"},
      {"the default folder fails too", {"/", "(default)"}, "/x", true, Kind::failed, "gone: (default)",
       {"/x", "/", "(default)"}, "/srv", std::nullopt, "gone: (default)", std::nullopt},
      {"without fallback the reply's text", {"/gone"}, "/gone", false, Kind::failed, "gone: /gone", {"/gone"}, "/srv",
       std::nullopt, std::nullopt, std::nullopt},
      {"an empty path is not the home folder", {}, "", true, Kind::loaded, "", {"(default)"}, "/home/u", std::nullopt,
       std::nullopt, std::nullopt},
      {"no path learns the home folder", {}, std::nullopt, false, Kind::loaded, "", {"(default)"}, "/home/u",
       std::nullopt, std::nullopt, "/home/u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's missing folders must be cleared first, or the opening /srv load could be
    // answered under the wrong conditions. The new browser keeps the home folder, notice and
    // stacks of one case out of the next.
    vanished.clear();
    browser = DirectoryBrowser::onAgent(api, agent.baseUrl(), std::string("conv-1"));
    ASSERT_EQ(run(browser->load("/srv", true)).kind, Kind::loaded);
    // Puts a known entry on the Back stack so that the check after the load can tell whether
    // loading changed it.
    browser->recordBack("/home");
    const auto before = agent.requests().size();
    // Set only after the opening listing, so the refusals apply to the load under test alone.
    vanished = c.vanished;
    const auto outcome = run(browser->load(c.path, c.fallback));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
    auto asked = listedPaths();
    // The agent keeps its requests across cases, so the first `before` entries, including this
    // case's own /srv listing, are dropped before comparing.
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(browser->currentPath.peek(), c.current);
    EXPECT_EQ(browser->fallbackNotice.peek(), c.notice);
    EXPECT_EQ(browser->error.peek(), c.error);
    EXPECT_EQ(browser->homeDir.peek(), c.home);
    EXPECT_EQ(browser->backStack.peek(), std::vector<std::string>{"/home"});  // loads never touch the stacks
    EXPECT_FALSE(browser->isLoading.peek());
  }

  // The next listing that succeeds on its first try clears the notice.
  vanished = {"/home/u/src"};
  // /home/u/src is refused and its parent /home/u lists instead, which leaves a notice for the
  // next load to clear.
  run(browser->load("/home/u/src", true));
  ASSERT_TRUE(browser->fallbackNotice.peek().has_value());
  vanished.clear();
  run(browser->load("/srv", true));
  EXPECT_EQ(browser->fallbackNotice.peek(), std::nullopt);
}

TEST_F(PickerFixture, HistoryAndChildPathRules) {
  // Back with nothing to go back to does nothing.
  run(browser->goBack());
  EXPECT_TRUE(agent.requests().empty());
  run(browser->load("/srv", true));
  struct Record {
    std::string previous;
    std::vector<std::string> back;
  };
  // Seeds Forward by hand so that the check after the loop shows that recording a folder empties
  // it.
  browser->forwardStack.set({"/x"});
  // The browser is at /srv throughout and the stack carries over between the three steps. An empty
  // path and the folder already shown are not recorded; /home is, and becomes the only entry.
  for (const auto& r : {Record{"", {}}, Record{"/srv", {}}, Record{"/home", {"/home"}}}) {
    SCOPED_TRACE(r.previous);
    browser->recordBack(r.previous);
    EXPECT_EQ(browser->backStack.peek(), r.back);
  }
  EXPECT_TRUE(browser->forwardStack.peek().empty());
  // Back then Forward, both listed, restore both stacks.
  run(browser->goBack());
  // Going back moved /home from the Back stack to the current folder and put /srv on Forward;
  // going forward reverses both moves, so the stacks end as they began.
  EXPECT_EQ(browser->currentPath.peek(), "/home");
  EXPECT_EQ(browser->forwardStack.peek(), std::vector<std::string>{"/srv"});
  run(browser->goForward());
  EXPECT_EQ(browser->currentPath.peek(), "/srv");
  EXPECT_EQ(browser->backStack.peek(), std::vector<std::string>{"/home"});
  EXPECT_TRUE(browser->forwardStack.peek().empty());
  // An entry whose listing fails is gone from its stack.
  browser->recordBack("/boom");
  // /boom is taken off the Back stack although it can't be listed, and because the folder didn't
  // change, /srv is not put on Forward.
  run(browser->goBack());
  EXPECT_EQ(browser->backStack.peek(), std::vector<std::string>{"/home"});
  EXPECT_EQ(browser->currentPath.peek(), "/srv");
  EXPECT_TRUE(browser->forwardStack.peek().empty());

  struct Child {
    std::string current, name, joined;
  };
  // The name is joined with exactly one slash, whether or not the folder already ends in one, and
  // an empty current folder counts as the root.
  for (const auto& c : {Child{"/", "etc", "/etc"}, Child{"", "etc", "/etc"}, Child{"/srv", "a", "/srv/a"},
                        Child{"/srv/", "a", "/srv/a"}}) {
    // Set directly, without a listing, because childPath depends on the current path alone and the
    // agent has no folder named "/srv/".
    browser->currentPath.set(c.current);
    EXPECT_EQ(browser->childPath(c.name), c.joined);
  }
}

TEST_F(PickerFixture, BackAndForwardKeepTheirStacks) {
  run(browser->load(std::nullopt, true));
  DirectoryPickerModel picker(browser, {}, {}, {});
  // Starting at /home/u, each move pushes the folder being left: /home/u on opening src,
  // /home/u/src on going up, then /home/u again on going up to /home. Repeated folders are kept,
  // since the stack is a trail of visits and not a set.
  run(picker.openChild("src"));
  EXPECT_EQ(browser->currentPath.peek(), "/home/u/src");
  run(picker.goToEnclosingFolder());
  run(picker.goToEnclosingFolder());
  EXPECT_EQ(browser->currentPath.peek(), "/home");
  EXPECT_EQ(browser->backStack.peek(), (std::vector<std::string>{"/home/u", "/home/u/src", "/home/u"}));
  run(browser->goBack());
  run(browser->goBack());
  EXPECT_EQ(browser->currentPath.peek(), "/home/u/src");
  // The last element is the next one Forward returns to: /home was left first, then /home/u, so a
  // single step forward lands on /home/u and leaves /home waiting.
  EXPECT_EQ(browser->forwardStack.peek(), (std::vector<std::string>{"/home", "/home/u"}));
  run(browser->goForward());
  EXPECT_EQ(browser->currentPath.peek(), "/home/u");
  EXPECT_EQ(browser->backStack.peek(), (std::vector<std::string>{"/home/u", "/home/u/src"}));
  // A new navigation empties Forward.
  run(picker.openChild("src"));
  EXPECT_TRUE(browser->forwardStack.peek().empty());
}

TEST_F(PickerFixture, TypedPathsResolveAndFailuresKeepTheFolder) {
  // Loading without a path teaches the browser that home is /home/u, which the "~" forms below
  // need.
  run(browser->load(std::nullopt, true));
  std::vector<std::string> chosen;
  DirectoryPickerModel picker(browser, {}, {}, [&](const std::string& p) { chosen.push_back(p); });
  picker.syncToCurrentFolder();
  // `from` is the folder shown before typing, `listed` is what submitPath returns, and `field` is
  // the text left in the path field afterwards.
  struct Case {
    const char* typed;
    std::string from;
    bool listed;
    std::string current;
    std::string field;
    std::optional<std::string> error;
  };
  // "src" is taken relative to the folder shown, so from /home/u it lists /home/u/src and the
  // field shows "~/src". Trailing slashes are dropped. Blank text lists nothing and the field
  // returns to the current folder. The failing path keeps its spaces in the field so the typing
  // isn't lost, while the message shows it trimmed; the browser stays in /home/u instead of
  // falling back to a parent.
  const Case cases[] = {
      {"~/src", "/home/u", true, "/home/u/src", "~/src", std::nullopt},
      {"src", "/home/u", true, "/home/u/src", "~/src", std::nullopt},
      {"srv", "/", true, "/srv", "/srv", std::nullopt},
      {"/home///", "/srv", true, "/home", "/home", std::nullopt},
      {"   ", "/home", false, "/home", "/home", std::nullopt},
      {" /nope ", "/home/u", false, "/home/u", " /nope ", "Can't open /nope: no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    run(browser->load(c.from, true));
    picker.syncToCurrentFolder();
    picker.pathError.set(std::nullopt);
    picker.pathText.set(c.typed);
    EXPECT_EQ(run(picker.submitPath()), c.listed);
    EXPECT_EQ(browser->currentPath.peek(), c.current);
    EXPECT_EQ(picker.pathText.peek(), c.field);
    EXPECT_EQ(picker.pathError.peek(), c.error);
  }
  // Choose with a pending typed path lists it first and chooses it; a failing one chooses nothing.
  picker.pathFocused.set(true);
  picker.pathText.set("~/src");
  run(picker.choose());
  EXPECT_EQ(chosen, std::vector<std::string>{"/home/u/src"});
  picker.pathText.set("/nope");
  run(picker.choose());
  EXPECT_EQ(chosen.size(), 1u);
  // A selected child is the target; the context menu's Choose takes the child at once.
  picker.pathFocusChanged(false);
  EXPECT_EQ(picker.pathText.peek(), "~/src");
  run(browser->load("/home/u", true));
  picker.selection.set(std::string("docs"));
  EXPECT_EQ(picker.targetPath(), "/home/u/docs");
  run(picker.choose());
  // The child named here wins over the selection, which is why .git is handed over although "docs"
  // was selected.
  picker.chooseChild(".git");
  EXPECT_EQ(chosen, (std::vector<std::string>{"/home/u/src", "/home/u/docs", "/home/u/.git"}));
}

TEST_F(PickerFixture, SidebarPlacesAndSelectionFollowTheFolder) {
  run(browser->load(std::nullopt, true));
  // The trailing slash is deliberate: home must still match /home/u, as the "~" in the tooltip
  // below shows.
  browser->setHomeDir(std::string("/home/u/"));
  // Two of the recent folders end in "app", so each title gets its parent's name, "app — a" and
  // "app — b"; src and solo are already distinct and stay short. /home/u gets no Recent row and
  // appears only as the repository and as Home.
  DirectoryPickerModel picker(browser, {"/home/u", "/a/app", "/b/app", "/home/u/src", "/solo"}, {}, {});
  std::vector<std::string> titles;
  for (const auto& p : picker.places()) titles.push_back(p.section + ":" + p.title + ":" + p.symbol);
  EXPECT_EQ(titles, (std::vector<std::string>{"recent:app — a:folder", "recent:app — b:folder", "recent:src:folder",
                                              "recent:solo:folder", "repo:u:arrow.triangle.branch",
                                              "location:Home:house", "location:/:internaldrive"}));
  const auto repo = picker.repositoryPlaces().front();
  EXPECT_EQ(picker.placeToolTip(repo), "Repository root: ~");
  // The listing of /home/u carries a commit subject for src. The listing of /home/u/src has no
  // entries, so the same question is answered with false after moving there.
  EXPECT_TRUE(picker.showsLatestCommit());

  // Following a recent place lists it and highlights the Recent row over the Repository one.
  const auto src = picker.recentPlaces()[2];
  run(picker.followSidebarSelection(src.id()));
  EXPECT_EQ(browser->currentPath.peek(), "/home/u/src");
  EXPECT_EQ(picker.sidebarSelection.peek(), src.id());
  EXPECT_FALSE(picker.showsLatestCommit());
  EXPECT_EQ(picker.status().text, "~/src");
  // The root is the "/" location; a different worktree adds the merge place.
  run(picker.followSidebarSelection(picker.locationPlaces().back().id()));
  EXPECT_EQ(browser->currentPath.peek(), "/");
  EXPECT_EQ(picker.sidebarSelection.peek(), picker.locationPlaces().back().id());
  // No folder of the scripted agent has a worktree root that differs from its repository root, so
  // both are set by hand. Equal roots give a single repository row, as /home/u did above.
  browser->gitRepoRoot.set(std::string("/w/feature"));
  browser->gitWorktreeRoot.set(std::string("/w/main"));
  const auto repos = picker.repositoryPlaces();
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(picker.placeToolTip(repos[1]), "Main worktree: /w/main");
  // The name is the last path component with a trailing slash ignored; the root has no component
  // and is shown as "/".
  EXPECT_EQ(DirectoryPickerModel::displayName("/srv/a/app/"), "app");
  EXPECT_EQ(DirectoryPickerModel::displayName("/"), "/");
}

TEST(DirectoryBrowserOrder, OnlyTheNewestListingCounts) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Both reply orders must end the same way: /b was asked for last, so it wins whether its reply
  // comes first or second.
  for (const bool newestFirst : {true, false}) {
    SCOPED_TRACE(newestFirst ? "replies in reverse order" : "replies in order");
    // Each listing waits for its own release.
    std::map<std::string, std::shared_ptr<bool>> gates;
    DirectoryBrowser browser([&](std::optional<std::string> path) -> QCoro::Task<ListDirectoryResponse> {
      auto gate = std::make_shared<bool>(false);
      // Both loads name a path, so dereferencing it is valid, and the path serves as the key by
      // which the test releases that one listing.
      gates[*path] = gate;
      while (!*gate) co_await platform::sleep(platform::seconds(0.1));
      ListDirectoryResponse reply;
      reply.path = *path;
      co_return reply;
    });
    std::optional<DirectoryBrowser::Outcome> first;
    std::optional<DirectoryBrowser::Outcome> second;
    // The coroutine lambdas stay alive while their tasks run.
    auto loadA = [&]() -> QCoro::Task<void> { first = co_await browser.load("/a", true); };
    auto loadB = [&]() -> QCoro::Task<void> { second = co_await browser.load("/b", true); };
    // The order of these two calls decides which listing is newest: QCoro tasks start running when
    // called, so /a is requested before /b.
    auto a = loadA();
    auto b = loadB();
    // Lets both listers create their gates; releasing a path that has no gate yet would
    // dereference a null pointer.
    vs.advance(0.2);
    *gates[newestFirst ? "/b" : "/a"] = true;
    vs.advance(0.2);
    if (!newestFirst) {
      // The older reply is dropped without touching anything, isLoading included.
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(first->kind, DirectoryBrowser::Outcome::superseded);
      EXPECT_EQ(browser.currentPath.peek(), "");
      // The /b listing is still out, so the end of the older one must not switch the loading state
      // off.
      EXPECT_TRUE(browser.isLoading.peek());
    }
    *gates[newestFirst ? "/a" : "/b"] = true;
    vs.advance(0.2);
    // Stops here if either load hasn't finished, since the checks below read both optionals.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, DirectoryBrowser::Outcome::superseded);
    EXPECT_EQ(second->kind, DirectoryBrowser::Outcome::loaded);
    EXPECT_EQ(browser.currentPath.peek(), "/b");
    EXPECT_FALSE(browser.isLoading.peek());
  }
}

// A picker closed while its listing is out: the browser lives until the listing ends (its lister with it), and
// the listing's end reaches neither the gone model nor its view.
TEST(DirectoryPickerLifetime, AListingThatEndsAfterThePickerClosedTouchesNothingThatWent) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto gate = std::make_shared<bool>(false);
  // The coroutine reads `gate` through the lambda object, not through a copy in its own frame. The
  // lambda is owned by the browser, so the browser has to stay alive until the listing has
  // returned.
  auto browser =
      std::make_shared<DirectoryBrowser>([gate](std::optional<std::string> path) -> QCoro::Task<ListDirectoryResponse> {
        while (!*gate) co_await platform::sleep(platform::seconds(0.1));
        ListDirectoryResponse reply;
        reply.path = path.value_or("/");
        co_return reply;
      });
  // Taken before the browser is moved into the model. From then on the test holds no owning
  // reference, and this one only reports whether the browser still exists.
  const std::weak_ptr<DirectoryBrowser> watched = browser;
  int focused = 0;
  // Shaped like the picker's view: it holds the model and awaits the model's navigation through its own scope.
  struct Picker {
    // Members are destroyed in reverse order, so `tasks` ends before `model` is released.
    std::shared_ptr<DirectoryPickerModel> model;
    platform::TaskScope tasks;
  };
  auto picker = std::make_unique<Picker>();
  picker->model = std::make_shared<DirectoryPickerModel>(std::move(browser), std::vector<std::string>{}, nullptr,
                                                            nullptr);
  // Counts calls that reach the view. A navigation that carried on after the close would raise it
  // above zero.
  picker->model->focusTable = [&focused] { ++focused; };
  // The task captures a plain pointer, so it doesn't keep the Picker alive and the reset below
  // really does destroy it.
  picker->tasks.start([p = picker.get()]() -> QCoro::Task<void> { co_await p->tasks.guard(p->model->navigate("/a")); });
  // Gets the listing under way; with the gate shut it is still waiting when the picker is closed.
  vs.advance(0.2);
  picker.reset();
  EXPECT_FALSE(watched.expired()) << "the browser went while its listing was out";
  *gate = true;
  // Long enough for the 0.1-second wait to see the open gate and for the listing to finish, which
  // releases the last hold on the browser.
  vs.advance(0.5);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(focused, 0);
}

}  // namespace
