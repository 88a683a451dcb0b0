// The transcript list's items brought up to date from the derivation's record of kept rows: every result equals
// building the items of a full derivation anew, and the rows the record vouches for really kept their versions.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/TranscriptRowModel.h"
#include "Transcript/TranscriptDerivation.h"

using namespace orvek;

namespace orvek {
namespace {

// Base time of the messages: 2026-03-14 12:00:00 UTC, one second per sequence id.
constexpr double kBaseUnix = 1773489600.0;

// The creation time follows from the sequence id, so messages in id order are also in time order:
// id 70 is created at 12:01:10 UTC. A test that needs another time must overwrite createdAt
// afterwards.
MessageSnapshot::Fields fields(std::string id, std::int64_t sequenceID, std::string type) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = sequenceID;
  f.type = std::move(type);
  f.createdAt = platform::Instant::fromUnix(kBaseUnix + static_cast<double>(sequenceID));
  f.generation = 1;
  return f;
}

MessageSnapshot make(MessageSnapshot::Fields f) { return MessageSnapshot(std::move(f)); }

MessageSnapshot user(std::string id, std::int64_t seq, std::string text) {
  auto f = fields(std::move(id), seq, "user");
  f.displayText = std::move(text);
  return make(std::move(f));
}

MessageSnapshot agent(std::string id, std::int64_t seq, std::string text) {
  auto f = fields(std::move(id), seq, "agent");
  f.displayText = std::move(text);
  return make(std::move(f));
}

// Wraps a single block, which must already be valid JSON, as a message's whole content. The tool
// helpers set toolBlockCount to 1 to match.
std::string llm(const std::string& block, int role) {
  return R"({"Role":)" + std::to_string(role) + R"(,"Content":[)" + block + "]}";
}

// The ids, the name and the input are pasted into the JSON unescaped, so they must not hold quotes
// that would break it, and inputJSON must be a complete value. The summary is not derived from the
// input: a call with a command other than ls has to pass its own.
MessageSnapshot changeToolUse(std::string id, std::int64_t seq, std::string toolUseID, std::string name,
                        std::string inputJSON, std::optional<std::string> summary = "ls",
                        std::string text = {}) {
  auto f = fields(std::move(id), seq, "agent");
  f.displayText = std::move(text);
  f.isToolUse = true;
  f.toolName = name;
  f.toolInputSummary = std::move(summary);
  f.toolUseID = toolUseID;
  f.llmData = llm(R"({"Type":5,"ID":")" + toolUseID + R"(","ToolName":")" + name + R"(","ToolInput":)" + inputJSON + "}", 1);
  f.toolBlockCount = 1;
  return make(std::move(f));
}

// The result is paired with its call through toolUseID, not through its position. The extra text
// goes inside the block after ToolResult, so it must start with its own comma, as in
// ,"Display":{...}.
MessageSnapshot changeToolResult(std::string id, std::int64_t seq, std::string toolUseID, std::string text,
                           const std::string& extra = {}) {
  auto f = fields(std::move(id), seq, "user");
  f.toolUseID = toolUseID;
  f.toolResultText = text;
  f.llmData = llm(R"({"Type":6,"ToolUseID":")" + toolUseID + R"(","ToolError":false,"ToolResult":[{"Type":2,"Text":")" +
                      text + R"("}])" + extra + "}",
                  0);
  f.toolBlockCount = 1;
  return make(std::move(f));
}

}  // namespace

namespace {

using Messages = std::vector<MessageSnapshot>;
using Params = TranscriptDerivation::Params;

// Leaving the mode out turns message-to-user handling off, so cases that want the
// g-m1#message-user row pass MessageUserViewMode::all.
Params paramsOf(std::optional<MessageUserViewMode> mode = std::nullopt, bool working = false,
                const char* tz = "UTC") {
  return Params{mode, working, TranscriptCalendar{QCalendar(), QTimeZone(QByteArray(tz))}};
}

// A transcript of every kind of row: user and agent text, a work block of tool calls with their results, an approval
// link, and a message-to-user call still waiting for its result.
Messages baseMessages() {
  // The edits below address these messages by position: 1 is a1, 3 is r1, 7 is u2, and resize(6)
  // cuts right after r2. Adding or moving a message here means adjusting those edits and the
  // expected row counts.
  return {
      user("u1", 1, "Please fix the cache"),
      agent("a1", 2, "Looking at it"),
      changeToolUse("t1", 3, "tu1", "bash", R"({"command":"ls"})"),
      changeToolResult("r1", 4, "tu1", "cache.go"),
      changeToolUse("t2", 5, "tu2", "bash", R"({"command":"go test"})", "go test"),
      changeToolResult("r2", 6, "tu2", "ok"),
      agent("a2", 7, "Approve the deploy at https://orvek.example/a/abcdefghijklmnop please"),
      user("u2", 8, "Thanks"),
      changeToolUse("m1", 9, "mu1", "message_user", R"({"text":"on it"})", std::nullopt),
      agent("a3", 70, "Streaming the answer"),
  };
}

// The cases fill this by position, so the order of the fields matters. A case that sets neither
// expectation, such as work turning on, still goes through the checks on the vouched rows and on
// the final items.
struct Change {
  const char* name;
  std::function<void(Messages&)> edit;  // changes the messages
  Params next = paramsOf(MessageUserViewMode::all);
  // What the record must at least keep (a change at the end), or the first row it must not keep (an earlier one).
  std::optional<std::size_t> keepsAtLeast;
  // The id of a row as it stood before the edit; the loop looks it up among the old items.
  std::optional<std::string> mustRedo;
  std::function<void(Messages&)> before = [](Messages&) {};  // changes the base before the first derivation
};

// Each case derives once, edits the messages, derives again on the same object and updates the
// list from the kept count. The outcome must match a list built from a separate derivation that
// has no past. A count of 8 covers rows 0 to 7, day through g-m1#message-user, and leaves out the
// streamed unit.
TEST(TranscriptItemChanges, KeptRowsGiveTheItemsOfAFullDerivation) {
  const Params base = paramsOf(MessageUserViewMode::all);
  // Rows of the base: day, time, g-u1, g-a1#text, w-t1 (the tool calls), g-a2#text, g-u2, g-m1#message-user, then
  // the streamed unit ts-a3#text, g-a3#text. The last group may take in the next message, so any change at the end
  // lays that unit out again.
  const Change changes[] = {
      {"append a user message", [](Messages& m) { m.push_back(user("u3", 71, "More")); }, base, 8},
      {"append an agent message: it joins the streamed group",
       [](Messages& m) { m.push_back(agent("a4", 71, "More")); }, base, 8},
      {"append a message a day later",
       [](Messages& m) {
         // The time derived from id 80 would still fall on the same day, so it is replaced by one
         // exactly 86400 seconds after the base, noon on 15 March, which needs a new day row.
         auto f = fields("u3", 80, "user");
         f.displayText = "Tomorrow";
         f.createdAt = platform::Instant::fromUnix(kBaseUnix + 86400);
         m.push_back(make(std::move(f)));
       },
       base, 8},
      {"the streamed last message grows", [](Messages& m) { m.back() = agent("a3", 70, "Streaming the answer, on"); },
       base, 8},
      {"the last message is removed", [](Messages& m) { m.pop_back(); }, base, 8},
      {"a tool call after the call that waits", [](Messages& m) {
         m.pop_back();
         m.push_back(changeToolUse("t3", 10, "tu3", "bash", R"({"command":"make"})", "make"));
       },
       base, std::nullopt, "ts-a3#text"},
      {"the rows after the block give way to a call that joins it",
       [](Messages& m) {
         // Only u1 to r2 remain, so the new call directly follows the block's last result and
         // extends w-t1, which is row 4. At most rows 0 to 3 may then be kept.
         m.resize(6);
         m.push_back(changeToolUse("t3", 7, "tu3", "bash", R"({"command":"make"})", "make"));
       },
       base, std::nullopt, "w-t1"},
      {"the waiting call gets its result",
       [](Messages& m) { m.push_back(changeToolResult("mr1", 71, "mu1", "sent", R"(,"Display":{"target_message_id":"u2"})")); },
       base, std::nullopt, "g-m1#message-user"},
      {"the answered call's result changes in its text alone",
       [](Messages& m) { m.back() = changeToolResult("mr1", 71, "mu1", "sent twice", R"(,"Display":{"target_message_id":"u2"})"); },
       base, std::nullopt, "g-m1#message-user",
       [](Messages& m) { m.push_back(changeToolResult("mr1", 71, "mu1", "sent", R"(,"Display":{"target_message_id":"u2"})")); }},
      {"the result of a call shown as text changes",
       [](Messages& m) { m[m.size() - 2] = changeToolResult("cr", 73, "cc1", "compacted twice"); }, base, std::nullopt,
       "g-cc#text",
       [](Messages& m) {
         // A user message follows the result, so the edited result is not the last message and the
         // edit finds it at size() - 2. The row that must be redone belongs to the call, although
         // only the result's message changes.
         m.push_back(user("u3", 71, "Compact, please"));
         m.push_back(changeToolUse("cc", 72, "cc1", "compact_in_place", R"({})", std::nullopt, "Compacting the context"));
         m.push_back(changeToolResult("cr", 73, "cc1", "compacted"));
         m.push_back(user("u4", 74, "Thanks"));
       }},
      {"a later link takes over the approval card",
       [](Messages& m) { m.push_back(agent("a4", 71, "Again: https://orvek.example/a/abcdefghijklmnop")); }, base,
       std::nullopt, "g-a2#text"},
      {"a middle message is edited", [](Messages& m) { m[1] = agent("a1", 2, "Looking at it closely"); }, base,
       std::nullopt, "g-a1#text"},
      {"a middle message is removed", [](Messages& m) { m.erase(m.begin() + 7); }, base, std::nullopt, "g-u2"},
      {"a tool result in the middle changes", [](Messages& m) { m[3] = changeToolResult("r1", 4, "tu1", "main.go"); }, base,
       std::nullopt, "w-t1"},
      {"work turns on", [](Messages&) {}, paramsOf(MessageUserViewMode::all, true), std::nullopt, std::nullopt},
      {"message-to-user handling turns off", [](Messages&) {}, paramsOf(), std::nullopt, "g-m1#message-user"},
      {"another time zone", [](Messages&) {}, paramsOf(MessageUserViewMode::all, false, "Asia/Tokyo"), std::nullopt,
       "day-2026-3-14-u1"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    Messages messages = baseMessages();
    c.before(messages);
    TranscriptDerivation d;
    d.replaceMessages(messages, base);
    TranscriptItemList list;
    list.assign(d.rows(), d.toolResultFingerprints(), d.facts());
    // A copy, because update() changes the list in place and both the version checks and the
    // expected diff need the state before it.
    const auto oldItems = list.items;
    // Identity and revision are read before the second derivation: they mark the point from which
    // keptSince() counts, and reading them later would leave this edit out of the count.
    const auto identity = d.rowChanges().identity();
    const auto revision = d.rowChanges().revision();

    c.edit(messages);
    d.replaceMessages(messages, c.next);
    const std::size_t kept = d.rowChanges().keptSince(identity, revision);
    const auto& rows = d.rows();

    // The record is honest: every row it vouches for has the id and version of its old item.
    const std::size_t vouched = std::min({kept, rows.size(), oldItems.size() - 2});
    // The items hold one entry before the rows and one after them, hence i + 1 here and size() - 2
    // in the bound: row 4 is compared with item 5. The minimum keeps both lookups in range when
    // the edit shortens the list.
    for (std::size_t i = 0; i < vouched; ++i) {
      EXPECT_EQ(rows[i].id, oldItems[i + 1].id) << i;
      // The version is computed from the new fingerprints and facts, so a kept row whose tool
      // result changed is caught even though its id is the same.
      EXPECT_EQ(TranscriptItem::versionOf(rows[i], d.toolResultFingerprints(), d.facts()), oldItems[i + 1].version)
          << rows[i].id;
    }
    if (c.keepsAtLeast) {
      EXPECT_GE(kept, *c.keepsAtLeast);
    }
    if (c.mustRedo) {
      std::size_t at = 0;
      while (at + 2 < oldItems.size() && oldItems[at + 1].id != *c.mustRedo) ++at;
      // A missing id leaves the search at size() - 2, which fails here instead of passing with a
      // meaningless index.
      ASSERT_LT(at + 2, oldItems.size()) << "no row " << *c.mustRedo;
      // Keeping exactly as many rows as the index is allowed, since the count then ends just
      // before the named row. For the time zone case the day row has index 0, so nothing at all
      // may be kept.
      EXPECT_LE(kept, at);
    }

    const auto diff = list.update(rows, d.toolResultFingerprints(), d.facts(), kept);
    TranscriptDerivation full;
    // The reference is derived from the messages as the first derivation now holds them, with the
    // same parameters, so a difference can only come from the incremental path.
    full.replaceMessages(d.transcriptMessages().messages, c.next);
    TranscriptItemList fresh;
    fresh.assign(full.rows(), full.toolResultFingerprints(), full.facts());
    EXPECT_EQ(list.items, fresh.items);
    // The lookup tables are compared as well, because an inserted or removed row shifts the
    // positions of those after it even where the items themselves are unchanged.
    EXPECT_EQ(list.indexByID, fresh.indexByID);
    EXPECT_EQ(list.rowIndices, fresh.rowIndices);
    // An empty result means the list could not be updated in place, which counts as a failure for
    // every case in the table.
    if (diff) {
      EXPECT_EQ(*diff, TranscriptDiff(oldItems, fresh.items));
    } else {
      ADD_FAILURE() << "no update in place";
    }
  }
}

// The kept count is only a claim by the caller. Here it is wrong on purpose, and update() must
// notice that the last row it covers no longer matches the old item at that place.
TEST(TranscriptItemChanges, AStaleCountIsNotTrustedWhenItsLastRowNamesAnotherItem) {
  TranscriptDerivation d;
  Messages messages = baseMessages();
  d.replaceMessages(messages, paramsOf());
  TranscriptItemList list;
  list.assign(d.rows(), d.toolResultFingerprints(), d.facts());
  const auto oldItems = list.items;

  // A message before all others: every row moves down, whatever count is claimed.
  messages.insert(messages.begin(), user("u0", 0, "Before everything"));
  d.replaceMessages(messages, paramsOf());
  // Claims that all rows but the last were kept, although the message inserted at the front has
  // shifted them. Trusting it would leave old items in the list, and the comparison with the fresh
  // list would fail.
  const auto diff = list.update(d.rows(), d.toolResultFingerprints(), d.facts(), d.rows().size() - 1);
  TranscriptItemList fresh;
  fresh.assign(d.rows(), d.toolResultFingerprints(), d.facts());
  EXPECT_EQ(list.items, fresh.items);
  // Rejecting the count must still yield a diff, and it has to be present before it is
  // dereferenced below.
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, TranscriptDiff(oldItems, fresh.items));
}

}  // namespace
}  // namespace orvek
