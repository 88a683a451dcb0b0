// The voice event queue: bounded at 50, drained oldest first, and the two change-detecting maps.

#include <gtest/gtest.h>

#include "App/VoiceTools/VoiceEventBus.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

using namespace orvek::VoiceToolHandlers;
using namespace orvek;

namespace {

// Posts numbered events to a bounded queue, drains it, and feeds status notes to the same bus to
// see which of them count as changes. The numbered summaries show which events survived. The first
// test also captures the log through a callback, so posting and keeping can be told apart. The
// last one turns each listed kind into its word and back.
VoiceEvent vmEvent(int i) {
  return {.kind = VoiceEvent::Kind::vmCreated, .summary = "Creating VM vm" + std::to_string(i) + ".",
          .vmName = "vm" + std::to_string(i), .conversationID = std::nullopt, .at = platform::Instant{}};
}

TEST(VoiceEventBus, KeepsTheNewestFiftyAndDrainsOldestFirst) {
  std::vector<std::string> lines;
  VoiceEventBus bus(VoiceToolLog{[&](std::string_view provider, VoiceLogLevel, std::string line) {
    EXPECT_EQ(provider, "events");
    lines.push_back(std::move(line));
  }});
  for (int i = 0; i < 53; ++i) bus.post(vmEvent(i));
  // Logging happens per post, not per kept event: 53 posts give 53 lines, though vm0, vm1 and vm2
  // (53 - 50 = 3) are pushed out of the queue.
  EXPECT_EQ(lines.front(), "post vm_created: Creating VM vm0.");
  EXPECT_EQ(lines.size(), 53u);
  auto drained = bus.drain();
  ASSERT_EQ(drained.size(), 50u);
  EXPECT_EQ(drained.front(), vmEvent(3));
  EXPECT_EQ(drained.back(), vmEvent(52));
  EXPECT_TRUE(bus.drain().empty());
}

TEST(VoiceEventBus, NotesReportOnlyRealChanges) {
  VoiceEventBus bus;
  EXPECT_FALSE(bus.noteWorking("c", false));  // no entry counts as not working
  EXPECT_FALSE(bus.noteWorking("c", true));
  EXPECT_TRUE(bus.noteWorking("c", false));
  EXPECT_FALSE(bus.noteWorking("c", false));

  EXPECT_TRUE(bus.noteStatus("a", "creating"));  // first sight
  EXPECT_FALSE(bus.noteStatus("a", "creating"));
  EXPECT_TRUE(bus.noteStatus("a", "running"));
  EXPECT_EQ(bus.lastKnownStatusByVM().at("a"), "running");
  bus.post(vmEvent(1));
  bus.drain();
  EXPECT_EQ(bus.lastWorkingByConversation().at("c"), false);  // draining keeps the maps
}

TEST(VoiceEventBus, KindWordsRoundTrip) {
  for (auto kind : {VoiceEvent::Kind::vmCreated, VoiceEvent::Kind::vmStatusChanged,
                    VoiceEvent::Kind::conversationAgentReply, VoiceEvent::Kind::conversationStarted}) {
    EXPECT_EQ(voiceEventKind(voiceEventKindWord(kind)), kind);
  }
  // A word outside the known set gives nullopt, not some default kind.
  EXPECT_EQ(voiceEventKind("vm_deleted"), std::nullopt);
}

}  // namespace
