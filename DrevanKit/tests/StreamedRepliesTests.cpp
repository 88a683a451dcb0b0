// The replies the agent streams, kept whole as their pieces arrive: read whole or from a known length, a new reply
// after one ended, and the store's changes that add pieces and end replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DrevanKit/Store.h"
#include "DrevanKit/StreamedReplies.h"
#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

TEST(StreamedRepliesTest, ReadsWholeOrFromTheKnownLengthAndStartsAnotherAfterTheEnd) {
  StreamedReplies replies;
  EXPECT_FALSE(replies.readSince("vm", "c", 0, 0));
  replies.append("vm", "c", "Deb");
  replies.append("vm", "c", "ounce");
  replies.append("vm", "d", "other");
  auto whole = replies.readSince("vm", "c", 0, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, "Debounce");
  EXPECT_EQ(whole->from, 0u);
  EXPECT_FALSE(whole->finished);
  // A screen that showed "Deb" of this reply gets the rest; one that knew another reply, or more than there is,
  // gets it whole.
  struct Case {
    std::uint64_t id;
    std::size_t length;
    std::size_t from;
    std::string text;
  };
  for (const Case& c : {Case{whole->id, 3, 3, "ounce"}, Case{whole->id, 8, 8, ""}, Case{whole->id + 99, 3, 0, "Debounce"},
                        Case{whole->id, 20, 0, "Debounce"}}) {
    const auto read = replies.readSince("vm", "c", c.id, c.length);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->from, c.from) << c.length;
    EXPECT_EQ(read->text, c.text) << c.length;
  }
  // Ended, it stays readable; the next piece starts another reply.
  replies.finish("vm", "c");
  EXPECT_TRUE(replies.readSince("vm", "c", whole->id, 3)->finished);
  EXPECT_EQ(replies.readSince("vm", "c", whole->id, 3)->text, "ounce");
  replies.append("vm", "c", "Next");
  const auto next = replies.readSince("vm", "c", whole->id, 3);
  ASSERT_TRUE(next);
  EXPECT_NE(next->id, whole->id);
  EXPECT_EQ(next->text, "Next");
  EXPECT_EQ(replies.readSince("vm", "d", 0, 0)->text, "other");
  replies.clear();
  EXPECT_FALSE(replies.readSince("vm", "d", 0, 0));
}

TEST(StreamedRepliesTest, KeepsABoundedNumberOfEndedReplies) {
  StreamedReplies replies;
  const std::size_t made = StreamedReplies::kFinishedKept + 5;
  for (std::size_t i = 0; i < made; ++i) {
    replies.append("vm", "c" + std::to_string(i), "text");
    replies.finish("vm", "c" + std::to_string(i));
  }
  replies.append("vm", "open", "still streaming");
  std::size_t kept = 0;
  for (std::size_t i = 0; i < made; ++i) kept += replies.readSince("vm", "c" + std::to_string(i), 0, 0) ? 1 : 0;
  EXPECT_EQ(kept, StreamedReplies::kFinishedKept);
  EXPECT_FALSE(replies.readSince("vm", "c0", 0, 0)) << "the oldest ended reply is kept";
  EXPECT_TRUE(replies.readSince("vm", "open", 0, 0));
}

// Pieces published by the stream add to the reply; a new agent message of the stream, or the turn's end, ends it; an
// agent message the stream brings again unchanged does not.
TEST(StreamedRepliesTest, TheStoresChangesAddPiecesAndEndReplies) {
  ClockedStore cs;
  Store& store = cs.store;
  store.upsertConversation("vm", conversation("c"), false);
  auto frame = [](std::vector<DrevanWire::DrevanMessage> messages, std::optional<bool> working) {
    StreamFrameWrite w;
    w.conversationID = "c";
    w.vmName = "vm";
    w.messages = std::move(messages);
    w.working = working;
    return std::vector<StreamFrameWrite>{w};
  };
  auto reply = [&] { return store.streamedReplies().readSince("vm", "c", 0, 0); };
  store.applyStreamFrames(frame({}, true), std::nullopt);
  store.publish(StoreChange::streamDelta("c", "vm", "One "));
  store.publish(StoreChange::streamDelta("c", "vm", "two"));
  ASSERT_TRUE(reply());
  EXPECT_EQ(reply()->text, "One two");
  EXPECT_FALSE(reply()->finished);
  store.applyStreamFrames(frame({message("a1", "c", 1, "One two", "agent")}, std::nullopt), std::nullopt);
  EXPECT_TRUE(reply()->finished) << "the reply's message did not end it";

  store.publish(StoreChange::streamDelta("c", "vm", "Three"));
  const auto third = reply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->text, "Three");
  store.applyStreamFrames(frame({message("a1", "c", 1, "One two", "agent")}, std::nullopt), std::nullopt);
  EXPECT_FALSE(reply()->finished) << "an unchanged message brought again ended the reply";
  store.applyStreamFrames(frame({}, false), std::nullopt);
  EXPECT_TRUE(reply()->finished) << "the turn's end did not end the reply";
  EXPECT_EQ(reply()->id, third->id);
}

}  // namespace
