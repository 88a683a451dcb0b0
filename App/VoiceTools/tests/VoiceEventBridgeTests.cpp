// The voice event bridge on a real cache: VM status changes and agent replies become events on its bus.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "App/VoiceTools/VoiceEventBridge.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek::VoiceToolHandlers;
using namespace orvek;

namespace {

using orvek::VoiceEvent;

// Follows a save from the cache to the voice event bus. A test changes the cache, posts the save
// notification on the fixture's own center, and waits until the bridge has finished the read that
// the save causes. The first read after the bridge is made is the baseline that later VM statuses
// are compared with, so VMs must be stored before makeBridge. Events stay on the bus until they
// are drained.
class VoiceEventBridgeTest : public voicetest::VoiceToolsFixture {
 protected:
  void saveVMs(std::vector<voicetest::ServiceVM> vms) {
    // The cache has to change before the notification goes out, because the bridge reads the cache
    // in response to it.
    setVMs(std::move(vms));
    center.post(orvek::SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr,
                orvek::SyncEngineSaveNotificationPayload::vms().userInfo());
    settle(1);
  }
  void saveConversation(const std::string& id, std::optional<bool> working) {
    center.post(orvek::SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr,
                orvek::SyncEngineSaveNotificationPayload::conversation(id, "box", {}, working).userInfo());
    // A save that carries a working flag costs one read, and one without it costs none.
    settle(working ? 1 : 0);
  }
  // Waits for `more` reads of the bridge to end.
  void settle(std::size_t more) {
    // The target is a running total, because finishedReads() counts from the bridge's creation.
    // Without a bridge there is no counter, so the scheduler is simply run until idle.
    expected += more;
    if (!bridge) return vs.runUntilIdle();
    ASSERT_TRUE(vs.runUntil([&] { return bridge->finishedReads() == expected; }));
  }
  void makeBridge(std::weak_ptr<orvek::VoiceEventBus> to) {
    bridge = std::make_unique<orvek::VoiceEventBridge>(std::move(to), engine, center, vs);
    // A new bridge counts from zero, so the old total has to go before the wait for its first
    // read.
    expected = 0;
    settle(1);
  }
  std::vector<std::string> summaries() {
    std::vector<std::string> out;
    // Draining empties the bus, so each call returns only what was posted since the last one.
    for (const auto& e : bus->drain()) out.push_back(e.summary);
    return out;
  }
  void seedMessages(const std::string& conversation, std::vector<std::pair<std::string, std::string>> typesAndTexts) {
    std::vector<DrevanWire::DrevanMessage> messages;
    int i = 0;
    for (auto& [type, text] : typesAndTexts) {
      ++i;
      DrevanWire::DrevanMessage m;
      // Ids, sequence numbers and times rise together: the first message of "c1" is "c1-m1" with
      // sequence 1 at second 1001, so list order is also age order.
      m.messageID = conversation + "-m" + std::to_string(i);
      m.conversationID = conversation;
      m.sequenceID = i;
      m.type = type;
      m.createdAt = platform::Instant::fromUnix(1000 + i);
      m.userData = text;
      messages.push_back(std::move(m));
    }
    client->store()->applyFetchedMessages(messages, conversation);
  }

  platform::NotificationCenter center;
  std::shared_ptr<orvek::VoiceEventBus> bus = std::make_shared<orvek::VoiceEventBus>(log.sink());
  // Declared after the center and the bus, so it is destroyed before them.
  std::unique_ptr<orvek::VoiceEventBridge> bridge;
  std::size_t expected = 0;
};

TEST_F(VoiceEventBridgeTest, VMStatusesBecomeEventsOnlyWhenTheyChange) {
  setVMs({{.name = "old", .status = "creating"}, {.name = "steady", .status = "running"}});
  makeBridge(bus);
  EXPECT_EQ(bus->lastKnownStatusByVM().at("old"), "creating");
  EXPECT_TRUE(bus->events().empty());  // seeding posts nothing

  // A VM absent at seeding gives both events; one already creating at seeding gives only the second.
  saveVMs({{.name = "new", .status = "creating"}, {.name = "old", .status = "creating"},
           {.name = "steady", .status = "running"}});
  EXPECT_EQ(summaries(), std::vector<std::string>{"Creating VM new."});
  saveVMs({{.name = "new", .status = "running"}, {.name = "old", .status = "running"},
           {.name = "steady", .status = "running"}});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"VM new is up and running.", "VM old is up and running."}));

  // Stopped gives nothing, a capitalised "Running" gives nothing but counts, and running again gives the event.
  saveVMs({{.name = "new", .status = "stopped"}, {.name = "old", .status = "Running"},
           {.name = "steady", .status = "running"}});
  EXPECT_TRUE(summaries().empty());
  saveVMs({{.name = "new", .status = "running"}, {.name = "old", .status = "running"},
           {.name = "steady", .status = "running"}});
  const auto events = bus->drain();
  // "new" came back from stopped, and "old" went from "Running" to "running", which counts as a
  // change because statuses are compared with case.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, VoiceEvent::Kind::vmStatusChanged);
  EXPECT_EQ(events[0].vmName, "new");
  EXPECT_EQ(events[0].conversationID, std::nullopt);
  // The event takes its time from the virtual clock, so an exact comparison works.
  EXPECT_EQ(events[0].at, vs.nowWall());
  // The log is not emptied by draining: "new" came up in the second save and again in the last.
  EXPECT_EQ(log.count("events", "post vm_status_changed: VM new is up and running."), 2u);
}

TEST_F(VoiceEventBridgeTest, AnAgentThatStopsWorkingPostsItsReply) {
  setVMs({{.name = "box"}});
  addConversation("box", "c1", 1000);
  addConversation("box", "blank", 1000);
  const std::string reply140(140, 'r');
  // The agent's text is 141 characters once its white space is trimmed. A newer "gitinfo" message
  // follows it, so the reply is not simply the last message.
  seedMessages("c1", {{"user", "do it"}, {"agent", "  " + reply140 + "x\n"}, {"gitinfo", "branch main"}});
  seedMessages("blank", {{"agent", "  \n"}, {"gitinfo", "branch main"}});
  makeBridge(bus);

  saveConversation("c1", false);  // a first save already not working: nothing
  saveConversation("c1", std::nullopt);  // no flag: nothing changes
  EXPECT_TRUE(bus->events().empty());
  // The event needs this pair: working first, then no longer working.
  saveConversation("c1", true);
  saveConversation("c1", false);
  auto events = bus->drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, VoiceEvent::Kind::conversationAgentReply);
  EXPECT_EQ(events[0].summary, "Agent reply: " + reply140 + "…");  // 141 characters: the first 140 and "…"
  EXPECT_EQ(events[0].conversationID, "c1");
  // The save names "box", but a reply event identifies only the conversation.
  EXPECT_EQ(events[0].vmName, std::nullopt);

  saveConversation("blank", true);
  saveConversation("blank", false);
  // The agent's message is only white space, so nothing is left to quote and the general sentence
  // is used.
  EXPECT_EQ(summaries(), std::vector<std::string>{"Agent finished a turn."});

  // Another account's conversation (nothing of it in this cache) posts nothing.
  saveConversation("elsewhere", true);
  saveConversation("elsewhere", false);
  EXPECT_TRUE(bus->events().empty());
}

TEST(VoiceEventBridgeSummary, RepliesAreCutAtCharactersNotBytes) {
  using orvek::VoiceEventBridge;
  EXPECT_EQ(VoiceEventBridge::replySummary(std::nullopt), "Agent finished a turn.");
  // Exactly 140 characters fit, so no ellipsis is added.
  EXPECT_EQ(VoiceEventBridge::replySummary(std::string(140, 'a')), "Agent reply: " + std::string(140, 'a'));
  std::string accented;
  // "é" is two bytes in UTF-8, so a cut at 140 bytes would keep only 70 of these letters.
  for (int i = 0; i < 141; ++i) accented += "é";
  std::string kept;
  for (int i = 0; i < 140; ++i) kept += "é";
  EXPECT_EQ(VoiceEventBridge::replySummary(accented), "Agent reply: " + kept + "…");
}

TEST_F(VoiceEventBridgeTest, AReleasedBridgeOrBusPostsNothing) {
  setVMs({{.name = "box", .status = "stopped"}});
  makeBridge(bus);
  bridge.reset();
  // With a live bridge, this change from stopped to running would post an event.
  saveVMs({{.name = "box", .status = "running"}});
  EXPECT_TRUE(bus->events().empty());

  // A bridge whose bus went: saves are ignored.
  std::weak_ptr<orvek::VoiceEventBus> gone;
  {
    // This is the only strong reference. The bridge takes its baseline while the bus is alive, and
    // the bus goes at the end of the block although the bridge remains.
    auto shortLived = std::make_shared<orvek::VoiceEventBus>();
    gone = shortLived;
    makeBridge(gone);
  }
  // The wait inside still expects this save to end as a finished read, even with no bus to post
  // to.
  saveVMs({{.name = "box", .status = "creating"}});
  EXPECT_TRUE(gone.expired());
}

}  // namespace
