// Tool and overlay tabs of the home feed: what a diff or git-graph pane shows by the state of its VM, the panes of
// viewer tabs and the access their downloads get, the draft target of a diff tab's review comments, the choice of
// its comment chat from the account's real cache, and the pane widget rendered offscreen.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include <filesystem>

#include "App/Conversation/LocalDraftStore.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/DiffViewer/Tab/DiffTab.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/GitGraph/Tab/GitGraphTab.h"
#include "App/Workspace/ToolTabPane.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "HomeFeedServerSupport.h"
#include "Platform/NotificationCenter.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

using namespace orvek;

namespace {

// An absent agent URL and an empty one reach the VM record unchanged. The state table relies on
// that, since both must lead to the unavailable pane.
VMListItem toolTabsVM(const std::string& name, std::optional<std::string> agent) {
  auto vm = feedtest::listedVM(name);
  vm.drevanURL = std::move(agent);
  return vm;
}

// Each call makes a tab with its own id, so two tabs built from the same arguments still differ in
// their keys. A test that needs the same tab twice copies it instead of calling this again.
Tab toolTabsDiff(const std::string& vm, std::optional<std::string> cwd = std::nullopt) {
  auto tab = feedtest::tabOf(TabKind::diff, vm);
  tab.repoCwd = std::move(cwd);
  return tab;
}

// Writes a conversation into an account's cache, as a sync would.
QCoro::Task<void> toolTabsCacheConversation(std::shared_ptr<DrevanKitEngine> engine, std::string vm,
                                            DrevanWire::Conversation conversation) {
  // The coroutine takes its arguments by value and the closure copies them again, so neither
  // depends on the caller's temporaries while the write waits for the store's executor. Awaiting
  // the executor means the row is written before the task ends.
  auto store = engine->client()->store();
  auto write = [store, vm, conversation] { store->upsertConversation(vm, conversation, std::nullopt); };
  co_await store->executor().run(write);
}

// Ages are relative: `updatedSeconds` is added to a base of 1000, so 20 gives 1020 and counts as
// newer than 10, which gives 1010. The slug is "slug-" plus the id, and the binding test expects
// exactly that text as the recorded chat title.
DrevanWire::Conversation toolTabsConversation(const std::string& id, double updatedSeconds,
                                              std::optional<std::string> cwd, bool archived = false,
                                              std::optional<std::string> parent = std::nullopt) {
  DrevanWire::Conversation c;
  c.conversationID = id;
  c.slug = "slug-" + id;
  c.createdAt = platform::Instant::fromReference(1000);
  c.updatedAt = platform::Instant::fromReference(1000 + updatedSeconds);
  c.cwd = std::move(cwd);
  c.archived = archived;
  c.parentConversationID = std::move(parent);
  return c;
}

// An unset and an empty ORVEK_BINARY_DIR both fall back to "./screens" under the working
// directory. The path is only composed here; the caller has to create the directory before saving
// into it.
std::filesystem::path toolTabsScreens() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary && *binary ? binary : ".") / "screens";
}

class HomeFeedToolTabsTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> signedInModel() { return signedInQuietModel(); }
  // Writes through the model's own sync engine, so the row lands in the cache that model reads. It
  // runs the write to its end, so a later lookup in the test can count on it.
  void cache(HomeFeedModel& model, const std::string& vm, DrevanWire::Conversation c) {
    run(toolTabsCacheConversation(model.syncEngine(), vm, std::move(c)));
  }
  // Looks a tab up by id, not by title, and returns a copy. The copy is a snapshot: after a
  // binding or a replacement the test has to call this again. An empty result means the workspace
  // no longer holds the tab.
  static std::optional<Tab> tabNamed(const HomeFeedModel& model, const QUuid& id) {
    for (const auto& tab : model.workspace().tabs().tabs()) {
      if (tab.id == id) return tab;
    }
    return std::nullopt;
  }
};

}  // namespace

// Walks the three outcomes in order: an empty VM list means loading, a list without a usable agent
// for the tab's VM means unavailable, and a usable agent leads to the page for the tab's kind.
TEST_F(HomeFeedToolTabsTest, ToolTabDetailByTheStateOfTheVM) {
  auto model = signedInModel();
  auto diff = toolTabsDiff("dev", std::string("/repo"));
  diff.diffTo = std::string("HEAD");
  const std::string id = tabIDString(diff.id);
  // Without a commit the key has two bars in a row before the range end.
  EXPECT_EQ(toolTabKey(diff), id + "|/repo||HEAD");
  // The copy keeps the id, directory and range, so the two tabs share one key. Only the "graph|"
  // prefix then keeps their pane identities apart.
  auto graph = diff;
  graph.kind = TabKind::gitGraph;

  struct Case {
    const char* name;
    std::vector<VMListItem> vms;
    // Points at the local `diff` or `graph`, so both must stay in place, unchanged, until the loop
    // is done.
    const Tab* tab;
    ToolTabDetail::Kind kind;
    std::string identity;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"no VM listed yet: progress, even for a VM that will never come", {}, &diff, ToolTabDetail::Kind::loading, "",
       ""},
      {"VM with an empty agent URL", {toolTabsVM("dev", "")}, &diff, ToolTabDetail::Kind::unavailable, "",
       "dev isn't running Drevan."},
      {"VM without an agent URL", {toolTabsVM("dev", std::nullopt)}, &diff, ToolTabDetail::Kind::unavailable, "",
       "dev isn't running Drevan."},
      {"VM not listed", {toolTabsVM("web", "http://w")}, &diff, ToolTabDetail::Kind::unavailable, "",
       "dev isn't running Drevan."},
      {"diff", {toolTabsVM("dev", "http://d")}, &diff, ToolTabDetail::Kind::diff, id + "|/repo||HEAD", ""},
      {"git graph", {toolTabsVM("dev", "http://d")}, &graph, ToolTabDetail::Kind::gitGraph,
       "graph|" + id + "|/repo||HEAD", ""},
  };
  for (const auto& c : cases) {
    // Replaces the whole list, so no VM from an earlier row is left to make a later one pass.
    model->loading().allVMs.set(c.vms);
    const auto detail = model->toolTabDetail(*c.tab);
    EXPECT_EQ(detail.kind, c.kind) << c.name;
    EXPECT_EQ(detail.identity, c.identity) << c.name;
    EXPECT_EQ(detail.description, c.description) << c.name;
    if (c.kind == ToolTabDetail::Kind::unavailable) {
      EXPECT_EQ(detail.title, "Drevan isn't available") << c.name;
    }
    if (c.kind == ToolTabDetail::Kind::diff) {
      EXPECT_EQ(detail.drevanURL, "http://d");
      // The pane's context has to carry the model's own API object; the comparison is with that
      // object, not with an equal setup.
      EXPECT_EQ(detail.context.api, model->api()) << c.name;
    }
  }
  // Two diff tabs on the same VM and directory keep apart (the tab id comes first).
  EXPECT_NE(toolTabKey(toolTabsDiff("dev", std::string("/repo"))), toolTabKey(toolTabsDiff("dev", std::string("/repo"))));
}

// Two accounts are loaded at once, each with a VM under its own token, so a mix-up between
// accounts would show in the origins that the viewer's token is allowed to reach.
TEST_F(HomeFeedToolTabsTest, OverlayContentAndTheViewerTokenStaysWithItsAccount) {
  server.addVM("dev", tokenOf("a"));
  server.addVM("other", tokenOf("b"));
  auto model = reloadedModel({"a", "b"}, /*viewAll=*/true);
  // Both accounts must really be loaded. With only "a" present, the missing origin of the other
  // agent further down would prove nothing.
  ASSERT_EQ(model->loading().accountVMs.peek().size(), 2u);

  auto viewer = feedtest::tabOf(TabKind::viewer, "dev", std::string("a"));
  viewer.title = "Report";
  viewer.content = ViewedContent::remoteFile("https://files.example/r.pdf", "r.pdf");
  const auto content = model->overlayContent(viewer);
  ASSERT_EQ(content.kind, OverlayContent::Kind::viewer);
  EXPECT_EQ(content.title, "Report");
  // The identity is the tab id, a bar and a textual form of the content. A change in either part
  // therefore gives a different pane.
  EXPECT_EQ(content.identity, tabIDString(viewer.id) + "|remoteFile(https://files.example/r.pdf, r.pdf)");
  ASSERT_TRUE(content.access);
  EXPECT_EQ(content.access->token, tokenOf("a"));
  // The token may go to the account's service and its own VM's agent, never to the other account's agent.
  std::vector<std::string> origins;
  for (const auto& url : content.access->origins) origins.push_back(url.toString().toStdString());
  EXPECT_NE(std::find(origins.begin(), origins.end(), server.baseURL()), origins.end());
  EXPECT_NE(std::find(origins.begin(), origins.end(), server.agentURL("dev")), origins.end());
  EXPECT_EQ(std::find(origins.begin(), origins.end(), server.agentURL("other")), origins.end());

  // Same content under another id: its own pane; changed content: a new pane.
  auto twin = viewer;
  twin.id = newTabID();
  EXPECT_NE(model->overlayContent(twin).identity, content.identity);
  auto changed = viewer;
  changed.content = ViewedContent::html("k1");
  EXPECT_EQ(model->overlayContent(changed).identity, tabIDString(viewer.id) + "|html(k1)");

  // A viewer tab of an account no longer in scope gets no token; a chat tab has no overlay pane.
  auto orphan = viewer;
  // Only the account changes here, so the missing access can come from nothing but the account
  // being out of scope.
  orphan.accountID = std::string("gone");
  EXPECT_FALSE(model->overlayContent(orphan).access);
  EXPECT_EQ(model->overlayContent(feedtest::tabOf(TabKind::chat, "dev")).kind, OverlayContent::Kind::none);
  EXPECT_EQ(model->overlayContent(toolTabsDiff("dev")).kind, OverlayContent::Kind::tool);
}

// The title is chosen in steps: the stored source title, then the title of an open chat tab on the
// same conversation, then "Chat". An empty string counts as missing at each step.
TEST_F(HomeFeedToolTabsTest, DraftTargetTitleTable) {
  auto model = signedInModel();
  // A diff tab without a source conversation has no chat to write to, so it yields no target at
  // all rather than one with the fallback title.
  EXPECT_FALSE(model->diffDraftTarget(toolTabsDiff("dev")));

  struct Case {
    const char* name;
    std::optional<std::string> openChatTitle;  // none: no chat tab open on the source
    std::optional<std::string> sourceTitle;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"stored source title wins over the open tab", std::string("Tab title"), std::string("Stored"), "Stored"},
      {"open tab title when nothing is stored", std::string("Tab title"), std::nullopt, "Tab title"},
      {"empty stored title falls back to the open tab", std::string("Tab title"), std::string(""), "Tab title"},
      {"neither", std::nullopt, std::nullopt, "Chat"},
      {"both empty", std::string(""), std::string(""), "Chat"},
  };
  for (const auto& c : cases) {
    // `const auto` takes a copy of the tab list, which the loop needs because closing a tab
    // changes the list it would otherwise be walking.
    const auto open = model->workspace().tabs().tabs();
    // Clears the chat tab of the previous row. Left open, its "Tab title" would be found by the
    // "neither" row, which expects "Chat".
    for (const auto& tab : open) model->workspace().tabs().closeTab(tab.id, false);
    if (c.openChatTitle) {
      auto chat = feedtest::tabOf(TabKind::chat, "dev");
      chat.conversationID = std::string("c1");
      chat.title = *c.openChatTitle;
      model->workspace().tabs().open(chat, OpenDisposition::newTab);
    }
    auto diff = toolTabsDiff("dev");
    diff.sourceConversationID = std::string("c1");
    diff.sourceConversationTitle = c.sourceTitle;
    const auto target = model->diffDraftTarget(diff);
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->title, c.expected) << c.name;
    // The draft key is built from the VM and the conversation id, here "dev" and "c1". It stays
    // the same in every row, whatever title was chosen.
    EXPECT_EQ(target->draftKey, "drevan.draft.dev.conv.c1") << c.name;
  }
}

// Follows one draft through the ways a comment block can go: into the stored draft, to an open
// composer, or refused while a send holds the draft. The steps build on each other's stored text,
// so their order matters.
TEST_F(HomeFeedToolTabsTest, CommentsReachAnOpenComposerOrTheStoredDraft) {
  auto model = signedInModel();
  auto diff = toolTabsDiff("dev");
  diff.sourceConversationID = std::string("c1");
  diff.sourceConversationTitle = std::string("Fix");
  const auto target = model->diffDraftTarget(diff);
  ASSERT_TRUE(target);
  const std::string key = "drevan.draft.dev.conv.c1";
  services.conversations.drafts->clear(key);

  // No composer takes the block: an empty draft becomes the block alone, a draft gets it after a blank line.
  EXPECT_EQ(target->read(), "");
  EXPECT_TRUE(target->append("> a.js:1\nfirst"));
  EXPECT_EQ(target->read(), "> a.js:1\nfirst");
  // The trailing spaces and line breaks are there on purpose: append trims the end of the draft
  // before adding one blank line, so "my words  \n\n" becomes "my words\n\n" followed by the
  // block.
  services.conversations.drafts->save("my words  \n\n", key);
  EXPECT_TRUE(target->append("> b.js:2\nsecond"));
  EXPECT_EQ(services.conversations.drafts->load(key), std::string("my words\n\n> b.js:2\nsecond"));

  // An open composer of that chat takes the block: the stored draft stays as it was.
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<std::string> taken;
  auto token = center.addObserver(kDiffCommentDeliveryNotification, nullptr, platform::DeliveryQueue::main,
                                  [&](const platform::Notification& note) {
                                    // The observer answers by writing into the sender's own
                                    // delivery object, which the notification exposes as a const
                                    // pointer; hence the cast. Setting `delivered` is what tells
                                    // append that the block has been taken.
                                    auto* delivery = const_cast<DiffCommentDelivery*>(
                                        static_cast<const DiffCommentDelivery*>(note.object));
                                    // A composer must leave blocks for other drafts alone. Marking
                                    // one as delivered would keep it out of its stored draft as
                                    // well.
                                    if (delivery->draftKey != key) return;
                                    taken.push_back(delivery->block);
                                    delivery->delivered = true;
                                  });
  EXPECT_TRUE(target->append("> c.js:3\nthird"));
  // The observer has to go before the next append. Still registered, it would take the fourth
  // block, and the refusal by a held draft would never be reached. Its lambda also refers to
  // locals of this test.
  center.removeObserver(token);
  EXPECT_EQ(taken, std::vector<std::string>{"> c.js:3\nthird"});
  EXPECT_EQ(services.conversations.drafts->load(key), std::string("my words\n\n> b.js:2\nsecond"));

  // While a send holds the draft, the block cannot be kept: the caller hears so and nothing is overwritten.
  auto checkpoint = services.conversations.drafts->claimForSubmission("sending", key);
  // The claim is made with the text "sending", and its checkpoint carries the revision that the
  // release needs. After the release that text is the draft, with no trace of the refused block.
  ASSERT_TRUE(checkpoint);
  EXPECT_FALSE(target->append("> d.js:4\nfourth"));
  services.conversations.drafts->releaseSubmission(key, checkpoint->revision);
  EXPECT_EQ(services.conversations.drafts->load(key), std::string("sending"));
  services.conversations.drafts->clear(key);

  // Send marks the chat, announces it and opens the chat tab titled with the target's title.
  std::vector<std::string> announced;
  token = center.addObserver(kDiffDraftSendNotification, nullptr, platform::DeliveryQueue::main,
                             [&](const platform::Notification& note) {
                               if (const auto* text = note.value<std::string>("object")) announced.push_back(*text);
                             });
  target->send();
  center.removeObserver(token);
  // The announcement and the mark in `diffDraftSends` use the same "VM|conversation" form, here
  // "dev|c1". Whoever matches one against the other depends on that.
  EXPECT_EQ(announced, std::vector<std::string>{"dev|c1"});
  EXPECT_TRUE(services.conversations.diffDraftSends->contains("dev|c1"));  // the app's requests
  services.conversations.diffDraftSends->erase("dev|c1");
  const auto selected = model->workspace().tabs().selectedTab();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->kind, TabKind::chat);
  EXPECT_EQ(selected->conversationID, std::string("c1"));
  EXPECT_EQ(selected->accountID, std::string("a"));
}

// The cache is filled so that each rule has a tempting wrong answer: newer rows that are archived,
// belong to a parent conversation, sit in another directory or live on another VM.
TEST_F(HomeFeedToolTabsTest, CommentChatChosenFromTheAccountsCache) {
  auto model = signedInModel();
  cache(*model, "dev", toolTabsConversation("old", 10, std::string("/repo")));
  cache(*model, "dev", toolTabsConversation("new", 20, std::string("/repo/")));
  cache(*model, "dev", toolTabsConversation("inner", 30, std::string("/repo/sub")));
  cache(*model, "dev", toolTabsConversation("archived", 40, std::string("/repo"), /*archived=*/true));
  cache(*model, "dev", toolTabsConversation("child", 50, std::string("/repo"), false, std::string("new")));
  cache(*model, "web", toolTabsConversation("elsewhere", 60, std::string("/repo")));
  cache(*model, "lonely", toolTabsConversation("gone", 70, std::nullopt, /*archived=*/true));
  cache(*model, "lonely", toolTabsConversation("sub", 80, std::nullopt, false, std::string("gone")));

  struct Case {
    const char* name;
    std::string vm;
    std::optional<std::string> cwd;
    std::optional<std::string> source;  // the tab's own source
    std::optional<std::string> expected;
  };
  // For "/repo" the candidates are "old" (10) and "new" (20), so "new" wins although "inner" (30)
  // is more recent, because "/repo/sub" is another directory. Without a directory "inner" wins, as
  // "archived" (40) and "child" (50) do not count. For "/repo/sub/deeper" the directory of "inner"
  // contains the tab's, and "inner" is both nearer and newer than "new".
  const std::vector<Case> cases = {
      {"same directory (trailing slash ignored), newest", "dev", std::string("/repo"), std::nullopt,
       std::string("new")},
      {"no directory: the newest live conversation", "dev", std::nullopt, std::nullopt, std::string("inner")},
      {"a directory around the conversation's", "dev", std::string("/repo/sub/deeper"), std::nullopt,
       std::string("inner")},
      {"only archived and subagent conversations: none", "lonely", std::nullopt, std::nullopt, std::nullopt},
      {"a tab opened from a chat keeps it", "dev", std::string("/repo"), std::string("mine"), std::string("mine")},
  };
  for (const auto& c : cases) {
    auto tab = toolTabsDiff(c.vm, c.cwd);
    tab.sourceConversationID = c.source;
    // Goes on with the tab that open returns, since the binding and the lookup below both find the
    // tab by its id.
    tab = model->workspace().tabs().open(tab, OpenDisposition::newTab);
    run(model->bindDiffTabToChat(tab, platform::CancellationToken()));
    // The binding is recorded on the workspace's tab, not on the local copy, so the tab has to be
    // read again.
    const auto now = tabNamed(*model, tab.id);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->sourceConversationID, c.expected) << c.name;
    // A title is expected only where the binding picked the chat itself. The row with its own
    // source came without a title, and the test makes no claim about one.
    if (c.expected && !c.source) {
      EXPECT_EQ(now->sourceConversationTitle, "slug-" + *c.expected) << c.name;
      EXPECT_TRUE(model->diffDraftTarget(*now)) << c.name;
    }
    if (!c.expected) {
      EXPECT_FALSE(model->diffDraftTarget(*now)) << c.name;
    }
  }

  // A binding cancelled meanwhile, or for a tab closed meanwhile, records nothing.
  auto tab = model->workspace().tabs().open(toolTabsDiff("dev", std::string("/repo")), OpenDisposition::newTab);
  // The tab's directory is "/repo", which would bind to "new" with a live token. An empty source
  // therefore shows that the cancelled token stopped the recording.
  platform::CancellationToken cancelled;
  cancelled.cancel();
  run(model->bindDiffTabToChat(tab, cancelled));
  EXPECT_FALSE(tabNamed(*model, tab.id)->sourceConversationID);
  model->workspace().tabs().closeTab(tab.id, false);
  // This token is live, so only the closed tab stands in the way. The lookup afterwards checks
  // that the binding did not bring the tab back.
  run(model->bindDiffTabToChat(tab, platform::CancellationToken()));
  EXPECT_FALSE(tabNamed(*model, tab.id));
}

// One pane is taken from loading through unavailable to the diff page by changing the VM list and
// then the tab; a second pane shows a git graph. Each step starts from the state the last one
// left.
TEST_F(HomeFeedToolTabsTest, PaneFollowsItsTabAndRendersEachState) {
  auto model = signedInModel();
  cache(*model, "dev", toolTabsConversation("c1", 10, std::string("/repo")));
  auto diff = toolTabsDiff("dev", std::string("/repo"));
  diff.diffCommit = std::string("abc1234");
  diff.diffTo = std::string("HEAD");
  diff = model->workspace().tabs().open(diff, OpenDisposition::newTab);

  ToolTabPane pane(model->workspace(), *model, diff.id, diffTabPages(*model, *model));
  pane.resize(640, 420);
  ASSERT_NE(pane.page(), nullptr);
  EXPECT_EQ(pane.page()->objectName().toStdString(), "home-tool-tab-loading");
  // Saving an image does not create missing directories, so this has to come before the first
  // save.
  std::filesystem::create_directories(toolTabsScreens());
  // Lets pending work finish before looking at the page, since the pane may swap pages in it. The
  // images are written for people to look at: the test checks that a page is shown and that saving
  // succeeds, not what the pixels are.
  auto save = [&](const std::string& name) {
    vs.runUntilIdle();
    pane.resize(640, 420);
    ASSERT_NE(pane.page(), nullptr);
    EXPECT_TRUE(pane.page()->isVisibleTo(&pane)) << name;
    EXPECT_TRUE(pane.grab().save(QString::fromStdString((toolTabsScreens() / ("home-tool-tab-" + name + ".png")).string())));
  };
  save("loading");

  model->loading().allVMs.set({toolTabsVM("dev", "")});
  vs.runUntilIdle();
  ASSERT_EQ(pane.page()->objectName().toStdString(), "home-tool-tab-unavailable");
  auto* description = pane.page()->findChild<QLabel*>("tool-tab-description");
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->text().toStdString(), "dev isn't running Drevan.");
  save("unavailable");

  // Listed with an agent: the diff page, and its task binds the comment chat once.
  model->loading().allVMs.set({toolTabsVM("dev", server.agentURL("dev"))});
  // The binding reads the cache on the store's executor, so the test waits for the result to
  // appear instead of only draining the scheduler. A timeout shows up in the check of the source
  // id below.
  settle([&] { return tabNamed(*model, diff.id)->sourceConversationID.has_value(); });
  ASSERT_EQ(pane.page()->objectName().toStdString(), "home-diff-tab");
  EXPECT_EQ(tabNamed(*model, diff.id)->sourceConversationID, std::string("c1"));
  // A QPointer turns null when its widget is destroyed, so it can tell a rebuilt page from a kept
  // one without touching freed memory.
  QPointer<QWidget> diffPage = pane.page();
  save("diff");

  // Binding the chat does not rebuild the page; a new directory does.
  vs.runUntilIdle();
  // The source conversation is no part of the tab key, which holds the id, directory, commit and
  // range end. Recording "c1" therefore leaves the identity, and with it the page, unchanged.
  EXPECT_EQ(pane.page(), diffPage.data());
  auto moved = *tabNamed(*model, diff.id);
  // Changes the directory part of the key from "/repo" to "/other". The tab keeps its id, so the
  // pane still follows it but has to build a new page.
  moved.repoCwd = std::string("/other");
  model->workspace().tabs().replaceTab(diff.id, moved, false);
  vs.runUntilIdle();
  EXPECT_TRUE(diffPage.isNull());
  EXPECT_EQ(pane.identity(), toolTabKey(moved));

  auto graph = toolTabsDiff("dev", std::string("/repo"));
  graph.kind = TabKind::gitGraph;
  graph = model->workspace().tabs().open(graph, OpenDisposition::newTab);
  // The VM is already listed with an agent at this point, so the pane starts on the graph page
  // without passing through loading.
  ToolTabPane graphPane(model->workspace(), *model, graph.id, gitGraphTabPages(*model));
  ASSERT_NE(graphPane.page(), nullptr);
  EXPECT_EQ(graphPane.page()->objectName().toStdString(), "home-git-graph-tab");
  EXPECT_EQ(graphPane.identity(), "graph|" + toolTabKey(graph));
  graphPane.resize(640, 420);
  EXPECT_TRUE(graphPane.page()->isVisibleTo(&graphPane));
  EXPECT_TRUE(graphPane.grab().save(QString::fromStdString((toolTabsScreens() / "home-tool-tab-graph.png").string())));

  // The page is the graph screen of the tab's directory; a range it picks opens as a diff in the window's tab (the
  // graph stays in the tab's back history).
  QPointer<GitGraphView> graphView = graphPane.page()->findChild<GitGraphView*>();
  // Held through a QPointer because the view belongs to the page, and the pick below may lead to
  // that page being replaced. The view is not used again after the pick.
  ASSERT_NE(graphView, nullptr);
  EXPECT_EQ(graphView->model().cwd(), std::string("/repo"));
  GitGraphCommit picked;
  picked.hash = "abc123";
  graphView->model().pickDiff(picked, std::string("self"));
  // The pick reaches the window once the click that made it has returned.
  vs.runUntilIdle();
  // The scheduler is drained before and after Qt's event queue, so work that passes from one to
  // the other and back is done before the tabs are read.
  QCoreApplication::processEvents();
  vs.runUntilIdle();
  bool opened = false;
  for (const auto& tab : model->workspace().tabs().tabs()) {
    // All four fields must match on one tab. The diff tab opened earlier cannot pass by accident:
    // its commit is "abc1234" and its directory is now "/other".
    opened = opened || (tab.kind == TabKind::diff && tab.diffCommit == std::string("abc123") &&
                        tab.diffTo == std::string("self") && tab.repoCwd == std::string("/repo"));
  }
  EXPECT_TRUE(opened);
}
