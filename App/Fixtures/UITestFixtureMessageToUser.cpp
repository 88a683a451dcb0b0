// The message-to-user chat of conv-alpha-1 ("UITest.MessageUserChat"): the agent reacts to the user's message,
// answers it in a bubble, sends two files and once fails to reach the user, each through a message_user call; then
// optional reply batches to a follow-up question, in the transcript and later on the event stream.

#include <algorithm>
#include <array>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// Must equal the ID messageUserReplies gives the question in conv-alpha-1: the canned chat ends at
// 14, so the question sits at 14 + 1 = 15. messageUserLiveReplyBatches has no transcript at hand
// and relies on this number, so adding messages to the chat means changing it too, or live replies
// would point at the wrong message.
constexpr std::int64_t kQuestionSequence = 15;
constexpr std::string_view kQuestion = "are you sure it flashed?";
constexpr std::string_view kFirstMessage = "Chat marker: how many VMs do I have?";

// Picked by r % 4 in messageUserReplyBatch, so the array size and that divisor have to change
// together.
constexpr std::array<std::string_view, 4> kReplyPhrases = {
    "Reading the patched image back from the chip matched the build byte for byte, so the write itself is now proven; "
    "that shows the flash did land, but it does not yet show that the fix does what we hoped it would.",
    "After the restart the board reports the new main firmware version, so it is confirmed running. The patched "
    "path is still unproven on the device, and I am tracing it offline against the disassembly right now.",
    "Found something: a second path in the main firmware can send the same light commands without ever passing "
    "through the patched branch, so the old behaviour can still show up even with the patch in place.",
    "So the flash was real, but the patch missed an independent handler that drives the same lights. That is a gap "
    "in the patch, though it is not yet proof that it causes what you saw on the bench today.",
};

// A negative setting counts as 0, which keeps the loops and the sequence arithmetic below from
// ever seeing a negative count.
std::int64_t countDefault(const FixtureEnv& env, std::string_view key) {
  return std::max<std::int64_t>(0, env.defaults().integerForKey(key));
}

std::string messageIDOf(std::string_view conversationID, std::int64_t sequence) {
  return UITestFixtureData::messageID(conversationID, sequence);
}

// Rebuilds the target's ID from its sequence instead of looking the record up, which works because
// messageID is a pure formula: sequence 1 of conv-alpha-1 gives "msg-conv-alpha-1-1". The excerpt
// is passed in by hand and has to match the text of that message.
json::object replyTarget(std::string_view conversationID, std::int64_t sequence, std::string_view excerpt) {
  return json::object{{"target_message_id", fixture::jsonString(messageIDOf(conversationID, sequence))},
                      {"target_sequence_id", sequence},
                      {"target_excerpt", fixture::jsonString(excerpt)}};
}

// A message_user call pair whose result carries "ToolError" and "Display" inside its content block too.
std::pair<Record, Record> messageUserPair(std::string_view conversationID, std::int64_t sequence,
                                          const json::object& input, std::string_view result,
                                          const json::object& display, bool error) {
  // Uses up two sequence IDs, the call at sequence and its result at sequence + 1. This also fills
  // display_data on the result, which stays as it is below.
  auto pair = UITestFixtureData::toolCallMessages(conversationID, sequence, "message_user", input, result, display);
  // Has to come out the same as the ID toolCallMessages built, for instance "tu-message_user-5"
  // for sequence 5. The call record and display_data keep that one, so a different value here
  // would cut the result off from its call.
  const auto id = "tu-message_user-" + std::to_string(sequence);
  // By now the result's llm_data is a serialized string, so the whole message is written anew with
  // the two extra keys rather than edited in place.
  const json::object llm{
      {"Role", 0},
      {"Content", json::array{json::object{
                      {"Type", 6},
                      {"ToolUseID", fixture::jsonString(id)},
                      {"ToolError", error},
                      {"Display", display},
                      {"ToolResult", json::array{json::object{{"Type", 2}, {"Text", fixture::jsonString(result)}}}}}}},
      {"EndOfTurn", false}};
  pair.second["llm_data"] = fixture::jsonString(fixture::writeSorted(llm));
  return pair;
}

void appendPair(std::vector<Record>& list, std::pair<Record, Record> pair) {
  list.push_back(std::move(pair.first));
  list.push_back(std::move(pair.second));
}

}  // namespace

// The sequence IDs are literals: a text message takes one and a call pair two, so the chat runs 1,
// 2, 3-4, 5-6, 7-8, 9, 10-11, 12-13, 14. A message put in the middle shifts all later numbers,
// along with the 14 passed on below and kQuestionSequence.
std::vector<Record> UITestFixtureData::messageUserChatTranscript(const FixtureEnv& env, std::string_view c) {
  std::vector<Record> list;
  list.push_back(textMessage(c, 1, "user", kFirstMessage));
  list.push_back(textMessage(c, 2, "agent", "Hidden work marker: let me list them."));
  appendPair(list, toolCallMessages(c, 3, "bash", json::object{{"command", "orvek ls"}}, "6 VMs", json::object{}));
  // Shared by the reaction and the first bubble, since both answer message 1.
  const auto target = replyTarget(c, 1, kFirstMessage);
  appendPair(list, messageUserPair(c, 5, json::object{{"reaction", "\U0001F44D"}, {"reply_to", 1}},
                                   "Reacted \U0001F44D to the user's message.", target, false));
  appendPair(list, messageUserPair(c, 7,
                                   json::object{{"text", "Bubble marker: you have 6 VMs, all running."}, {"reply_to", 1}},
                                   "Sent, in response to the user's message.", target, false));
  list.push_back(textMessage(c, 9, "user", "Send me the list as a file"));
  // The call's input lists paths alone; name and size reach the record through this display
  // object.
  const json::object files{
      {"attachments", json::array{json::object{{"path", "/tmp/vms.png"}, {"name", "vms.png"}, {"size", 2048}},
                                  json::object{{"path", "/tmp/vms.txt"}, {"name", "vms.txt"}, {"size", 120}}}}};
  appendPair(list, messageUserPair(c, 10,
                                   json::object{{"text", "Attachment marker: here it is."},
                                                {"attachments", json::array{"/tmp/vms.png", "/tmp/vms.txt"}}},
                                   "Sent.", files, false));
  // The failure is stated twice: ToolError through the last argument, and chat_failed in the
  // display.
  appendPair(list, messageUserPair(c, 12, json::object{{"text", "One more thing"}},
                                   "sending to the user's chat failed: phone unreachable",
                                   json::object{{"chat_failed", true}}, true));
  list.push_back(textMessage(c, 14, "agent", "Hidden final marker: done."));
  auto replies = messageUserReplies(env, c, 14);
  list.insert(list.end(), std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  return list;
}

// Returns nothing unless one of the two counts is positive. With 0 canned and 2 live replies it
// returns just the question at after + 1, so that the live batches have a message to refer to.
std::vector<Record> UITestFixtureData::messageUserReplies(const FixtureEnv& env, std::string_view c, std::int64_t after) {
  const auto n = countDefault(env, "UITest.MessageUserReplies");
  if (n < 1 && countDefault(env, "UITest.MessageUserLiveReplies") < 1) return {};
  const std::int64_t q = after + 1;
  std::vector<Record> list;
  list.push_back(textMessage(c, q, "user", kQuestion));
  for (std::int64_t r = 0; r < n; ++r) {
    auto batch = messageUserReplyBatch(c, r, q);
    list.insert(list.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  return list;
}

// Batch r owns the five IDs after e = q + 5r: two for bash, two for the reply, and e + 5 for a
// checkpoint that is mostly left unused. With q = 15, batch 0 takes 16 to 19 and batch 1 starts at
// 21, so batches never collide whether or not a checkpoint is present.
std::vector<Record> UITestFixtureData::messageUserReplyBatch(std::string_view c, std::int64_t r, std::int64_t q) {
  const std::int64_t e = q + 5 * r;
  // Batches lie 300 seconds apart, the first at 300 and the second at 600, with the reply one
  // second and the checkpoint two seconds after the bash pair.
  const double at = 300.0 * static_cast<double>(r + 1);
  std::vector<Record> list;
  // Overwrites the created_at that the builders derived from the sequence ID, then appends;
  // records therefore have to be stamped in transcript order.
  auto stamp = [&](Record record, double offset) {
    record["created_at"] = fixture::jsonString(fixture::epochOffsetDate(at + offset));
    list.push_back(std::move(record));
  };
  auto bash = toolCallMessages(c, e + 1, "bash", json::object{{"command", fixture::jsonString("check " + std::to_string(r))}},
                               "ok", json::object{});
  stamp(std::move(bash.first), 0);
  stamp(std::move(bash.second), 0);
  const auto text = "Reply " + std::to_string(r + 1) + ". " + std::string(kReplyPhrases[static_cast<std::size_t>(r % 4)]);
  auto reply = messageUserPair(c, e + 3, json::object{{"text", fixture::jsonString(text)}, {"reply_to", q}},
                               "Sent, in response to the user's message.", replyTarget(c, q, kQuestion), false);
  stamp(std::move(reply.first), 1);
  stamp(std::move(reply.second), 1);
  // Every fiftieth reply is followed by a user message: r = 49 gives "Checkpoint 1" and r = 99
  // gives "Checkpoint 2". Later replies still target the question at q, not the checkpoint.
  if ((r + 1) % 50 == 0) {
    stamp(textMessage(c, e + 5, "user", "Checkpoint " + std::to_string((r + 1) / 50)), 2);
  }
  return list;
}

// Numbering goes on where messageUserReplies stopped, so both must read the same reply count. With
// 3 canned and 2 live replies, the live batches are r = 3 and r = 4, whose IDs start at 31 and 36.
// Each batch stays in a vector of its own instead of being joined into one list.
std::vector<std::vector<Record>> UITestFixtureData::messageUserLiveReplyBatches(const FixtureEnv& env, std::string_view c) {
  const auto n = countDefault(env, "UITest.MessageUserReplies");
  const auto m = countDefault(env, "UITest.MessageUserLiveReplies");
  std::vector<std::vector<Record>> batches;
  for (std::int64_t i = 0; i < m; ++i) batches.push_back(messageUserReplyBatch(c, n + i, kQuestionSequence));
  return batches;
}

}  // namespace orvek
