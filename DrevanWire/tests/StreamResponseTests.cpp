/*
 * Decodes hand-written stream frames and checks which optional parts of a StreamResponse come out,
 * and with what values. One test walks through valid frames, the next lists bodies that must
 * throw, the third compares the text captured for an arbitrary JSON value, and the last encodes
 * receipts and marks and reads them back. Larger bodies are spliced together from two shared JSON
 * fragments. No test changes shared state, so their order does not matter.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/StreamResponse.h"

#include <gtest/gtest.h>

using DrevanWire::APIWireDecoding;
using namespace DrevanWire;

namespace {

StreamResponse frame(std::string_view json) { return APIWireDecoding::decode<StreamResponse>(json); }

// Adds up the has_value() flags as 0 or 1, so the sum is the number of parts present. A new part
// of StreamResponse has to be added here as well, or a frame that wrongly carries it would still
// give the expected count.
int presentParts(const StreamResponse& f) {
  return f.conversationID.has_value() + f.messages.has_value() + f.conversation.has_value() +
         f.conversationState.has_value() + f.heartbeat.has_value() + f.conversationListUpdate.has_value() +
         f.conversationListPatch.has_value() + f.snapshotComplete.has_value() + f.streamDelta.has_value() +
         f.conversationReads.has_value() + f.conversationRead.has_value() + f.conversationUnread.has_value() +
         f.maxSequenceID.has_value();
}

const char* kConversation =
    R"({"conversation_id":"c1","user_initiated":true,"created_at":"2024-01-02T03:04:05Z",
        "updated_at":"2024-01-02T03:04:05Z","archived":false})";
// The sequence ID is 2^53 + 1, which a double cannot hold. A decoder that went through double
// would yield 9007199254740992 and fail the comparisons below.
const char* kMessage =
    R"({"message_id":"m1","conversation_id":"c1","sequence_id":9007199254740993,"type":"user",
        "created_at":"2024-01-02T03:04:05Z","user_data":"hi"})";

}  // namespace

TEST(StreamResponse, EachKindOfFrame) {
  EXPECT_EQ(presentParts(frame("{}")), 0);

  auto heartbeat = frame(R"({"heartbeat":true})");
  EXPECT_EQ(heartbeat.heartbeat, true);
  // The count shows that the key filled its own part and no other, which the value check alone
  // would miss.
  EXPECT_EQ(presentParts(heartbeat), 1);

  // An empty array is a present, empty list, while null leaves the part absent. The two must stay
  // distinguishable.
  EXPECT_TRUE(frame(R"({"messages":[]})").messages->empty());
  EXPECT_FALSE(frame(R"({"messages":null})").messages.has_value());

  auto messages = frame(std::string(R"({"conversation_id":"c1","max_sequence_id":9007199254740993,"messages":[)") +
                        kMessage + "]}");
  EXPECT_EQ(messages.conversationID, "c1");
  EXPECT_EQ(messages.maxSequenceID, 9007199254740993LL);
  ASSERT_EQ(messages.messages->size(), 1u);
  EXPECT_EQ(messages.messages->at(0).sequenceID, 9007199254740993LL);
  EXPECT_EQ(messages.messages->at(0).derived().displayText, "hi");

  auto conversation = frame(std::string(R"({"conversation":)") + kConversation +
                            R"(,"conversation_state":{"conversation_id":"c1","working":true,"model":"m"}})");
  EXPECT_EQ(conversation.conversation->conversationID, "c1");
  EXPECT_EQ(conversation.conversationState->working, true);
  EXPECT_EQ(conversation.conversationState->model, "m");

  auto update = frame(std::string(R"({"conversation_list_update":{"type":"upsert","conversation":)") +
                      kConversation + R"(,"conversation_id":"c1"}})");
  EXPECT_EQ(update.conversationListUpdate->type, "upsert");
  EXPECT_EQ(update.conversationListUpdate->conversation->conversationID, "c1");

  // A false must arrive as a present value: an absent optional does not compare equal to false, so
  // this also proves presence.
  auto snapshot = frame(R"({"snapshot_complete":false})");
  EXPECT_EQ(snapshot.snapshotComplete, false);

  auto delta = frame(R"({"stream_delta":{"type":"text","text":"par","index":2}})");
  EXPECT_EQ(delta.streamDelta, (StreamDelta{"text", "par", 2}));
  // Empty text is valid and the index may be left out, but a delta without any text is among the
  // failing bodies below.
  EXPECT_EQ(frame(R"({"stream_delta":{"type":"text","text":""}})").streamDelta, (StreamDelta{"text", "", {}}));

  // One frame may carry several parts at once, and each is read from its own key.
  auto reads = frame(R"({"conversation_reads":{"first_seen_at":5,"receipts":[{"conversation_id":"a","read_at":7}],
      "unread_marks":[{"conversation_id":"b","unread_at":9}]},
      "conversation_read":{"conversation_id":"a","read_at":8},
      "conversation_unread":{"conversation_id":"b","unread_at":10}})");
  EXPECT_EQ(reads.conversationReads, (ConversationReads{5, {{"a", 7}}, {{"b", 9}}}));
  EXPECT_EQ(reads.conversationRead, (ConversationReadReceipt{"a", 8}));
  EXPECT_EQ(reads.conversationUnread, (ConversationUnreadMark{"b", 10}));
  // Both lists may be missing and then read as empty; first_seen_at may not.
  EXPECT_EQ(frame(R"({"conversation_reads":{"first_seen_at":5}})").conversationReads, (ConversationReads{5, {}, {}}));

  auto patch = frame(R"({"conversation_list_patch":{"old_hash":"h1","new_hash":"h2","at":"2024","reset":true,
      "patch":[{"op":"add","path":"/0","value":{"conversation_id":"c1"}},{"op":"move","path":"/1","from":"/0"},
               {"op":"remove","path":"/2","value":null}]}})");
  const auto& p = *patch.conversationListPatch;
  EXPECT_EQ(p.oldHash, "h1");
  EXPECT_EQ(p.newHash, "h2");
  EXPECT_EQ(p.at, "2024");
  EXPECT_EQ(p.reset, true);
  ASSERT_EQ(p.patch.size(), 3u);
  // The value is kept as JSON text rather than decoded into a conversation.
  EXPECT_EQ(p.patch[0].value->rawData, R"({"conversation_id":"c1"})");
  EXPECT_EQ(p.patch[1].from, "/0");
  EXPECT_FALSE(p.patch[1].value.has_value());
  // An explicit null counts as no value, the same as the missing key of the move above.
  EXPECT_FALSE(p.patch[2].value.has_value());
  // The old hash, time and reset flag may be left out. The patch list may be empty but must be
  // there, as the failing bodies show.
  EXPECT_TRUE(frame(R"({"conversation_list_patch":{"new_hash":"h","patch":[]}})").conversationListPatch->patch.empty());
}

TEST(StreamResponse, FailuresFailTheWholeFrame) {
  // Each body has a wrong type, a missing required member, a number out of range or a cut-off
  // text. An error deep inside a part must throw rather than leave that part absent.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  const std::string bad[] = {
      R"({"heartbeat":"yes"})",
      R"({"conversation_reads":{"receipts":[]}})",
      R"({"conversation_reads":{"first_seen_at":1,"receipts":[{"conversation_id":"a"}]}})",
      R"({"conversation_read":{"read_at":1}})",
      R"({"conversation_unread":{"conversation_id":"a"}})",
      R"({"conversation_list_patch":{"new_hash":"h"}})",
      R"({"conversation_list_patch":{"patch":[]}})",
      R"({"conversation_list_patch":{"new_hash":"h","patch":[{"path":"/0"}]}})",
      R"({"conversation_list_patch":{"new_hash":"h","patch":[{"op":"add"}]}})",
      R"({"stream_delta":{"type":"text"}})",
      R"({"stream_delta":{"text":"x"}})",
      R"({"max_sequence_id":9223372036854775808})",
      R"({"max_sequence_id":"1"})",
      R"({"messages":[{"message_id":"m"}]})",
      R"({"conversation_state":{}})",
      R"({"heartbeat":true,)",
  };
  for (const auto& b : bad) EXPECT_THROW(frame(b), platform::JsonError) << b;
}

TEST(StreamResponse, AnyJSONCapture) {
  struct Case {
    const char* value;
    const char* captured;
  };
  const Case cases[] = {
      {"[1, true, null, \"x\"]", "[1,true,null,\"x\"]"},
      {"-3", "-3"},
      {"2.5", "2.5"},
      {"2.0", "2"},
      {"1e20", "1e+20"},
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"\"a/b \\u0001 \\\"q\\\" \\u00e9\"", "\"a\\/b \\u0001 \\\"q\\\" \xc3\xa9\""},
      {"{ }", "{}"},
      {"[ [ ], { \"k\" : [ { } ] } ]", "[[],{\"k\":[{}]}]"},
  };
  for (const auto& c : cases) {
    auto op = APIWireDecoding::decode<ConversationListPatchOp>(std::string(R"({"op":"add","path":"/0","value":)") +
                                                               c.value + "}");
    ASSERT_TRUE(op.value.has_value()) << c.value;
    EXPECT_EQ(op.value->rawData, c.captured) << c.value;
    // The captured text is JSON equal in value to the source.
    EXPECT_EQ(platform::parseJson(op.value->rawData), platform::parseJson(c.captured));
  }
  // Members may come in any order, but all of them come.
  auto op = APIWireDecoding::decode<ConversationListPatchOp>(R"({"op":"add","path":"/0","value":{"b":1,"a":2}})");
  EXPECT_EQ(platform::parseJson(op.value->rawData), platform::parseJson(R"({"a":2,"b":1})"));
}

TEST(StreamResponse, ReceiptsAndMarksRoundTrip) {
  ConversationReadReceipt receipt{"c/1", 9007199254740993LL};
  std::string receiptJSON = platform::encodeJson(receipt);
  // Parsed values are compared, so neither key order nor the escaping of the slash in "c/1"
  // matters.
  EXPECT_EQ(platform::parseJson(receiptJSON), platform::parseJson(R"({"conversation_id":"c/1","read_at":9007199254740993})"));
  EXPECT_EQ(APIWireDecoding::decode<ConversationReadReceipt>(receiptJSON), receipt);

  ConversationUnreadMark mark{"c2", -1};
  EXPECT_EQ(APIWireDecoding::decode<ConversationUnreadMark>(platform::encodeJson(mark)), mark);
  // Here the text itself is compared, which pins the key order and shows that a zero is written
  // out, not dropped.
  EXPECT_EQ(platform::encodeJson(ConversationUnreadMark{"c", 0}), R"({"conversation_id":"c","unread_at":0})");
}
