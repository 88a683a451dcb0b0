// The recent-conversations drawer's model: what it loads and shows, the order that holds still for 15 s on the virtual
// clock, cache warming, refreshes, the card menu, and renaming against a loopback agent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "App/VM/Screen/RecentConversationsDrawer.h"
#include "App/VM/Screen/RecentConversationsDrawerView.h"
#include "HomeFeedSidebarScreens.h"
#include "App/SignIn/AccountServices.h"
#include "DrevanKit/APIError.h"
#include "HomeFeedServerSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Update times are plain reference seconds, of which the tests use just the order: the larger is
// the more recent. Pass std::nullopt as the url for a conversation without an agent address.
RecentConversation drawerConv(const std::string& id, const std::string& vm, double updatedAt,
                              std::optional<std::string> url = std::string("https://agent.example")) {
  RecentConversation c;
  c.conversationID = id;
  c.vmName = vm;
  c.title = "Title " + id;
  c.updatedAt = platform::Instant::fromReference(updatedAt);
  c.drevanURL = std::move(url);
  return c;
}

std::vector<std::string> ids(const std::vector<RecentConversation>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.conversationID);
  return out;
}

class RecentDrawerTest : public feedtest::HomeFeedFixture {
 protected:
  // Services over a list the test controls; every call is logged.
  RecentDrawerServices fakes() {
    // The lambdas hold the fixture's this, so a model built on them must not outlive the test.
    // QCoro tasks start at once and these bodies await nothing, so entries reach the log in the
    // order of the calls. The rename service is left unset; a test that renames supplies its own.
    RecentDrawerServices s;
    s.recentConversations = [this](std::int64_t limit) -> QCoro::Task<std::vector<RecentConversation>> {
      // The limit is logged because it tells the two modes apart: 30 for all VMs, 250 for the
      // pane's VM only.
      log.push_back("list " + std::to_string(limit));
      std::vector<RecentConversation> copy = cache;  // a copy: the cache stays for the next read
      co_return copy;
    };
    s.refreshRunningVMLists = [this]() -> QCoro::Task<void> {
      log.push_back("refresh running");
      co_return;
    };
    s.refreshConversationList = [this](std::string url, std::string vm) -> QCoro::Task<void> {
      log.push_back("refresh " + vm + " " + url);
      co_return;
    };
    s.hydrate = [this](std::string id, std::string vm) -> QCoro::Task<void> {
      log.push_back("hydrate " + id);
      co_return;
    };
    return s;
  }

  std::unique_ptr<RecentDrawerModel> drawer(std::optional<std::string> currentVM = std::string("box1"),
                                            std::optional<std::string> active = std::nullopt) {
    RecentDrawerModel::Inputs in;
    in.services = fakes();
    in.currentVMName = std::move(currentVM);
    in.activeConversationID = std::move(active);
    // The standard defaults are shared by the models of these tests, and the this-VM choice is
    // stored there, so a test that turns it on turns it off again at its end.
    in.defaults = &platform::UserDefaults::standard();
    in.scheduler = &vs;
    return std::make_unique<RecentDrawerModel>(std::move(in));
  }

  // The drawer's widgets over `model`, filling a 420 x 640 window, shown and settled.
  RecentConversationsDrawerView* showDrawer(const std::shared_ptr<RecentDrawerModel>& model, QWidget& window) {
    window.resize(420, 640);
    // The window owns the drawer as its Qt parent, so the returned pointer is good only while the
    // window lives.
    auto* drawer = new RecentConversationsDrawerView(model, &window);
    drawer->setGeometry(window.rect());
    window.show();
    // Two queues have to drain: the virtual scheduler finishes the model's first load, then Qt's
    // event loop handles the layout and paint events that follow from it. The callers do not call
    // start(); showing the drawer is enough to load.
    vs.runUntilIdle();
    QApplication::processEvents();
    return drawer;
  }

  // What the list service returns. A test changes the list by editing this and reloading, as the
  // model holds a copy.
  std::vector<RecentConversation> cache;
  std::vector<std::string> log;
};

TEST_F(RecentDrawerTest, AppearingLoadsRefreshesLoadsAgainAndWarmsTheFirstCardsOneByOne) {
  cache = {drawerConv("a", "box1", 300), drawerConv("b", "box2", 200, std::nullopt), drawerConv("c", "box1", 100),
           drawerConv("d", "box1", 50)};
  // With c active and b lacking an agent URL, only a and d are left to warm, in list order.
  auto model = drawer(std::string("box1"), std::string("c"));
  model->start();
  vs.runUntilIdle();
  // The active card and one without an agent URL are not warmed.
  EXPECT_EQ(log, (std::vector<std::string>{"list 30", "refresh running", "list 30", "hydrate a", "hydrate d"}));
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "b", "c", "d"}));

  // This VM: the larger limit, only the pane's VM, and pull to refresh asks that VM's agent alone.
  log.clear();
  model->setThisVMOnly(true);
  vs.runUntilIdle();
  // The log has no hydrate entry, so switching the filter loads the list without warming cards
  // again.
  EXPECT_EQ(log, (std::vector<std::string>{"list 250"}));
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(RecentDrawerModel::kThisVMOnlyKey));
  log.clear();
  run(model->refresh());
  // The address comes from a card of box1, and the list is read again after the refresh so that
  // the grid shows its result.
  EXPECT_EQ(log, (std::vector<std::string>{"refresh box1 https://agent.example", "list 250"}));

  // Without a card of the VM that carries an agent URL, every running VM's list is refreshed.
  cache = {drawerConv("b", "box2", 200)};
  // The model keeps the cards of its last load, so it must reload before refresh() can find that
  // box1 has none.
  run(model->reload());
  log.clear();
  run(model->refresh());
  EXPECT_EQ(log, (std::vector<std::string>{"refresh running", "list 250"}));
  // Turns the stored choice off again, since it would otherwise stay in the shared defaults.
  model->setThisVMOnly(false);
  vs.runUntilIdle();

  // Cache saves of the stream kinds do not reload; others (and none) do.
  struct SaveCase {
    std::optional<std::string> kind;
    bool reloads;
  };
  for (const SaveCase& c : {SaveCase{std::string("streamDelta"), false}, SaveCase{std::string("streamProgress"), false},
                            SaveCase{std::string("conversation"), true}, SaveCase{std::nullopt, true}}) {
    log.clear();
    model->handleStoreSave(c.kind);
    // Without this run a reload still waiting on the scheduler would go unseen, and the two stream
    // cases would pass without proving anything.
    vs.runUntilIdle();
    EXPECT_EQ(!log.empty(), c.reloads) << c.kind.value_or("(none)");
  }
}

TEST_F(RecentDrawerTest, OrderHoldsStillForFifteenSecondsButNewConversationsComeFirstAtOnce) {
  cache = {drawerConv("a", "box1", 300), drawerConv("b", "box1", 200), drawerConv("c", "box1", 100)};
  auto model = drawer();
  run(model->reload());
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "b", "c"}));

  // c becomes the most recent: it keeps its place until 15 s after the last ordering.
  vs.advance(5);
  // 400 is past a's 300, so by time alone c now belongs on top.
  cache[2].updatedAt = platform::Instant::fromReference(400);
  run(model->reload());
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(model->orderRecomputePending());
  // Brings the clock to 14.9 s after the first ordering. The hold counts from that ordering and
  // not from the reload at 5 s, which would put the change at 20 s.
  vs.advance(9.9);
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "b", "c"}));
  // At 15.1 s the waiting re-sort has run by itself, with no further reload.
  vs.advance(0.2);
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_FALSE(model->orderRecomputePending());

  // A new conversation: the visible set changed, so the grid is re-sorted at once with it on top.
  vs.advance(1);
  // About a second after the last ordering a also gets a newer time. The new id triggers a full
  // sort by time, 500, 450, 400, 200, so a moves above n and c as well without waiting out the
  // hold.
  cache[0].updatedAt = platform::Instant::fromReference(500);
  cache.push_back(drawerConv("n", "box1", 450));
  run(model->reload());
  EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"a", "n", "c", "b"}));
}

TEST_F(RecentDrawerTest, CardMenuOffersWhatTheHostGivesAndRenameStopsOnNothingToDo) {
  struct Case {
    const char* name;
    bool allHandlers;
    RecentConversation conv;
    std::vector<std::string> entries;
  };
  auto untitledDraft = drawerConv("d1", "box1", 1);
  untitledDraft.title = std::string();
  untitledDraft.isDraft = true;
  auto noURL = drawerConv("u1", "box1", 1, std::nullopt);
  // Entries are listed in menu order, with "-" for a divider. The first divider stays even when
  // nothing follows it, while the second disappears together with the tool entries and the archive
  // entry.
  const Case cases[] = {
      {"everything", true, drawerConv("c1", "box1", 1),
       {"recent-ctx-open-c1", "recent-ctx-mark-read-c1", "recent-ctx-copy-link-c1", "recent-ctx-copy-name-c1",
        "recent-ctx-rename-c1", "-", "recent-ctx-distill-c1", "recent-ctx-diff-c1", "recent-ctx-git-graph-c1", "-",
        "recent-ctx-archive-c1"}},
      {"no handlers", false, drawerConv("c1", "box1", 1), {"recent-ctx-open-c1", "recent-ctx-rename-c1", "-"}},
      {"untitled draft", true, untitledDraft,
       {"recent-ctx-open-d1", "recent-ctx-mark-read-d1", "recent-ctx-copy-link-d1", "-", "recent-ctx-distill-d1",
        "recent-ctx-diff-d1", "recent-ctx-git-graph-d1", "-", "recent-ctx-archive-d1"}},
      {"no agent URL", false, noURL, {"recent-ctx-open-u1", "-"}},
  };
  // The handlers keep a reference to this list, so it is declared ahead of the models that call
  // them.
  std::vector<std::string> called;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecentDrawerModel::Inputs in;
    in.services = fakes();
    in.defaults = &platform::UserDefaults::standard();
    in.scheduler = &vs;
    // Set in the "no handlers" cases too; only the optional handlers below depend on the flag.
    in.handlers.onSelect = [&](const RecentConversation& conv) { called.push_back("open " + conv.conversationID); };
    if (c.allHandlers) {
      auto note = [&](const char* what) {
        // The name is captured by value because note's parameter is gone when the handler runs.
        // The inner parentheses make a std::string first, as two character pointers cannot be
        // added.
        return [&called, what](const RecentConversation& conv) { called.push_back(what + (" " + conv.conversationID)); };
      };
      in.handlers.onArchive = note("archive");
      in.handlers.onDistill = note("distill");
      in.handlers.onOpenDiffViewer = note("diff");
      in.handlers.onOpenGitGraph = note("graph");
      in.handlers.onMarkAsRead = note("read");
      in.handlers.onCopyLink = note("link");
      in.handlers.onCopyName = note("name");
    }
    RecentDrawerModel model(std::move(in));
    std::vector<std::string> shown;
    for (const auto& e : model.contextMenu(c.conv)) shown.push_back(e.isDivider() ? "-" : e.identifier);
    EXPECT_EQ(shown, c.entries);
  }
  RecentDrawerModel::Inputs in;
  in.services = fakes();
  in.defaults = &platform::UserDefaults::standard();
  in.scheduler = &vs;
  // With archive as the only optional handler, its entry is the last one, which is why back()
  // finds it below. Its action passes on the conversation the menu was built for.
  in.handlers.onArchive = [&](const RecentConversation& conv) { called.push_back("archive " + conv.conversationID); };
  RecentDrawerModel model(std::move(in));
  auto menu = model.contextMenu(drawerConv("c9", "box1", 1));
  EXPECT_TRUE(menu.back().destructive);
  menu.back().action();
  EXPECT_EQ(called.back(), "archive c9");

  // Rename: the prompt starts with the title ("Untitled" without one); blank names and unchanged titles send nothing.
  int renames = 0;
  RecentDrawerModel::Inputs counting;
  counting.services = fakes();
  counting.services.rename = [&](std::string, std::string, std::string) -> QCoro::Task<std::string> {
    ++renames;
    co_return std::string("x");
  };
  counting.defaults = &platform::UserDefaults::standard();
  counting.scheduler = &vs;
  RecentDrawerModel renaming(std::move(counting));
  auto untitled = drawerConv("t1", "box1", 1);
  untitled.title.reset();
  renaming.beginRename(untitled);
  EXPECT_EQ(renaming.renameText.peek(), "Untitled");
  ASSERT_TRUE(renaming.renaming.peek());
  // The prompt still holds the "Untitled" it was filled with, which counts as unchanged even
  // though the conversation has no title at all.
  run(renaming.rename(untitled));
  renaming.renameText.set("   \n");
  run(renaming.rename(untitled));
  EXPECT_EQ(renames, 0);
  // Stopping early is not a failure, so no error is left for an alert to show.
  EXPECT_FALSE(renaming.renameError.peek());
  renaming.renameText.set("  fresh-name ");
  // Takes no argument: it renames the conversation given to beginRename(), which the two fruitless
  // tries above left in place. The prompt closes at once, before the request has finished, hence
  // the check ahead of the scheduler run.
  renaming.commitRename();
  EXPECT_FALSE(renaming.renaming.peek());
  vs.runUntilIdle();
  EXPECT_EQ(renames, 1);
}

TEST_F(RecentDrawerTest, RenamePostsToTheAgentAndReportsFailures) {
  signIn({"a"}, "a");
  server.addVM("dev", tokenOf("a"));
  const auto account = session("a");
  struct Case {
    int status;
    std::optional<std::string> error;
  };
  // A 404 or 405 is read as an agent that lacks the rename route and gets the upgrade hint. Other
  // failures, such as 500, show the plain status.
  const Case cases[] = {
      {200, std::nullopt},
      {404, "Drevan on dev is too old to rename conversations. Upgrade it and try again."},
      {405, "Drevan on dev is too old to rename conversations. Upgrade it and try again."},
      {500, "Server returned status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.onRequest("POST", "/vm/dev/api/conversation/c1/rename", [&c](const testsupport::RecordedRequest&) {
      return c.status == 200 ? testsupport::HttpReply::json(200, R"({"slug":"fresh"})")
                             : testsupport::HttpReply::json(c.status, "{}");
    });
    RecentDrawerModel::Inputs in;
    in.services = RecentDrawerServices::of(account.syncEngine, account.api);
    auto refreshes = std::make_shared<int>(0);
    // Copied before the member is replaced, so the counting wrapper forwards to the real service
    // and not to itself.
    auto real = in.services.refreshConversationList;
    in.services.refreshConversationList = [refreshes, real](std::string url, std::string vm) -> QCoro::Task<void> {
      ++*refreshes;
      co_await real(std::move(url), std::move(vm));
    };
    in.defaults = &platform::UserDefaults::standard();
    in.scheduler = &vs;
    RecentDrawerModel model(std::move(in));
    auto conv = drawerConv("c1", "dev", 1, server.agentURL("dev"));
    // The server keeps its requests across the cases, so each case counts from what was there
    // before it.
    const std::size_t before = server.requestsFor("POST", "/vm/dev/api/conversation/c1/rename").size();
    model.beginRename(conv);
    model.renameText.set("fresh");
    run(model.rename(conv));
    const auto posts = server.requestsFor("POST", "/vm/dev/api/conversation/c1/rename");
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_NE(posts.back().body.find(R"("slug":"fresh")"), std::string::npos) << posts.back().body;
    EXPECT_EQ(model.renameError.peek(), c.error);
    // The conversation list is fetched again only after a rename that worked; a failed one leaves
    // it alone.
    EXPECT_EQ(*refreshes, c.error ? 0 : 1);
  }
}

// The drawer in a test host: cards open their conversation, the filter and the close button reach the model and the
// host, the card menu's Rename opens the prompt, a failed rename shows the alert, and a wheel past the top refreshes.
TEST_F(RecentDrawerTest, DrawerWidgetsDriveTheModelAndTheHost) {
  sidebartest::useFusion();
  cache = {drawerConv("a", "box1", 300), drawerConv("b", "box2", 200)};
  RecentDrawerModel::Inputs in;
  in.services = fakes();
  in.services.rename = [](std::string, std::string, std::string) -> QCoro::Task<std::string> {
    throw DrevanKit::APIError::badStatus(500);
    // Never reached, but a co_return is what makes this lambda a coroutine. Without it the
    // exception would leave the call itself instead of surfacing where the task is awaited.
    co_return std::string();
  };
  in.currentVMName = "box1";
  in.activeConversationID = "b";
  in.defaults = &platform::UserDefaults::standard();
  in.scheduler = &vs;
  std::vector<std::string> host;
  in.handlers.onSelect = [&](const RecentConversation& c) { host.push_back("select " + c.conversationID); };
  in.handlers.onDismiss = [&] { host.push_back("dismiss"); };
  auto model = std::make_shared<RecentDrawerModel>(std::move(in));
  // Declared after the model, so the window and the drawer inside it are destroyed before this
  // test's hold on the model.
  QWidget window;
  auto* drawer = showDrawer(model, window);

  auto* a = drawer->findChild<RecentConversationCard*>("recent-card-a");
  auto* b = drawer->findChild<RecentConversationCard*>("recent-card-b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->isActive());
  EXPECT_TRUE(b->isActive());
  EXPECT_GE(a->height(), RecentConversationCard::kMinimumHeight);
  EXPECT_EQ(a->geometry().top(), b->geometry().top());  // two columns
  QTest::mouseClick(a, Qt::LeftButton);
  drawer->findChild<QToolButton*>("recent-drawer-close")->click();
  EXPECT_EQ(host, (std::vector<std::string>{"select a", "dismiss"}));

  // The VM segment shows only the pane's VM.
  drawer->findChild<QToolButton*>("recent-segment-this-vm")->click();
  vs.runUntilIdle();
  QApplication::processEvents();
  EXPECT_TRUE(model->thisVMOnly.peek());
  auto* otherVM = drawer->findChild<RecentConversationCard*>("recent-card-b");
  // The card of the other VM may be either deleted or merely hidden; both count as not shown.
  EXPECT_TRUE(!otherVM || !otherVM->isVisible());
  // Back to all VMs, which the wheel step below depends on: it expects the limit 30, not 250.
  drawer->findChild<QToolButton*>("recent-segment-all")->click();
  vs.runUntilIdle();

  // Rename from the card menu: the prompt holds the title; a failure shows the alert with the error's text.
  std::unique_ptr<QMenu> menu(drawer->makeCardMenu(cache[0], nullptr));
  auto* rename = menu->findChild<QAction*>("recent-ctx-rename-a");
  ASSERT_NE(rename, nullptr);
  rename->trigger();
  vs.runUntilIdle();
  QApplication::processEvents();
  ASSERT_NE(drawer->renameSheet(), nullptr);
  auto* field = drawer->renameSheet()->findChild<orvek::LineField*>("conversation-rename-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Title a");
  // Selects the filled-in title so that the typed name replaces it instead of being added to it.
  field->selectAll();
  QTest::keyClicks(field, "new-name");
  drawer->renameSheet()->findChild<QPushButton*>("conversation-rename-save")->click();
  vs.runUntilIdle();
  QApplication::processEvents();
  // The prompt closes even though the rename fails; the failure is shown by the alert alone.
  EXPECT_FALSE(model->renaming.peek());
  ASSERT_NE(drawer->renameAlert(), nullptr);
  EXPECT_EQ(drawer->renameAlert()->text(), "Server returned status 500");
  drawer->renameAlert()->button(QMessageBox::Ok)->click();
  vs.runUntilIdle();
  EXPECT_FALSE(model->renameError.peek());

  // A wheel turn up at the top of the grid refreshes.
  log.clear();
  // Qt gives a scroll area's viewport this object name. The event goes there because that is where
  // a scroll area receives its wheel input.
  auto* viewport = drawer->findChild<QWidget*>("recent-drawer-scroll")->findChild<QWidget*>("qt_scrollarea_viewport");
  ASSERT_NE(viewport, nullptr);
  // An angle delta of 120 is one notch of a common mouse wheel, and a positive one turns up. With
  // two cards the grid is already at its top.
  QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  vs.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"refresh running", "list 30"}));

  // No conversations: the empty state.
  cache.clear();
  run(model->reload());
  QApplication::processEvents();
  EXPECT_TRUE(drawer->findChild<QWidget*>("recent-drawer-empty")->isVisible());
  EXPECT_FALSE(testsupport::saveScreen(*drawer, "recent-drawer-empty").isEmpty());
}

TEST_F(RecentDrawerTest, TheGridBuildsOnlyTheCardsInReach) {
  sidebartest::useFusion();
  // c0 is the most recent and c249 the oldest, so the number in the id is also the card's position
  // in the grid.
  for (int i = 0; i < 250; ++i) cache.push_back(drawerConv("c" + std::to_string(i), "box1", 1000 - i));
  RecentDrawerModel::Inputs in;
  in.services = fakes();
  in.currentVMName = "box1";
  in.defaults = &platform::UserDefaults::standard();
  in.scheduler = &vs;
  auto model = std::make_shared<RecentDrawerModel>(std::move(in));
  model->setThisVMOnly(true);
  QWidget window;
  auto* drawer = showDrawer(model, window);
  ASSERT_EQ(model->shownItems().size(), 250u);
  // A screen of rows and a screen's height below it, not 125 rows.
  const int built = drawer->builtCards();
  // 250 cards in two columns make 125 rows. Fewer than 40 cards means fewer than 20 rows were
  // built for a window 640 high, and more than 4 means the grid is not nearly empty.
  EXPECT_GT(built, 4);
  EXPECT_LT(built, 40);
  EXPECT_NE(drawer->findChild<RecentConversationCard*>("recent-card-c0"), nullptr);
  EXPECT_EQ(drawer->findChild<RecentConversationCard*>("recent-card-c249"), nullptr);

  // Scrolled to the end: the last cards are built, in the two columns, and the first ones are gone.
  auto* scroll = drawer->findChild<QScrollArea*>("recent-drawer-scroll");
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QApplication::processEvents();
  auto* last = drawer->findChild<RecentConversationCard*>("recent-card-c249");
  // Positions count from 0 over two columns, so 248 is on the left and 249 on the right of the
  // last row.
  auto* beside = drawer->findChild<RecentConversationCard*>("recent-card-c248");
  ASSERT_NE(last, nullptr);
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(last->geometry().top(), beside->geometry().top());
  EXPECT_GT(last->geometry().left(), beside->geometry().left());
  // Cards are also built outside the visible part, so existing is not enough: the card's rectangle
  // is mapped into the viewport to show that it is really on screen.
  EXPECT_TRUE(scroll->viewport()->rect().intersects(
      QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size())));
  EXPECT_LT(drawer->builtCards(), 40);
  QApplication::processEvents();
  // findChild() finds hidden widgets too, so a null result means the card is gone from the drawer
  // and not just out of sight.
  EXPECT_EQ(drawer->findChild<RecentConversationCard*>("recent-card-c0"), nullptr);
  model->setThisVMOnly(false);
}

TEST_F(RecentDrawerTest, ALongVMNameIsCutInTheMiddleOfItsSegment) {
  sidebartest::useFusion();
  const std::string name = "a-very-long-virtual-machine-name-for-the-release-builds";
  RecentDrawerModel::Inputs in;
  in.services = fakes();
  in.currentVMName = name;
  in.defaults = &platform::UserDefaults::standard();
  in.scheduler = &vs;
  auto model = std::make_shared<RecentDrawerModel>(std::move(in));
  QWidget window;
  // Shown first, since where the name is cut depends on the width the segment gets from the
  // layout.
  auto* drawer = showDrawer(model, window);
  auto* segment = drawer->findChild<QToolButton*>("recent-segment-this-vm");
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(segment->toolTip().toStdString(), name);
  // 0x2026 is the ellipsis character. Together with the checks on both ends it shows that the cut
  // is in the middle, while the tooltip still carries the full name.
  EXPECT_TRUE(segment->text().contains(QChar(0x2026))) << segment->text().toStdString();
  EXPECT_TRUE(segment->text().startsWith("a-very")) << segment->text().toStdString();
  EXPECT_TRUE(segment->text().endsWith("builds")) << segment->text().toStdString();
  // Measured with the segment's own font, so the shortened text has to fit the button as laid out.
  EXPECT_LE(segment->fontMetrics().horizontalAdvance(segment->text()), segment->width());
}

}  // namespace
