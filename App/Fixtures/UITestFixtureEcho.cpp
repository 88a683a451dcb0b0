// Posted chat messages and their echo replies: the run-time state of what the app wrote to each conversation, the
// working mark of held (dictated) messages and the timed delivery of the message-to-user chat's live batches.

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// Keeps the chat records made at run time and gives each a sequence number above the canned
// transcript's. Posting a message stores a user record and, unless the text is held, an echo reply
// in a per-conversation list under one mutex; the last number used goes into user defaults.
// Separate state serves the timed live batches: a timer adds records to the delivered list, then
// pushes their frame. Readers get copies, and the reset empties both stores but leaves the saved
// numbers in place.
constexpr std::string_view kPostedSequencePrefix = "UITestFixture.postedSequence.";

struct PostedStore {
  // Guards both containers below; hold it for the whole of a read or change.
  std::mutex lock;
  std::map<std::string, std::vector<Record>, std::less<>> byConversation;
  std::vector<std::string> sentQueuedKeys;
};

PostedStore& posted(const FixtureEnv& env) { return env.state<PostedStore>(); }

struct LiveReplies {
  std::mutex lock;
  std::vector<Record> delivered;
  // The first scheduling call sets this, so later calls return at once and cannot queue the
  // batches twice.
  bool scheduled = false;
};

LiveReplies& liveReplies(const FixtureEnv& env) { return env.state<LiveReplies>(); }

// Accepts only whole numbers that fit a signed 64-bit value. A missing field, a string, a double
// or a larger unsigned value counts as no number, and largestSequence passes over the record.
std::optional<std::int64_t> integerSequence(const Record& record) {
  const auto* value = record.if_contains("sequence_id");
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->as_int64();
  if (value->is_uint64() && value->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->as_uint64());
  }
  return std::nullopt;
}

std::optional<std::int64_t> largestSequence(const std::vector<Record>& records) {
  std::optional<std::int64_t> largest;
  for (const auto& record : records) {
    if (auto seq = integerSequence(record); seq && (!largest || *seq > *largest)) largest = seq;
  }
  return largest;
}

std::int64_t storedSequence(const FixtureEnv& env, const std::string& key) {
  auto value = env.defaults().object(key);
  if (!value) return 0;
  if (const auto* i = value->get<std::int64_t>()) return *i;
  // A double is cut towards zero, so 41.9 gives 41. The bound matters because casting a double
  // outside the int64 range is undefined behaviour.
  if (const auto* d = value->get<double>(); d && std::isfinite(*d) && std::fabs(*d) < 9.0e18) {
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

// Appends one context block per entry to the user record's model message; leaves the record as it is when its
// model message does not parse as an object.
void mergeAppContext(Record& user, const std::vector<UITestFixtureData::AppContextEntry>& entries) {
  if (entries.empty()) return;
  const auto* llm = user.if_contains("llm_data");
  if (!llm || !llm->is_string()) return;
  auto model = UITestFixtureData::jsonObject(std::string_view(llm->as_string()));
  if (!model) return;
  json::array content;
  // Blocks already in Content stay in front of the new ones; a missing or non-array Content is
  // replaced by the new array.
  if (auto* existing = model->if_contains("Content"); existing && existing->is_array()) {
    content = existing->as_array();
  }
  for (const auto& entry : entries) {
    content.push_back(json::object{
        {"Type", 2},
        {"Text", fixture::jsonString("<view_context source=\"" + entry.source + "\">\n" + entry.text +
                                     "\n</view_context>")},
        {"Display", json::object{{"type", "app_context"},
                                 {"source", fixture::jsonString(entry.source)},
                                 {"text", fixture::jsonString(entry.text)}}}});
  }
  (*model)["Content"] = std::move(content);
  // llm_data is a string that holds JSON, so the changed object goes back as text, not as a nested
  // object.
  user["llm_data"] = fixture::jsonString(fixture::writeSorted(*model));
}

// Needs both the launch argument and the suffix at the very end: "note (hold)" is held, "(hold)
// note" is answered at once.
bool isHeld(std::string_view text) {
  return fixtureLaunchArgumentPresent("-UITestHoldDictatedReply") &&
         (text.ends_with("(dictated)") || text.ends_with("(hold)"));
}

// Records are stored before the push, so a receiver that reads the delivered list on getting the
// frame finds them there. The lock ends before push runs: std::mutex is not recursive, and a push
// that read the list would deadlock.
void deliverLiveFrame(LiveReplies& store, const std::vector<Record>& records, const QByteArray& frame,
                      const std::function<void(const QByteArray&)>& push) {
  {
    std::lock_guard guard(store.lock);
    store.delivered.insert(store.delivered.end(), records.begin(), records.end());
  }
  push(frame);
}

void scheduleLiveFrame(const FixtureEnv& env, double delaySeconds, std::vector<Record> records,
                       std::function<void(const QByteArray&)> push) {
  auto frame = UITestFixtureData::sseDataFrame(
      json::object{{"conversation_id", "conv-alpha-1"}, {"messages", json::array(records.begin(), records.end())}});
  // The task keeps its own share of the store and captures nothing of env, so the env reference
  // need not be valid when it fires.
  env.scheduler().schedule(
      platform::seconds(delaySeconds), platform::mainExecutor(),
      [store = env.sharedState<LiveReplies>(), records = std::move(records), frame = std::move(frame),
       push = std::move(push)] {
        deliverLiveFrame(*store, records, frame, push);
      });
}

}  // namespace

UITestFixtureData::PostedMessage UITestFixtureData::postMessage(const FixtureEnv& env, std::string_view conversationID,
                                                                std::string_view text,
                                                                const std::vector<AppContextEntry>& appContext) {
  // The canned transcript is built before any lock is taken.
  const std::int64_t base = largestSequence(cannedTranscript(env, conversationID)).value_or(0);
  const auto key = std::string(kPostedSequencePrefix) + std::string(conversationID);
  auto& store = posted(env);
  // Held to the end, so two posts cannot read the same stored number and hand it out twice.
  std::lock_guard guard(store.lock);
  setServerDraft(env, conversationID, false);
  auto& list = store.byConversation[std::string(conversationID)];
  const std::int64_t floor = std::max(largestSequence(list).value_or(base), base);
  const std::int64_t stored = storedSequence(env, key);
  const auto now = static_cast<std::int64_t>(std::floor(env.nowWall().unixSeconds()));
  // With clock 1000, nothing stored and floor 12, the user record gets 1001 and the reply 1002. A
  // second post in the same second finds 1002 stored and gets 1003 and 1004.
  const std::int64_t userSeq = std::max({now, stored, floor}) + 1;
  const std::int64_t replySeq = userSeq + 1;
  // Saved for a held message too, whose unused reply number then leaves a gap in the sequence.
  env.defaults().set(key, replySeq);

  auto user = textMessage(conversationID, userSeq, "user", text);
  mergeAppContext(user, appContext);
  auto reply = textMessage(conversationID, replySeq, "agent", "fixture echo: " + std::string(text));
  // Posted records sit right after what the conversation already shows, whatever their sequence numbers.
  const auto n = static_cast<std::int64_t>(list.size());
  // With base 12 and an empty list the times use positions 13 and 14; the next post has n at 2 and
  // uses 15 and 16.
  user["created_at"] = fixture::jsonString(recordTime(base + n + 1));
  reply["created_at"] = fixture::jsonString(recordTime(base + n + 2));

  PostedMessage result{user, std::nullopt};
  list.push_back(std::move(user));
  if (isHeld(text)) {
    // The turn stays open: the working mark remains set and result.reply stays empty, so
    // pushPostedMessage sends no closing frame.
    setWorking(env, conversationID, true);
  } else {
    setWorking(env, conversationID, false);
    list.push_back(reply);
    result.reply = std::move(reply);
  }
  return result;
}

// Numbers its record by the same rule as postMessage, but uses one number and leaves the working
// mark and the draft alone.
Record UITestFixtureData::postAgentRecord(const FixtureEnv& env, std::string_view conversationID, std::string_view type,
                                         std::string_view text) {
  const std::int64_t base = largestSequence(cannedTranscript(env, conversationID)).value_or(0);
  const auto key = std::string(kPostedSequencePrefix) + std::string(conversationID);
  auto& store = posted(env);
  std::lock_guard guard(store.lock);
  auto& list = store.byConversation[std::string(conversationID)];
  const std::int64_t floor = std::max(largestSequence(list).value_or(base), base);
  const auto now = static_cast<std::int64_t>(std::floor(env.nowWall().unixSeconds()));
  const std::int64_t seq = std::max({now, storedSequence(env, key), floor}) + 1;
  env.defaults().set(key, seq);
  auto record = textMessage(conversationID, seq, "agent", text);
  record["type"] = fixture::jsonString(type);
  record["created_at"] = fixture::jsonString(recordTime(base + static_cast<std::int64_t>(list.size()) + 1));
  list.push_back(record);
  return record;
}

// Returns a copy that can be read without the lock. Unlike operator[], find adds no empty list for
// an unknown conversation.
std::vector<Record> UITestFixtureData::postedMessages(const FixtureEnv& env, std::string_view conversationID) {
  auto& store = posted(env);
  std::lock_guard guard(store.lock);
  auto it = store.byConversation.find(conversationID);
  return it == store.byConversation.end() ? std::vector<Record>{} : it->second;
}

void UITestFixtureData::recordSentQueued(const FixtureEnv& env, std::string_view conversationID,
                                         std::string_view queuedID) {
  auto& store = posted(env);
  std::lock_guard guard(store.lock);
  store.sentQueuedKeys.push_back(std::string(conversationID) + "/" + std::string(queuedID));
}

std::vector<std::string> UITestFixtureData::sentQueuedMessageKeys(const FixtureEnv& env) {
  auto& store = posted(env);
  std::lock_guard guard(store.lock);
  return store.sentQueuedKeys;
}

void UITestFixtureData::scheduleLiveReplyBatches(const FixtureEnv& env, std::function<void(const QByteArray& frame)> push) {
  {
    auto& store = liveReplies(env);
    std::lock_guard guard(store.lock);
    // Check and set share one lock, so only one of two concurrent calls goes on to schedule the
    // batches.
    if (store.scheduled) return;
    store.scheduled = true;
  }
  const auto batches = messageUserLiveReplyBatches(env, "conv-alpha-1");
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const auto& batch = batches[i];
    const double at = 10.0 + 1.5 * static_cast<double>(i);
    // An empty batch takes the plain path even under the flag, since front() needs at least one
    // record.
    if (!env.flag("UITest.MessageUserSlowSend") || batch.empty()) {
      scheduleLiveFrame(env, at, batch, push);
      continue;
    }
    scheduleLiveFrame(env, at, {batch.front()}, push);
    // Batch 0 arrives at 10.0 and 16.0 seconds and batch 1 at 11.5 and 17.5, so parts of different
    // batches interleave.
    scheduleLiveFrame(env, at + 6.0, std::vector<Record>(batch.begin() + 1, batch.end()), push);
  }
}

std::vector<Record> UITestFixtureData::deliveredLiveReplyRecords(const FixtureEnv& env) {
  auto& store = liveReplies(env);
  std::lock_guard guard(store.lock);
  return store.delivered;
}

void UITestFixtureData::resetPostedMessagesForTesting(const FixtureEnv& env) {
  std::vector<std::string> conversations;
  {
    auto& store = posted(env);
    std::lock_guard guard(store.lock);
    // Saves the ids before the clear; the loop below needs them to take back working marks once
    // the lock is released.
    for (const auto& [id, list] : store.byConversation) conversations.push_back(id);
    store.byConversation.clear();
    store.sentQueuedKeys.clear();
  }
  for (const auto& id : conversations) setWorking(env, id, false);
  auto& live = liveReplies(env);
  std::lock_guard guard(live.lock);
  live.delivered.clear();
  live.scheduled = false;
}

}  // namespace orvek
