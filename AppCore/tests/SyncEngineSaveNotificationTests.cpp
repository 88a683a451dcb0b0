/*
 * Checks how save notifications are flattened into key/value maps, and when a dispatcher posts or
 * holds them. A payload's userInfo() builds the map, and dispatch() leaves the post to the main
 * queue, which here turns only when the virtual scheduler is pumped; an observer then appends the
 * map to a vector. An inactive dispatcher holds its payloads until voice mode turns on, and then
 * posts them merged and marked as coalesced. Each dispatcher test therefore installs its scheduler
 * before the first dispatch, and pumps it before expecting any delivery.
 */
#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <string>
#include <thread>
#include <vector>

#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using Payload = SyncEngineSaveNotificationPayload;
namespace Key = SyncEngineSaveNotificationUserInfoKey;

namespace {

// Returns the keys in the map's own iteration order. The tests compare them with alphabetical
// lists, so they count on UserInfo being sorted by key.
std::vector<std::string> keys(const platform::UserInfo& info) {
  std::vector<std::string> out;
  for (const auto& [k, v] : info) out.push_back(k);
  return out;
}

// The key has to be present, as the result of find is used directly; tests check optional keys
// with contains instead. any_cast throws unless T is exactly the stored type, so each call also
// pins that type: an int64 value cannot be read as int.
template <typename T>
T get(const platform::UserInfo& info, std::string_view key) {
  return std::any_cast<T>(info.find(key)->second);
}

}  // namespace

TEST(SyncEngineSaveNotificationPayload, Flattening) {
  EXPECT_EQ(keys(Payload::vms().userInfo()), (std::vector<std::string>{"kind"}));
  EXPECT_EQ(get<std::string>(Payload::vms().userInfo(), Key::kind), "vms");

  // Without a conversation ID, a conversation payload flattens to its kind alone, and the message
  // IDs it carries are left out too.
  Payload orphan;
  orphan.kind = SyncEngineSaveNotificationKind::conversation;
  orphan.messageIDs = {"m1"};
  EXPECT_EQ(keys(orphan.userInfo()), (std::vector<std::string>{"kind"}));

  // Once there is a conversation ID, messageIDs is written even when empty, while a missing VM
  // name gets no key. For working, false is a value and is written; only nullopt leaves the key
  // out, as the last check of this group shows.
  const auto empty = Payload::conversation("c1", std::nullopt, {}, false).userInfo();
  EXPECT_EQ(keys(empty), (std::vector<std::string>{"conversationID", "kind", "messageIDs", "working"}));
  EXPECT_TRUE(get<std::vector<std::string>>(empty, Key::messageIDs).empty());
  EXPECT_FALSE(get<bool>(empty, Key::working));
  EXPECT_FALSE(Payload::conversation("c1", "vm", {"a"}, std::nullopt).userInfo().contains("working"));

  // 5'000'000'000 is above the 32-bit limit of 2'147'483'647, so the byte count must be stored as
  // int64. The message count is stored as a plain int.
  const auto progress = Payload::streamProgress("c", "vm", 5'000'000'000LL, 7).userInfo();
  EXPECT_EQ(get<std::int64_t>(progress, Key::progressBytes), 5'000'000'000LL);
  EXPECT_EQ(get<int>(progress, Key::progressMessages), 7);
  EXPECT_EQ(get<std::string>(progress, Key::vmName), "vm");

  const auto connection = Payload::streamConnection("c", std::nullopt, false, 3, std::string("timeout")).userInfo();
  EXPECT_EQ(get<int>(connection, Key::streamAttempt), 3);
  EXPECT_FALSE(get<bool>(connection, Key::streamConnected));
  EXPECT_EQ(get<std::string>(connection, Key::streamErrorKind), "timeout");

  EXPECT_EQ(get<std::string>(Payload::streamDelta("c", std::nullopt, "hi").userInfo(), Key::streamDeltaText), "hi");
  EXPECT_EQ(get<std::string>(Payload::conversationListChanged("n").userInfo(), Key::newerConversationID), "n");
  EXPECT_EQ(get<std::string>(Payload::streamHydrationComplete("c", std::nullopt).userInfo(), Key::kind),
            "streamHydrationComplete");
}

TEST(SyncEngineSaveNotificationKind, RawValuesAndStoredDataTest) {
  namespace K = SyncEngineSaveNotificationKinds;
  EXPECT_EQ(K::fromRawValue("conversationListChanged"), SyncEngineSaveNotificationKind::conversationListChanged);
  EXPECT_EQ(K::fromRawValue("VMS"), std::nullopt);
  // A kind that is unknown or missing counts as a possible change of stored data, so a new kind
  // leads to a needless refresh, not a missed one. The four stream kinds below are the ones known
  // to leave the data alone.
  for (const char* yes : {"vms", "conversation", "conversationListChanged", "something"}) {
    EXPECT_TRUE(K::mayChangeStoredData(std::string(yes))) << yes;
  }
  EXPECT_TRUE(K::mayChangeStoredData(std::nullopt));
  for (const char* no : {"streamConnection", "streamProgress", "streamHydrationComplete", "streamDelta"}) {
    EXPECT_FALSE(K::mayChangeStoredData(std::string(no))) << no;
  }
}

TEST(SyncEngineSaveNotificationDispatcher, PostsOnTheMainQueueInDispatchOrder) {
  SyncEngineSaveNotificationDispatcher dispatcher;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  platform::NotificationCenter center;
  std::vector<platform::UserInfo> received;
  std::vector<bool> onMain;
  // Starts as a non-null value that is only compared, never dereferenced. The nullptr check near
  // the end can then pass only if the observer ran and overwrote it.
  const void* sender = reinterpret_cast<const void*>(1);
  // With postingThread the callback runs on whichever thread posts, so the thread check inside it
  // shows where the dispatcher itself posted from. Delivery on a main queue would hide a post made
  // from the worker.
  auto token = center.addObserver(
      SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification& n) {
        received.push_back(n.userInfo);
        onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        sender = n.object;
      });

  std::thread worker([&center, &dispatcher] {
    for (int i = 0; i < 5; ++i) {
      dispatcher.dispatch(Payload::conversation("c" + std::to_string(i), std::nullopt, {}, true), center);
    }
  });
  // Joining first means all five dispatch calls are over before the vector is read. The vector
  // needs no lock, because the callbacks append to it only while this thread pumps.
  worker.join();
  EXPECT_TRUE(received.empty());  // nothing runs before the main queue turns
  vs.pump();
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(get<std::string>(received[static_cast<std::size_t>(i)], Key::conversationID), "c" + std::to_string(i));
    EXPECT_FALSE(received[static_cast<std::size_t>(i)].contains("coalesced"));
    EXPECT_TRUE(onMain[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(sender, nullptr);

  // Voice mode on with nothing held posts nothing; turning it on again does not flush.
  dispatcher.setVoiceModeActive(true);
  dispatcher.setVoiceModeActive(true);
  dispatcher.setVoiceModeActive(false);
  vs.pump();
  EXPECT_EQ(received.size(), 5u);
  center.removeObserver(token);

  EXPECT_EQ(SyncEngineSaveNotificationDispatcher::createVMDidFail(), "dev.orvek.app.createVMDidFail");
  EXPECT_FALSE(dispatcher.scenePhaseObserverStarted());
  dispatcher.startScenePhaseObserver();
  EXPECT_TRUE(dispatcher.scenePhaseObserverStarted());
}

TEST(SyncEngineSaveNotificationDispatcher, HeldPayloadsAreCoalescedWhenVoiceModeStarts) {
  SyncEngineSaveNotificationDispatcher dispatcher;
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  platform::NotificationCenter center;
  std::vector<platform::UserInfo> received;
  auto token = center.addObserver(
      SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr, platform::DeliveryQueue::postingThread,
      [&](const platform::Notification& n) { received.push_back(n.userInfo); });

  // Voice mode is put in a known off state first, because only the change from off to on flushes;
  // turning it on twice does nothing the second time.
  dispatcher.setVoiceModeActive(false);
  // From here dispatch() stores payloads instead of queueing posts, which is why the pump after
  // the seven calls delivers nothing.
  dispatcher.setActiveForTesting(false);
  dispatcher.dispatch(Payload::vms(), center);
  dispatcher.dispatch(Payload::vms(), center);
  dispatcher.dispatch(Payload::conversation("c1", std::string("box"), {"m1"}, true), center);
  dispatcher.dispatch(Payload::conversation("c1", std::string("box"), {"m2"}, false), center);
  dispatcher.dispatch(Payload::streamDelta("c1", std::nullopt, "text"), center);
  dispatcher.dispatch(Payload::conversationListChanged("old"), center);
  dispatcher.dispatch(Payload::conversationListChanged("new"), center);
  vs.pump();
  EXPECT_TRUE(received.empty());

  dispatcher.setVoiceModeActive(true);
  vs.pump();
  // Seven held payloads come out as three notifications, as repeats of a kind for the same target
  // are merged. The loop below finds them by kind, so the test does not depend on the order of the
  // flush.
  ASSERT_EQ(received.size(), 3u);
  for (const auto& info : received) EXPECT_TRUE(get<bool>(info, Key::coalesced));
  bool sawConversation = false, sawList = false;
  for (const auto& info : received) {
    const auto kind = get<std::string>(info, Key::kind);
    if (kind == "conversation") {
      sawConversation = true;
      // The merged notification drops the message IDs and the working flag, although the held
      // payloads had "m1" with true and "m2" with false. A receiver must therefore reload the
      // whole conversation. The VM name is kept.
      EXPECT_TRUE(get<std::vector<std::string>>(info, Key::messageIDs).empty());
      EXPECT_FALSE(info.contains("working"));
      EXPECT_EQ(get<std::string>(info, Key::vmName), "box");
    }
    if (kind == "conversationListChanged") {
      sawList = true;
      // For list changes the last held payload wins: "old" and then "new" gives "new".
      EXPECT_EQ(get<std::string>(info, Key::newerConversationID), "new");
    }
  }
  EXPECT_TRUE(sawConversation);
  EXPECT_TRUE(sawList);

  // Flushing made the dispatcher active again: later payloads post at once, uncoalesced.
  dispatcher.setVoiceModeActive(false);
  received.clear();
  dispatcher.dispatch(Payload::vms(), center);
  vs.pump();
  ASSERT_EQ(received.size(), 1u);
  // An ordinary post has no coalesced key at all, rather than one set to false, so receivers have
  // to test for its presence.
  EXPECT_FALSE(received[0].contains("coalesced"));
  center.removeObserver(token);
}

// Two apps in one process: each holds its own payloads, and one app's voice session posts only what its own
// dispatcher held, to its own centre.
TEST(SyncEngineSaveNotificationDispatcher, TwoAppsHoldTheirPayloadsApart) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  struct App {
    SyncEngineSaveNotificationDispatcher dispatcher;
    platform::NotificationCenter center;
    std::vector<platform::UserInfo> received;
    platform::ObserverToken token;
  } first, second;
  // The callback captures the pointer by value, because the loop variable is gone after each turn.
  // It points into first and second, so both must stay in place until their observers are removed
  // at the end.
  for (App* app : {&first, &second}) {
    app->token = app->center.addObserver(
        SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr, platform::DeliveryQueue::postingThread,
        [app](const platform::Notification& n) { app->received.push_back(n.userInfo); });
  }

  first.dispatcher.setActiveForTesting(false);
  first.dispatcher.dispatch(Payload::conversationListChanged("held"), first.center);
  second.dispatcher.dispatch(Payload::conversationListChanged("posted"), second.center);
  vs.pump();
  EXPECT_TRUE(first.received.empty());  // the first app's dispatcher is suspended; the second's is not
  ASSERT_EQ(second.received.size(), 1u);
  EXPECT_FALSE(second.received[0].contains("coalesced"));

  // The second app's voice session leaves the first app's held payload where it is.
  second.dispatcher.setVoiceModeActive(true);
  vs.pump();
  EXPECT_TRUE(first.received.empty());
  EXPECT_EQ(second.received.size(), 1u);

  // setVoiceModeActive takes no centre, so the flush has to use the one given to dispatch() when
  // the payload was held. That centre must still exist at this point.
  first.dispatcher.setVoiceModeActive(true);
  vs.pump();
  ASSERT_EQ(first.received.size(), 1u);
  EXPECT_EQ(get<std::string>(first.received[0], Key::newerConversationID), "held");
  EXPECT_TRUE(get<bool>(first.received[0], Key::coalesced));
  EXPECT_EQ(second.received.size(), 1u);

  // The started flag belongs to one dispatcher, not to the process, so starting the first leaves
  // the second unstarted.
  first.dispatcher.startScenePhaseObserver();
  EXPECT_FALSE(second.dispatcher.scenePhaseObserverStarted());
  for (App* app : {&first, &second}) app->center.removeObserver(app->token);
}
