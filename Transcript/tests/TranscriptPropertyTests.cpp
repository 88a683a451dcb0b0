// The central property of the derivation: after any sequence of replaces, upserts and parameter changes, the
// incremental result equals a derivation from scratch of the same messages with the same parameters.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Transcript/MessageUserParseCache.h"
#include "Transcript/TranscriptDerivation.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using DerivationParams = TranscriptDerivation::Params;

// ---------------------------------------------------------------------------------------------------------------
// Generated conversations

class Generator {
 public:
  // The seed goes into every message and tool id, so seed 3 yields s3-m1 and s3-t1, and ids do not
  // repeat between seeds. All draws come from rng_, so a failing seed can be replayed.
  Generator(std::uint32_t seed) : rng_(seed), prefix_("s" + std::to_string(seed) + "-") {}

  // The finished list is moved out while the counters and the recorded user ids stay behind, so
  // each conversation takes a new Generator.
  std::vector<MessageSnapshot> conversation(int turns) {
    for (int t = 0; t < turns; ++t) {
      turn();
      // Results held back arrive a few turns later, after unrelated messages.
      for (auto it = pendingResults_.begin(); it != pendingResults_.end();) {
        // The countdown also runs in the turn that queued the result. A count of 1 is released at
        // once, right behind its call; a count of 3 goes to 2, then 1, and is released at the end
        // of the second turn after that.
        if (--it->first > 0) {
          ++it;
          continue;
        }
        // The fields must be moved out before erase destroys the element. Erase returns the next
        // valid iterator, which is why the loop header has no increment.
        auto f = std::move(it->second);
        it = pendingResults_.erase(it);
        auto fresh = next("user");
        // The late result takes a new sequence number and time but keeps its message id and the
        // generation it was queued with. If a compaction ran in between, a result of the older
        // generation follows messages of the newer one.
        f.sequenceID = fresh.sequenceID;
        f.createdAt = fresh.createdAt;
        push(std::move(f));
      }
    }
    // Results still waiting here keep the sequence number and time of their creation, so the tail
    // of the list can be out of sequence order.
    for (auto& pending : pendingResults_) push(std::move(pending.second));
    pendingResults_.clear();
    return std::move(messages_);
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least 1. Callers that index a list with it check
  // first that the list is not empty.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string id() { return prefix_ + "m" + std::to_string(++counter_); }
  std::string toolID() { return prefix_ + "t" + std::to_string(++tools_); }

  // Advances the shared sequence and clock, so the order of calls to next() is the order of the
  // messages. Steps of 1 or 2 leave gaps, which keeps the derivation from relying on consecutive
  // numbers.
  MessageSnapshot::Fields next(std::string type) {
    seq_ += 1 + pick(2);
    // Mostly seconds apart, sometimes minutes, now and then hours (day changes).
    int r = pick(100);
    // The short range starts at 0, so neighbours can share a timestamp. The others add 60 to 659
    // seconds, or 3 to 22 hours.
    clock_ += r < 70 ? pick(20) : (r < 95 ? 60 + pick(600) : 3600 * (3 + pick(20)));
    auto f = fields(id(), seq_, std::move(type), generation_);
    f.createdAt = platform::Instant::fromUnix(kBaseUnix + clock_);
    return f;
  }

  void push(MessageSnapshot::Fields f) { messages_.emplace_back(std::move(f)); }

  void push(MessageSnapshot m) { messages_.push_back(std::move(m)); }

  // Answers a single call with the same text in the plain field and in the llm block. A quarter of
  // the results go to pendingResults_ instead, so that a call has to be paired with a result that
  // is not its neighbour.
  void result(const std::string& toolUseID, bool screenshot) {
    auto f = next("user");
    f.toolUseID = toolUseID;
    f.toolResultText = "out " + toolUseID;
    if (screenshot) f.screenshotPath = "/tmp/" + toolUseID + ".png";
    f.llmData = llm({toolResultBlock(toolUseID, "out " + toolUseID)}, 0);
    f.toolBlockCount = 1;
    if (chance(25)) {
      pendingResults_.emplace_back(1 + pick(4), std::move(f));  // arrives late, after later messages
    } else {
      push(std::move(f));
    }
  }

  // One call in five is a message with two or three tool blocks. The rest hold one block, and
  // about 15% of those never get a result, which leaves the call open.
  void toolCall() {
    if (chance(20)) {
      std::vector<std::string> ids = {toolID(), toolID()};
      if (chance(40)) ids.push_back(toolID());
      auto f = next("agent");
      f.isToolUse = true;
      f.toolName = "bash";
      // The message field can name just one call, so the second and third ids are found in the llm
      // blocks alone.
      f.toolUseID = ids.front();
      std::vector<std::string> blocks;
      for (const auto& t : ids) blocks.push_back(toolUseBlock(t, "bash", R"({"command":"echo"})"));
      f.llmData = llm(blocks);
      f.toolBlockCount = static_cast<std::int64_t>(ids.size());
      push(std::move(f));
      // One user message answers all the blocks together, again naming the first id in its own
      // field.
      if (chance(80)) {
        auto r = next("user");
        r.toolUseID = ids.front();
        std::vector<std::string> results;
        for (const auto& t : ids) results.push_back(toolResultBlock(t, "out"));
        r.llmData = llm(results, 0);
        r.toolBlockCount = static_cast<std::int64_t>(ids.size());
        push(std::move(r));
      }
      return;
    }
    std::string t = toolID();
    auto f = next("agent");
    f.isToolUse = true;
    f.toolName = chance(70) ? "bash" : "read_file";
    f.toolInputSummary = "cmd " + t;
    f.toolUseID = t;
    if (chance(20)) f.displayText = "calling a tool";
    if (chance(15)) f.thinkingText = "why " + t;
    f.llmData = llm({toolUseBlock(t, *f.toolName, R"({"command":"x"})")});
    f.toolBlockCount = 1;
    push(std::move(f));
    if (chance(85)) result(t, chance(10));
  }

  // Picks one of four inputs: a reaction, text, text replying to a sequence number, or empty text
  // with an attachment. The result's display data is then drawn separately, so its target need not
  // match the reply_to of the input.
  void messageUserCall() {
    std::string t = toolID();
    std::string input = "{";
    int kind = pick(4);
    if (kind == 0) input += R"("reaction":"👍")";
    if (kind == 1) input += R"("text":"hello )" + t + "\"";
    if (kind == 2) {
      // Without an earlier user message the reply points to 999999, far above any sequence number
      // reached here, so the target cannot be resolved.
      std::int64_t target = userSeqs_.empty() ? 999999 : userSeqs_[static_cast<std::size_t>(pick(static_cast<int>(userSeqs_.size())))];
      input += R"("text":"re )" + t + R"(","reply_to":)" + std::to_string(target);
    }
    if (kind == 3) input += R"("text":"","attachments":[{"path":"/f"}])";
    input += "}";
    auto f = next("agent");
    f.isToolUse = true;
    f.toolName = "message_user";
    f.toolUseID = t;
    f.llmData = llm({toolUseBlock(t, "message_user", input)});
    f.toolBlockCount = 1;
    push(std::move(f));
    if (chance(20)) return;  // never answered
    std::string display = "{";
    // With no user message so far, neither branch applies and the display names no target.
    // Otherwise the target is given by message id or by sequence number, so both ways of looking
    // it up are exercised.
    if (!userIDs_.empty() && chance(60)) {
      display += R"("target_message_id":")" + userIDs_[static_cast<std::size_t>(pick(static_cast<int>(userIDs_.size())))] + "\"";
    } else if (!userSeqs_.empty()) {
      display += R"("target_sequence_id":)" + std::to_string(userSeqs_[static_cast<std::size_t>(pick(static_cast<int>(userSeqs_.size())))]);
    }
    // A length above 1 means that a member already follows the opening brace, so a comma is
    // needed. With the bare brace the comma would make the JSON invalid.
    if (kind == 3) display += std::string(display.size() > 1 ? "," : "") + R"("attachments":[{"path":"/f","name":"f.png"}])";
    if (chance(10)) display += std::string(display.size() > 1 ? "," : "") + R"("chat_failed":true)";
    display += "}";
    auto r = next("user");
    r.toolUseID = t;
    r.llmData = llm({toolResultBlock(t, chance(80) ? "delivered" : "", chance(10), ",\"Display\":" + display)}, 0);
    r.toolBlockCount = 1;
    if (chance(30)) {
      pendingResults_.emplace_back(1 + pick(4), std::move(r));
    } else {
      push(std::move(r));
    }
  }

  void userMessage() {
    auto f = next("user");
    f.displayText = "question " + std::to_string(seq_);
    // Both values are recorded before push() moves the fields away. Later replies, reaction
    // targets and carried copies draw from these lists.
    userIDs_.push_back(f.messageID);
    userSeqs_.push_back(f.sequenceID);
    push(std::move(f));
  }

  void compaction() {
    // The generation rises before next() is called, so the marker or the summary is already the
    // first message of the new generation.
    ++generation_;
    if (chance(30)) {
      push(next("inplacecompaction"));
      return;
    }
    auto s = next("user");
    s.displayText = "<summary>so far</summary>";
    s.userData = R"({"distilled":"true","distill_method":"compact"})";
    push(std::move(s));
    int carried = pick(3);
    // The same original can be drawn twice, giving two carried copies with different message ids.
    // With no user message yet, the loop ends at once.
    for (int i = 0; i < carried && !userSeqs_.empty(); ++i) {
      auto c = next("user");
      std::int64_t from = userSeqs_[static_cast<std::size_t>(pick(static_cast<int>(userSeqs_.size())))];
      c.displayText = "carried " + std::to_string(from);
      c.userData = R"({"compaction_carried":"true","carried_from_sequence_id":")" + std::to_string(from) + "\"}";
      // The copy's id is recorded but its sequence number is not, so a later target can name the
      // copy by id, while a carried_from value always refers to an original message.
      userIDs_.push_back(c.messageID);
      push(std::move(c));
    }
  }

  // The bounds are cumulative and depend on their order: a roll of 19 is a tool call because 18
  // ended the range for user messages. Rolls from 92 up fall through to plain agent text, so a new
  // kind takes its share from a neighbour.
  void turn() {
    int r = pick(100);
    if (r < 18) return userMessage();
    if (r < 40) return toolCall();
    if (r < 55) {
      auto f = next("agent");
      // Text and thinking are drawn independently, so some of these messages have neither and
      // cover agent messages with nothing to show.
      f.displayText = chance(65) ? "answer " + std::to_string(seq_) : "";
      if (chance(50)) f.thinkingText = "reasoning";
      return push(std::move(f));
    }
    if (r < 67) return messageUserCall();
    if (r < 70) return compaction();
    if (r < 72) {
      auto f = next("agent");
      f.userData = chance(60) ? R"({"distill_status":"in_progress"})" : R"({"distill_status":"complete"})";
      return push(std::move(f));
    }
    if (r < 75) {
      auto f = next("user");
      f.displayText = "job finished";
      f.userData = R"({"background_job_id":"j)" + std::to_string(seq_) + R"(","command":"make"})";
      return push(std::move(f));
    }
    if (r < 78) return push(next(chance(50) ? "warning" : "error"));
    if (r < 80) {
      auto f = next("error");
      f.displayText = "failed";
      return push(std::move(f));
    }
    if (r < 82) {
      auto f = next("modelchange");
      f.displayText = "model changed";
      return push(std::move(f));
    }
    if (r < 84) {
      auto f = next("user");
      f.displayText =
          "<slack_message channel=\"C1\" channel_name=\"general\" thread_ts=\"1.0\" ts=\"1.0\" user=\"U" +
          std::to_string(pick(3)) + "\" user_name=\"\" mentions_you=\"false\">\nhi\n</slack_message>";
      return push(std::move(f));
    }
    if (r < 86) {
      auto f = next("agent");
      // With three possible endings the same token turns up in several messages of a conversation,
      // which exercises repeated approval links.
      f.displayText = "approve at https://orvek.dev/a/abcdefghijklmnop" + std::to_string(pick(3));
      return push(std::move(f));
    }
    if (r < 88) return push(next("system"));
    if (r < 90) {
      auto f = next("gitinfo");
      f.userData = R"({"commit":"abc"})";
      return push(std::move(f));
    }
    if (r < 92) {
      auto f = next("mcpapp");
      f.userData = R"({"server":"files","resource":"ui://x","tool":{"name":"read_file"}})";
      return push(std::move(f));
    }
    auto f = next("agent");
    f.displayText = "more text";
    push(std::move(f));
  }

  std::mt19937 rng_;
  std::string prefix_;
  int counter_ = 0;
  int tools_ = 0;
  std::int64_t seq_ = 0;
  // Seconds since kBaseUnix. It never goes back, but it can stand still between two messages.
  double clock_ = 0;
  std::int64_t generation_ = 1;
  std::vector<MessageSnapshot> messages_;
  // Turns left before release, with the result that waits for it.
  std::vector<std::pair<int, MessageSnapshot::Fields>> pendingResults_;
  // Not parallel to userSeqs_: carried copies add an id here but no sequence number there, so an
  // index drawn for one list does not fit the other.
  std::vector<std::string> userIDs_;
  std::vector<std::int64_t> userSeqs_;
};

// ---------------------------------------------------------------------------------------------------------------
// Comparison

std::string describe(const MessageUserCall& c) {
  std::ostringstream s;
  s << "call(v" << c.version << " " << c.statusText() << " target=" << c.targetMessageID.value_or("-") << ")";
  return s.str();
}

// Gives text sizes and counts instead of full contents to keep failure messages short. Two
// different texts of equal length look the same here; expectSame also compares the groups
// themselves.
std::string describe(const ChannelMessageGroup& g) {
  std::ostringstream s;
  s << g.id << " k" << static_cast<int>(g.kind.value) << "/" << g.kind.generation << " @" << g.timestamp.secondsSinceReference
    << " [";
  for (std::size_t i = 0; i < g.messages.size(); ++i) {
    s << g.messages[i].messageID() << ":" << g.messages[i].displayText().size() << " ";
  }
  s << "] fp" << g.fingerprints.size() << " label=" << g.accessibilityLabel << " tokens=" << g.approvalTokens.size();
  if (g.messageUserCall) s << " " << describe(*g.messageUserCall);
  for (const auto& r : g.reactions) s << " " << r.emoji << "x" << r.count;
  if (g.slackEvent) s << " slack=" << g.slackEvent->user;
  return s.str();
}

// Rows are compared through this string alone, so a new row property is checked only once it is
// printed here.
std::string describe(const ChannelMessageRow& row) {
  std::ostringstream s;
  s << row.id << " ";
  if (auto date = row.date()) s << "date " << date->secondsSinceReference;
  if (const auto* g = row.group()) s << "group " << describe(*g);
  if (const auto* b = row.workBlock()) {
    s << "block open=" << b->isOpen << " running=" << (b->running ? b->running->messageID() : "-") << " thoughts="
      << b->thoughtCount << " commands=" << b->commandCount << " " << b->start.secondsSinceReference << "-"
      << b->end.secondsSinceReference << " {";
    for (const auto& g : b->groups) s << describe(g) << "; ";
    s << "}";
  }
  return s.str();
}

std::vector<std::string> describeRows(const TranscriptDerivation& d) {
  std::vector<std::string> out;
  for (const auto& row : d.rows()) out.push_back(describe(row));
  return out;
}

std::vector<std::string> describeGroups(const TranscriptDerivation& d) {
  std::vector<std::string> out;
  for (const auto& g : d.groups()) out.push_back(describe(g));
  return out;
}

// Goes from the message list through pairing and results to groups and rows, so the first failure
// points to the earliest stage that differs. The group descriptions come before the groups
// themselves so that a mismatch prints readable text. ASSERT leaves just this function, so the
// caller has to check for the failure.
void expectSame(const TranscriptDerivation& incremental, const TranscriptDerivation& scratch, const std::string& where) {
  ASSERT_EQ(incremental.transcriptMessages().messages, scratch.transcriptMessages().messages) << where;
  ASSERT_EQ(incremental.transcriptMessages().indexByID, scratch.transcriptMessages().indexByID) << where;
  ASSERT_EQ(incremental.expansion().all, scratch.expansion().all) << where;
  ASSERT_EQ(incremental.expansion().pairingCount, scratch.expansion().pairingCount) << where;
  ASSERT_EQ(incremental.toolResults(), scratch.toolResults()) << where;
  ASSERT_EQ(incremental.toolResultFingerprints(), scratch.toolResultFingerprints()) << where;
  ASSERT_EQ(incremental.contextSizes(), scratch.contextSizes()) << where;
  ASSERT_EQ(describeGroups(incremental), describeGroups(scratch)) << where;
  ASSERT_EQ(incremental.groups(), scratch.groups()) << where;
  ASSERT_EQ(describeRows(incremental), describeRows(scratch)) << where;
  ASSERT_EQ(incremental.facts(), scratch.facts()) << where;
  ASSERT_EQ(incremental.isDistilling(), scratch.isDistilling()) << where;
  ASSERT_EQ(incremental.rowLayout().placed, scratch.rowLayout().placed) << where;
}

// ---------------------------------------------------------------------------------------------------------------
// The property

DerivationParams makeParams(int mode, bool working, int zone) {
  static const char* zones[] = {"UTC", "America/Los_Angeles", "Asia/Kolkata"};
  std::optional<MessageUserViewMode> messageUser;
  if (mode == 1) messageUser = MessageUserViewMode::all;
  if (mode == 2) messageUser = MessageUserViewMode::brief;
  return DerivationParams{messageUser, working, TranscriptCalendar{QCalendar(), QTimeZone(QByteArray(zones[zone]))}};
}

// Rebuilds the snapshot with the same id and sequence number, so an upsert replaces the message
// instead of adding one. Tool fields and llm data are not copied, so it suits plain messages; the
// streaming step skips tool calls.
MessageSnapshot withText(const MessageSnapshot& m, std::string text) {
  MessageSnapshot::Fields f;
  f.messageID = m.messageID();
  f.conversationID = m.conversationID();
  f.vmName = m.vmName();
  f.sequenceID = m.sequenceID();
  f.type = m.type();
  f.createdAt = m.createdAt();
  f.endOfTurn = m.endOfTurn();
  f.displayText = std::move(text);
  f.thinkingText = m.thinkingText();
  f.generation = m.generation();
  f.userData = m.userData();
  f.usageData = m.usageData();
  return MessageSnapshot(std::move(f));
}

// Keeps the tool use id and the llm data, so the result still pairs with its call while its plain
// text changes. User data and thinking text are not carried over.
MessageSnapshot withResultText(const MessageSnapshot& m, std::string text) {
  MessageSnapshot::Fields f;
  f.messageID = m.messageID();
  f.conversationID = m.conversationID();
  f.vmName = m.vmName();
  f.sequenceID = m.sequenceID();
  f.type = m.type();
  f.createdAt = m.createdAt();
  f.displayText = m.displayText();
  f.toolUseID = m.toolUseID();
  f.toolResultText = std::move(text);
  f.screenshotPath = m.screenshotPath();
  f.llmData = m.llmData();
  f.generation = m.generation();
  f.toolBlockCount = m.toolBlockCount();
  return MessageSnapshot(std::move(f));
}

// Runs 60 conversations of 80 steps each. One long-lived derivation takes all the edits, and after
// each step a new one is built from the expected state and compared with it.
TEST(TranscriptDerivationProperty, IncrementalEqualsFromScratch) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    // The parse cache is shared by the whole process, so it is emptied to let each seed start
    // without entries from the one before.
    MessageUserParseCache::shared().removeAll();
    Generator generator(seed);
    std::vector<MessageSnapshot> master = generator.conversation(45);
    // A second engine drives the edits, so changing the steps does not change the generated
    // conversation.
    std::mt19937 rng(seed * 7919u);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    // Together with master this is the expected state: master holds the latest content of each
    // message, visible tells which of them the derivation should have. Each step must update both
    // before it compares.
    std::vector<bool> visible(master.size(), false);
    int mode = pick(3);
    bool working = false;
    int zone = pick(3);
    TranscriptDerivation d;

    auto current = [&] {
      std::vector<MessageSnapshot> out;
      for (std::size_t i = 0; i < master.size(); ++i) {
        if (visible[i]) out.push_back(master[i]);
      }
      return out;
    };

    for (int step = 0; step < 80; ++step) {
      const int op = pick(100);
      std::string what;
      if (op < 40) {
        // New messages arrive: mostly the next ones, sometimes an earlier one that was missing.
        std::vector<MessageSnapshot> batch;
        int count = 1 + pick(op < 10 ? 12 : 3);
        for (int k = 0; k < count; ++k) {
          std::size_t next = 0;
          while (next < master.size() && visible[next]) ++next;
          if (next == master.size()) break;
          if (pick(6) == 0) {
            // Skips up to three places ahead. If 5 is the first missing message and 7 is taken,
            // the next search finds 5 again, so it arrives after a later one.
            std::size_t later = next + static_cast<std::size_t>(pick(4));
            if (later < master.size() && !visible[later]) next = later;
          }
          visible[next] = true;
          batch.push_back(master[next]);
        }
        // The order inside a batch must not affect the result. The batch can also be empty once
        // everything is visible.
        std::shuffle(batch.begin(), batch.end(), rng);
        if (pick(2) == 0) {
          what = "upsert " + std::to_string(batch.size());
          d.upsertMessages(batch, makeParams(mode, working, zone));
        } else {
          what = "replace after arrival";
          d.replaceMessages(current(), makeParams(mode, working, zone));
        }
      } else if (op < 55) {
        // Streaming: the newest plain agent message grows.
        for (std::size_t i = master.size(); i-- > 0;) {
          if (!visible[i] || master[i].type() != "agent" || master[i].isToolUse() || master[i].userData()) continue;
          // Stored in master first, so that current() and later steps see the longer text.
          // Repeated steps keep growing the same message until a newer plain one is visible.
          master[i] = withText(master[i], master[i].displayText() + " more");
          what = "stream " + master[i].messageID();
          if (pick(2) == 0) {
            d.upsertMessages({master[i]}, makeParams(mode, working, zone));
          } else {
            d.replaceMessages(current(), makeParams(mode, working, zone));
          }
          break;
        }
      } else if (op < 59) {
        // A tool result is rewritten in place (its output grows).
        std::vector<std::size_t> results;
        for (std::size_t i = 0; i < master.size(); ++i) {
          if (visible[i] && master[i].type() == "user" && master[i].toolUseID()) results.push_back(i);
        }
        if (!results.empty()) {
          std::size_t i = results[static_cast<std::size_t>(pick(static_cast<int>(results.size())))];
          master[i] = withResultText(master[i], master[i].toolResultText().value_or("") + "+");
          what = "result edit " + master[i].messageID();
          d.upsertMessages({master[i]}, makeParams(mode, working, zone));
        }
      } else if (op < 63) {
        // The window shrinks from the end.
        int drop = 1 + pick(5);
        // The test runs before the decrement, so the unsigned index visits the last element down
        // to 0 without wrapping. Hidden messages keep their edits in master and return with them.
        for (std::size_t i = master.size(); i-- > 0 && drop > 0;) {
          if (visible[i]) {
            visible[i] = false;
            --drop;
          }
        }
        what = "shrink";
        d.replaceMessages(current(), makeParams(mode, working, zone));
      } else if (op < 68) {
        // A shuffled window with a duplicate: the list repairs itself.
        auto list = current();
        // The copy is identical to its original, so it does not matter which of the two survives.
        // The scratch derivation gets the list without the duplicate.
        if (!list.empty()) list.push_back(list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))]);
        std::shuffle(list.begin(), list.end(), rng);
        what = "replace shuffled";
        d.replaceMessages(list, makeParams(mode, working, zone));
      } else if (op < 80) {
        working = !working;
        what = "working";
        d.setParams(makeParams(mode, working, zone));
      } else if (op < 88) {
        // The draw can return the current zone, so setting unchanged parameters is covered too.
        zone = pick(3);
        what = "zone";
        d.setParams(makeParams(mode, working, zone));
      } else if (op < 96) {
        mode = pick(3);
        what = "mode";
        d.setParams(makeParams(mode, working, zone));
      } else {
        what = "clear";
        // Later arrivals start again from the first message, so ids the derivation has seen before
        // come back after a clear.
        std::fill(visible.begin(), visible.end(), false);
        d.replaceMessages(std::vector<MessageSnapshot>{}, makeParams(mode, working, zone));
      }

      TranscriptDerivation scratch;
      scratch.replaceMessages(current(), makeParams(mode, working, zone));
      expectSame(d, scratch, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what);
      // Once the incremental state is wrong, later steps would just repeat the failure, so the
      // test stops at the first one.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orvek
