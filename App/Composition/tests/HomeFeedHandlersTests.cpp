// The feed's foreground, wake and mode handlers and the request to show one VM's conversations, against the
// loopback service on the virtual clock.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include "App/Conversation/VMStreamLifecycle.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/OverlayBar.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/SessionServices.h"
#include "DrevanKit/Store.h"
#include "HomeFeedServerSupport.h"
#include "Platform/NotificationCenter.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"

using namespace orvek;

namespace {

using HandlersPhase = HomeFeedModel::ScenePhase;

class HomeFeedHandlersTest : public feedtest::HomeFeedFixture {
 protected:
  std::unique_ptr<HomeFeedModel> loadedModel() { return loadedDevModel("One"); }
  // VM-list requests the service received.
  std::size_t serviceRefreshes() const {
    // Counts the requests whose body is exactly the list command; other commands sent to the same
    // path are left out. The count grows through the whole test, so callers compare it with a
    // value taken earlier.
    const auto execs = server.requestsFor("POST", "/exec");
    return std::count_if(execs.begin(), execs.end(), [](const auto& r) { return r.body == "ls --json"; });
  }
  // Waits until the handler tasks have finished, reading the list anew at each check, then runs
  // the clock so the work they queued is done too. With no tasks the wait ends at once.
  void finishHandlers(HomeFeedModel& model) {
    settle([&] {
      const auto& tasks = model.handlerTasks();
      return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isFinished(); });
    });
    vs.runUntilIdle();
  }
  // A wire date the given number of seconds from the virtual now.
  static std::string handlersWireDate(double offsetSeconds) {
    // The date is taken from the virtual clock, so it stays in step with what the feed regards as
    // now. Fractions are cut off: with now at 1000.9 s and an offset of -600, the result is the
    // date of second 400.
    const double unix = platform::Scheduler::shared().nowWall().addingSeconds(offsetSeconds).unixSeconds();
    const auto at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(unix), QTimeZone::utc());
    return at.toString(Qt::ISODate).toStdString();
  }
  // A refresh still running is preferred to the last one that ended; before any refresh the result
  // is an empty string.
  std::string lastRefreshCause() const {
    const auto& timer = refreshTimer;
    if (timer.current()) return timer.current()->cause;
    return timer.lastEnded() ? timer.lastEnded()->cause : std::string();
  }
};

}  // namespace

// The five rows share one model and one refresh timer, so each round first puts back the state it
// reads: the last refresh, the grace timer and the held push.
TEST_F(HomeFeedHandlersTest, ScenePhaseChangesRefreshAfterTheBackgroundAndPresentHeldPushesOnActive) {
  struct Case {
    const char* name;
    HandlersPhase before;
    HandlersPhase now;
    bool graceRunning;
    // foreground-quick is expected while the grace timer is still held and foreground once it is
    // gone, so the cause tells the two returns apart.
    std::optional<std::string> refreshCause;  // none: no refresh
    bool presentsPush;
  };
  const std::vector<Case> cases = {
      {"back within the grace period", HandlersPhase::background, HandlersPhase::active, true, "foreground-quick", true},
      {"back after the grace period", HandlersPhase::background, HandlersPhase::active, false, "foreground", true},
      {"inactive to active", HandlersPhase::inactive, HandlersPhase::active, false, std::nullopt, true},
      {"active to inactive", HandlersPhase::active, HandlersPhase::inactive, false, std::nullopt, false},
      {"to the background", HandlersPhase::active, HandlersPhase::background, false, std::nullopt, false},
  };
  auto model = loadedModel();
  auto& grace = backgroundStreamGrace;
  for (const auto& c : cases) {
    // A finished refresh named launch is recorded first. A row that expects no refresh can then
    // check that launch is still the latest cause, instead of reading what the previous row left.
    refreshTimer.begin("launch");
    refreshTimer.finish();
    // The task itself returns at once. The row needs just a timer stored in grace, which is what
    // marks the grace period as running.
    if (c.graceRunning) grace.timer = platform::TaskHandle<>::start([]() -> QCoro::Task<void> { co_return; });
    // Tabs opened in earlier rounds stay open, so each row uses its own conversation id; a shared
    // id would let an old tab pass for a newly presented push.
    const std::string pushed = std::string("pushed-") + c.name;
    model->routing().pushGate.pending = OpenedVMTarget{.vmName = "dev", .conversationID = pushed};
    const auto before = serviceRefreshes();

    model->sceneChanged(c.before, c.now);
    finishHandlers(*model);

    EXPECT_EQ(model->routing().scenePhase.peek(), c.now) << c.name;
    // The timer must be gone after the handler, including in the first row, where one was stored;
    // a timer left over could still end the streams of a window in use.
    EXPECT_FALSE(grace.hasTimer()) << c.name;
    if (c.refreshCause) {
      EXPECT_EQ(lastRefreshCause(), *c.refreshCause) << c.name;
      EXPECT_EQ(serviceRefreshes(), before + 1) << c.name;
    } else {
      EXPECT_EQ(lastRefreshCause(), "launch") << c.name;
      EXPECT_EQ(serviceRefreshes(), before) << c.name;
    }
    // The push leaves the gate exactly when it is presented. In the two rows that leave the active
    // phase it has to stay held for the next activation.
    EXPECT_EQ(model->routing().pushGate.pending.has_value(), !c.presentsPush) << c.name;
    const auto& tabs = model->workspace().tabs().tabs();
    const bool opened =
        std::any_of(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.conversationID == pushed; });
    EXPECT_EQ(opened, c.presentsPush) << c.name;
    // Clears what a failed or non-presenting row may leave, so the next row starts without a timer
    // or a held push.
    grace.cancel();
    model->routing().pushGate.pending.reset();
  }
}

// A feed hears the notification centre and reads the settings of the app services it is given, not the process's.
TEST_F(HomeFeedHandlersTest, AFeedUsesTheServicesItIsGiven) {
  server.addVM("dev", tokenOf("a"));
  server.addVM("other", tokenOf("a"));
  signIn({"a"}, "a");
  // This centre is separate from the process's default one, so the test can post to each and see
  // which of them the feed hears.
  platform::NotificationCenter center;
  platform::UserDefaults& settings = platform::UserDefaults::suite("homefeed-given-services");
  AppServices given{.platform = platform::AppContext(platform::AppContext::Services{
                        .scheduler = &vs, .keychain = keychain, .standardDefaults = &settings,
                        .notificationCenter = &center})};
  given.accounts.sessions = &sessions;
  HomeFeedInputs in = inputs("a");
  // The model is given a pointer to these services, so they are declared before it and outlive it.
  in.app = &given;
  HomeFeedModel model(in, *defaults, {});
  model.environment().followStreams = false;
  run(model.reload());
  model.startObservingAppNotifications();
  const auto before = serviceRefreshes();

  // Posting on the default centre must start no handler; the same notification on the given centre
  // then starts one.
  platform::NotificationCenter::defaultCenter().post(ChatWakeResync::didWakeResyncNotification());
  vs.runUntilIdle();
  EXPECT_TRUE(model.handlerTasks().empty());
  center.post(ChatWakeResync::didWakeResyncNotification());
  vs.runUntilIdle();
  EXPECT_EQ(model.handlerTasks().size(), 1u);
  finishHandlers(model);
  EXPECT_EQ(serviceRefreshes(), before + 1);
  model.stopObservingAppNotifications();

  // The two stores hold different names, so the answer shows which one was read: other from the
  // given settings, dev from the process's.
  settings.set("newChat.lastUsedVM", std::string("other"));
  platform::UserDefaults::standard().set("newChat.lastUsedVM", std::string("dev"));
  EXPECT_EQ(model.defaultNewChatVM(), std::string("other"));
}

TEST_F(HomeFeedHandlersTest, APhaseStoredFromOutsideRunsTheHandlerOnce) {
  auto model = loadedModel();
  model->startFollowingFeedEvents();
  const auto before = serviceRefreshes();
  // The clock runs between the two changes, so the watcher sees the background phase before the
  // active one. Set back to back, they could look like no change at all.
  model->routing().scenePhase.set(HandlersPhase::background);
  vs.runUntilIdle();
  model->routing().scenePhase.set(HandlersPhase::active);
  vs.runUntilIdle();
  finishHandlers(*model);
  EXPECT_EQ(lastRefreshCause(), "foreground");
  EXPECT_EQ(serviceRefreshes(), before + 1);
  // Calling the handler directly is not handled a second time by the watcher.
  model->sceneChanged(HandlersPhase::active, HandlersPhase::background);
  vs.runUntilIdle();
  model->sceneChanged(HandlersPhase::background, HandlersPhase::active);
  finishHandlers(*model);
  // Each return from the background adds one refresh: the one through the watcher gave before + 1,
  // and the one through the direct calls gives before + 2. A phase handled twice would give a
  // higher count.
  EXPECT_EQ(serviceRefreshes(), before + 2);
  model->stopFollowingFeedEvents();
}

TEST_F(HomeFeedHandlersTest, EachWakeRunsItsOwnRefresh) {
  auto model = loadedModel();
  model->startObservingAppNotifications();
  const auto before = serviceRefreshes();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Two wakes in quick succession start two refreshes; the older one's reload yields to the newer one.
  center.post(ChatWakeResync::didWakeResyncNotification());
  center.post(ChatWakeResync::didWakeResyncNotification());
  vs.runUntilIdle();
  // Each wake has its own task and a new one does not replace the old, so both have to be finished
  // before anything is counted.
  EXPECT_EQ(model->handlerTasks().size(), 2u);
  finishHandlers(*model);
  EXPECT_EQ(lastRefreshCause(), "wake");
  const auto afterTwo = serviceRefreshes();
  // The older reload may yield before it has asked the service, so two wakes can lead to one
  // request or two. The exact number is not fixed, and the count becomes the new starting point.
  EXPECT_GE(afterTwo, before + 1);
  center.post(ChatWakeResync::didWakeResyncNotification());
  vs.runUntilIdle();
  finishHandlers(*model);
  // A wake on its own has no newer one to yield to, so here the count is exact.
  EXPECT_EQ(serviceRefreshes(), afterTwo + 1);
  model->stopObservingAppNotifications();
}

TEST_F(HomeFeedHandlersTest, TheStartIntentOpensVoiceModeOnce) {
  auto model = loadedModel();
  model->startObservingAppNotifications();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The intent posts its request three times; the first one opens the voice screen for the feed's account.
  for (int i = 0; i < 3; ++i) center.post("startVoiceModeRequested");
  vs.runUntilIdle();
  EXPECT_EQ(model->actions().voiceProvider.peek(), std::optional<VoiceProviderKind>(VoiceProviderKind::openai));
  EXPECT_EQ(model->actions().voiceAccountID.peek(), std::optional<std::string>("a"));
  // One dismissal has to be enough. If the repeated posts had queued further starts, the voice
  // screen would be back at the final check.
  model->dismissVoiceScreen();
  model->stopObservingAppNotifications();
  center.post("startVoiceModeRequested");
  vs.runUntilIdle();
  EXPECT_FALSE(model->actions().voiceProvider.peek().has_value());
}

TEST_F(HomeFeedHandlersTest, LeavingTheConversationsModeCancelsAndClearsTheServerSearch) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->environment().followStreams = false;
  model->startFollowingFeedEvents();
  // The blanks at both ends are part of the test: the search that starts below is for the trimmed
  // words.
  model->sidebar().searchQuery.set(std::string("  deploy script  "));
  model->sidebar().sceneModeRaw.set(std::string(rawValue(HomeMode::conversations)));
  vs.runUntilIdle();
  EXPECT_EQ(model->sidebar().serverSearchQuery.peek(), "deploy script");
  ASSERT_TRUE(model->sidebar().serverSearchTask.has_value());
  // A copy of the handle is kept, because the model drops its own when the mode changes and the
  // cancellation could not be seen afterwards.
  const auto running = *model->sidebar().serverSearchTask;

  // A failed VM is planted while the search runs, so the empty set below shows that leaving the
  // mode clears it.
  model->sidebar().serverSearchFailed.set({"dev"});
  model->sidebar().sceneModeRaw.set(std::string(rawValue(HomeMode::vms)));
  vs.runUntilIdle();
  EXPECT_TRUE(running.isCancelled());
  EXPECT_FALSE(model->sidebar().serverSearchTask.has_value());
  EXPECT_EQ(model->sidebar().serverSearchQuery.peek(), "");
  EXPECT_TRUE(model->sidebar().serverSearchHits.peek().empty());
  EXPECT_TRUE(model->sidebar().serverSearchFailed.peek().empty());

  // Words of one character are not a search: the conversations mode resets instead of starting one.
  model->sidebar().searchQuery.set(std::string("a b"));
  model->sidebar().sceneModeRaw.set(std::string(rawValue(HomeMode::conversations)));
  vs.runUntilIdle();
  EXPECT_FALSE(model->sidebar().serverSearchTask.has_value());
  EXPECT_EQ(model->sidebar().serverSearchQuery.peek(), "");
  model->stopFollowingFeedEvents();
}

TEST_F(HomeFeedHandlersTest, ShowVMConversationsNotificationNarrowsTheSidebarInTheActiveWindowOnly) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  int reveals = 0;
  // Stands in for the real sidebar and counts how often the feed asks to reveal it; a notification
  // that is ignored must leave the count alone.
  model->environment().revealSidebar = [&] { ++reveals; };
  model->startObservingAppNotifications();
  auto& center = platform::NotificationCenter::defaultCenter();

  // Malformed: no name, or a name of another type.
  center.post(kShowVMConversationsNotification);
  center.post(kShowVMConversationsNotification, nullptr, platform::UserInfo{{"object", 42}});
  vs.runUntilIdle();
  EXPECT_TRUE(model->sidebar().filterVMNames.peek().empty());
  EXPECT_EQ(reveals, 0);

  // Filters, tags and the search focus are set to something else first, so the checks can tell
  // what the notification replaces from what it leaves. The names web and db give way to dev, and
  // the tag work stays.
  model->sidebar().filterVMNames.set({"web", "db"});
  model->sidebar().filterTags.set({"work"});
  model->sidebar().searchFieldFocused.set(true);
  center.post(kShowVMConversationsNotification, nullptr, platform::UserInfo{{"object", std::string("dev")}});
  vs.runUntilIdle();
  EXPECT_EQ(model->sidebar().filterVMNames.peek(), (std::set<std::string>{"dev"}));
  EXPECT_EQ(model->sidebar().filterTags.peek(), (std::set<std::string>{"work"})) << "tag filters stay";
  EXPECT_EQ(model->sidebar().sceneModeRaw.peek(), rawValue(HomeMode::conversations));
  // The mode is also written to the feed's defaults and not just to this window's state.
  EXPECT_EQ(defaults->modeRaw(), rawValue(HomeMode::conversations));
  EXPECT_FALSE(model->sidebar().searchFieldFocused.peek());
  EXPECT_EQ(reveals, 1);

  // A feed in a window that is not the active one ignores it.
  auto& registryDefaults = platform::UserDefaults::suite("feed-handlers-windows");
  Windows registry(platform::AppContext({.scheduler = &vs, .standardDefaults = &registryDefaults}), eventMonitors);
  // The window is made directly and not activated, so a feed that finds it as its own is not in
  // the active window.
  MainWindow other("other", registry);
  model->environment().window = [&other] { return &other; };
  center.post(kShowVMConversationsNotification, nullptr, platform::UserInfo{{"object", std::string("web")}});
  vs.runUntilIdle();
  EXPECT_EQ(model->sidebar().filterVMNames.peek(), (std::set<std::string>{"dev"}));
  EXPECT_EQ(reveals, 1);
  // The lookup points at other, which is destroyed before the model because it was declared later,
  // so it is replaced while the window still exists.
  model->environment().window = [] { return nullptr; };
  model->stopObservingAppNotifications();
}

TEST_F(HomeFeedHandlersTest, ActivationRefreshOfAWindowWhoseAccountIsNoLongerActiveStartsNoStreams) {
  server.addVM("dev", tokenOf("a"));
  // Ten minutes old counts as recent activity, so dev qualifies for a stream and a missing one can
  // be put down to the account.
  server.addConversation("dev", {"c1", handlersWireDate(-600), std::string("Recent")});
  auto model = reloadedModel({"a", "b"});
  model->environment().followStreams = true;
  auto& streams = *model->vmStreamManager();

  // The window's account is active: the streams follow the feed.
  run(model->refreshOnActivation());
  EXPECT_TRUE(streams.connectedVMs().contains("dev"));
  // The first refresh's streams are dropped, so whatever is connected at the end was started by
  // the second one.
  streams.disconnectAll();

  // Another account became active (a wake or foreground refresh of this window still runs).
  auth->switchAccount("b");
  // The switch takes effect some time after the call, and refreshing earlier would still find a as
  // the active account.
  ASSERT_TRUE(settle([&] { return auth->activeID() == std::optional<std::string>("b"); }));
  run(model->refreshOnActivation());
  EXPECT_TRUE(streams.connectedVMs().empty());
}

// The activation refresh reconciles the account's streams with the feed: a VM with recent conversation activity or
// viewed lately streams, an old unviewed one does not, and a stream no longer wanted stops.
TEST_F(HomeFeedHandlersTest, ActivationRefreshReconcilesStreamsWithRecentUse) {
  // Each VM stands for one case: busy has recent activity, viewed was looked at lately, idle has
  // just an old conversation, and stale has a stream but no reason to keep it.
  for (const char* vm : {"busy", "viewed", "idle", "stale"}) server.addVM(vm, tokenOf("a"));
  server.addConversation("busy", {"c-busy", handlersWireDate(-600), std::string("Ten minutes ago")});
  server.addConversation("idle", {"c-idle", handlersWireDate(-3 * 3600), std::string("Three hours ago")});
  auto model = reloadedModel();
  model->environment().followStreams = true;
  auto& streams = *model->vmStreamManager();
  // viewed has no conversation at all, so the view recorded in the store is the one reason for it
  // to stream.
  model->syncEngine()->client()->store()->markVMViewed("viewed");
  // Opened earlier by a screen; nothing about it is recent.
  streams.connect("stale", server.agentURL("stale"));

  // One pass both starts and stops streams: busy and viewed are connected, stale is disconnected,
  // and idle is left as it was.
  run(model->refreshOnActivation());
  EXPECT_EQ(streams.connectedVMs(), (std::set<std::string>{"busy", "viewed"}));
  const auto& states = streams.connectionStates();
  // A stopped stream keeps its entry, now marked disconnected, while idle was not connected and
  // has no entry. Looking for a missing entry would therefore not detect a stopped stream.
  ASSERT_TRUE(states.contains("stale"));
  EXPECT_EQ(states.at("stale"), VMStreamManager::ConnectionState::disconnected());
  EXPECT_FALSE(states.contains("idle"));
  // The client is asked as well, since the manager's state alone would not show a stream still
  // held underneath.
  EXPECT_FALSE(model->syncEngine()->client()->hasVMStream("stale"));
  EXPECT_TRUE(model->syncEngine()->client()->hasVMStream("busy"));
  // Ends the streams this test started before the model and the loopback service go.
  streams.disconnectAll();
}
