// get_recent_messages and its message items: the newest cached messages of a conversation, oldest first, with the
// conversation's working state and how full its context is.

#include <algorithm>

#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "ChatModel/ContextTimeline.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"

namespace orvek::VoiceToolHandlers {

namespace {

// An absent optional and a present but empty string both count as nothing here, so callers may
// dereference the optional once this returns true.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string trimmedText(std::string_view s) { return std::string(platform::trimmed(s)); }

// Each limit belongs to the next size up: 79 is XS, 80 is S, 279 is S, 280 is M and 2000 is XL.
// The length is a count of graphemes, not bytes, as messageJSON passes it.
const char* sizeBucket(std::size_t length) {
  if (length < 80) return "XS";
  if (length < 280) return "S";
  if (length < 800) return "M";
  if (length < 2000) return "L";
  return "XL";
}

// `from` must not be empty: find would then match at `pos` again and again, and the loop would
// never end. Inserted text is not scanned again, because `pos` moves only through the source
// string.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos).append(to);
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Runs of `c` become one `replacement`; `minimum` is the shortest run that is replaced.
std::string collapseRuns(const std::string& text, char c, char replacement, std::size_t minimum) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != c) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] == c) ++j;
    // A run shorter than `minimum` is copied as it stands. With a minimum of 2, "a b" keeps its
    // space and "a   b" becomes "a b".
    if (j - i >= minimum) {
      out.push_back(replacement);
    } else {
      out.append(text, i, j - i);
    }
    i = j;
  }
  return out;
}

}  // namespace

// The tool checks come first, so a message of type "user" that carries a tool result or a
// screenshot gets the role "tool". An empty type counts as "agent", and an unknown type is passed
// through, which leaves all three is_..._message flags in messageJSON false.
std::string messageRole(const MessageSnapshot& m) {
  if (m.type() == "gitinfo" || m.isToolUse() || nonEmpty(m.toolResultText()) || nonEmpty(m.screenshotPath())) {
    return "tool";
  }
  if (m.type() == "user") return "user";
  if (m.type() == "agent" || m.type().empty()) return "agent";
  return m.type();
}

// The first matching form wins: gitinfo, then tool call, then tool result, then display text. The
// same string feeds the length, the size word and the summary in messageJSON, so a change here
// moves all three.
std::string messageText(const MessageSnapshot& m) {
  if (m.type() == "gitinfo") return trimmedText(m.displayText());
  if (m.isToolUse()) {
    const bool summary = nonEmpty(m.toolInputSummary());
    if (m.toolName() && summary) return "Tool call: " + *m.toolName() + " \u2014 " + *m.toolInputSummary();
    if (nonEmpty(m.toolName())) return "Tool call: " + *m.toolName();
    if (summary) return "Tool call: " + *m.toolInputSummary();
    return "Tool call";
  }
  if (m.toolResultText()) {
    std::string result = trimmedText(*m.toolResultText());
    // A result that is blank after trimming falls through to the display text instead of giving an
    // empty message.
    if (!result.empty()) return result;
  }
  return trimmedText(m.displayText());
}

// Flattens the text to one line, then cuts after the first ".", "!" or "?", or at 160 characters
// if none comes sooner. "Hi.\nBye" becomes "Hi. Bye", is cut to "Hi." and returns with an
// ellipsis, since 3 characters are fewer than 7.
std::string firstSentence(std::string_view text) {
  std::string normal = replaceAll(std::string(text), "\r\n", "\n");
  // Line breaks must go before spaces are collapsed, because each run of them leaves a new space:
  // "a \n b" turns into "a", three spaces and "b", and the next step makes that "a b".
  normal = collapseRuns(normal, '\n', ' ', 1);
  normal = collapseRuns(normal, ' ', ' ', 2);
  normal = trimmedText(normal);
  if (normal.empty()) return {};
  std::size_t end = normal.size();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < normal.size();) {
    // Stepping by grapheme keeps the cut from splitting a multi-byte character or a combined
    // emoji.
    const std::size_t next = platform::nextGraphemeBoundary(normal, pos);
    const std::string_view ch(normal.data() + pos, next - pos);
    ++count;
    if (ch == "." || ch == "!" || ch == "?") {
      end = next;
      break;
    }
    // This test comes after the one for end marks, so an end mark that is itself the 161st
    // character is still kept. A text of exactly 160 characters never gets here and stays whole.
    if (count == 161) {
      end = pos;  // the first 160 characters
      break;
    }
    pos = next;
  }
  std::string sentence = trimmedText(std::string_view(normal).substr(0, end));
  // The comparison is with the normalized text, so dropped line breaks or doubled spaces alone do
  // not earn an ellipsis.
  if (platform::graphemeCount(sentence) < platform::graphemeCount(normal)) sentence += "\u2026";
  return sentence;
}

// `ordinal` counts from 1 and `total` is the size of the returned list, so the item where they are
// equal is marked as the newest. That holds only while the caller passes messages oldest first.
boost::json::object messageJSON(const MessageSnapshot& m, std::int64_t ordinal, std::int64_t total, bool full) {
  const std::string role = messageRole(m);
  const std::string text = messageText(m);
  const std::size_t length = platform::graphemeCount(text);
  const std::string bucket = sizeBucket(length);
  boost::json::object out;
  out["message_id"] = m.messageID();
  out["conversation_id"] = m.conversationID();
  out["sequence_id"] = m.sequenceID();
  out["created_at"] = isoDate(m.createdAt());
  out["type"] = m.type();
  out["role"] = role;
  out["is_tool_message"] = role == "tool";
  out["is_user_message"] = role == "user";
  out["is_agent_message"] = role == "agent";
  out["ordinal"] = ordinal;
  out["position"] = ordinal;
  out["total_returned"] = total;
  out["ordering"] = "chronological_oldest_first_newest_last";
  out["is_newest_returned"] = ordinal == total;
  out["length_chars"] = static_cast<std::int64_t>(length);
  out["length_size"] = bucket;
  // An item carries either "text" or "summary", not both. With `full` off, a 200-character message
  // (S) still comes back whole with a reason, while one of 300 (M) is reduced to its first
  // sentence.
  if (full) {
    out["text"] = text;
  } else if (bucket == "XS" || bucket == "S") {
    out["text"] = text;
    out["text_reason"] = "message is " + bucket + "; full text returned in lieu of a summary";
  } else {
    out["summary"] = firstSentence(text);
    out["summary_source"] = "client_first_sentence";
  }
  // The key is left out when the value is unknown, so a reader can tell "false" from "not
  // recorded".
  if (m.endOfTurn()) out["end_of_turn"] = *m.endOfTurn();
  if (m.generation() > 0) out["generation"] = m.generation();
  // These branches use the same tests as messageRole; a new kind of tool message has to be added
  // in both places.
  if (m.isToolUse()) {
    out["tool_kind"] = "tool_use";
    if (nonEmpty(m.toolName())) out["tool_name"] = *m.toolName();
    if (nonEmpty(m.toolUseID())) out["tool_use_id"] = *m.toolUseID();
    if (nonEmpty(m.toolInputSummary())) out["tool_input_summary"] = *m.toolInputSummary();
  } else if (m.type() == "gitinfo") {
    out["tool_kind"] = "gitinfo";
  } else if (nonEmpty(m.toolResultText()) || nonEmpty(m.screenshotPath())) {
    out["tool_kind"] = "tool_result";
  }
  if (nonEmpty(m.screenshotPath())) out["screenshot_path"] = *m.screenshotPath();
  return out;
}

// The strings are taken by value so that they live in the coroutine frame across the suspension.
// `engine` is only a reference and must outlive the task.
QCoro::Task<void> syncConversationList(std::string vmName, std::string agentURL, DrevanKitEngine& engine,
                                       VoiceToolLog log) {
  co_await refreshConversationsLogged(engine, vmName, agentURL, log);
}

// A thrown error and a result marked as failed end the same way, in one warning. Nothing is
// rethrown, so getRecentMessages goes on and answers from the cache.
QCoro::Task<void> ensureConversationHydrated(std::string conversationID, std::string vmName, DrevanKitEngine& engine,
                                             VoiceToolLog log) {
  bool failed = false;
  try {
    const auto result = co_await engine.client()->hydrate(conversationID, vmName);
    failed = result.failed;
  } catch (...) {
    failed = true;
  }
  if (failed) log("sync", VoiceLogLevel::warn, "ensureConversationHydrated REST failed conv=" + conversationID);
}

QCoro::Task<std::string> getRecentMessages(Arguments args, APIClient& /*api*/, DrevanKitEngine& engine,
                                           VoiceToolLog log) {
  try {
    const auto conversationID = textArg(args, "conversation_id");
    if (!conversationID) co_return jsonText(errorJSON("missing 'conversation_id'"));
    const auto vmName = textArg(args, "vm_name");
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 100 becomes 25.
    const std::int64_t limit = std::clamp<std::int64_t>(intArg(args, "limit", 5, log), 1, 25);
    bool full = true;
    if (const auto* v = args.if_contains("full"); v && v->is_bool()) full = v->as_bool();

    // Without a VM name, or when the VM has no agent URL, the refresh is skipped and the answer
    // rests on what is already cached.
    if (vmName) {
      const auto vm = co_await cachedVM(engine, *vmName);
      if (vm && vm->drevanURL && !vm->drevanURL->empty()) {
        // Both steps start at once; their network waits overlap.
        auto list = syncConversationList(*vmName, *vm->drevanURL, engine, log);
        auto hydration = ensureConversationHydrated(*conversationID, *vmName, engine, log);
        // Both tasks are awaited before the messages are read, so the read below does not run
        // ahead of the refresh.
        co_await std::move(list);
        co_await std::move(hydration);
      }
    }

    const auto messages = co_await engine.latestMessageSnapshots(vmName, *conversationID, limit);
    bool working = false;
    std::optional<std::string> model;
    if (vmName) {
      // A conversation not among these summaries is reported as not working and gets no "model"
      // key.
      const auto summaries = co_await engine.conversationSummaries(*vmName, 200);
      for (const auto& s : summaries) {
        if (s.conversationID == *conversationID) {
          working = s.working;
          model = s.model;
          break;
        }
      }
    }
    // A second read with its own fixed size keeps the token figure independent of `limit`: asking
    // for 1 message or for 25 gives the same context pressure.
    const auto recent = co_await engine.latestMessageSnapshots(vmName, *conversationID, 50);
    const std::int64_t tokens = ContextTimeline(recent).currentTokens();

    boost::json::array items;
    const auto total = static_cast<std::int64_t>(messages.size());
    for (std::int64_t i = 0; i < total; ++i) {
      items.emplace_back(messageJSON(messages[static_cast<std::size_t>(i)], i + 1, total, full));
    }
    boost::json::object answer;
    answer["conversation_id"] = *conversationID;
    answer["working"] = working;
    answer["messages"] = std::move(items);
    answer["count"] = total;
    answer["limit"] = limit;
    answer["order"] = "chronological_oldest_first_newest_last";
    answer["oldest_first"] = true;
    answer["newest_last"] = true;
    answer["note"] =
        "messages are the most recent cached rows, returned oldest-to-newest; each item has ordinal where 1 is "
        "oldest in this result and count is newest";
    answer["full"] = full;
    answer["detail_note"] =
        full ? "verbatim message text included; mind the length before reading aloud"
             : "summaries only with t-shirt-size length, EXCEPT messages sized XS or S come back verbatim (no summary "
               "needed); re-fetch with full=true if the user wants full text of longer messages";
    if (vmName) answer["vm_name"] = *vmName;
    if (working) answer["status_message"] = "agent is currently working on this conversation";
    if (total == 0) answer["message"] = "no cached messages; user may need to open the conversation to refresh";
    if (tokens > 0) {
      // 119999 tokens is "normal", 120000 is "elevated" and 180000 is "high". With no token count,
      // all context keys are left out.
      const char* pressure = tokens >= 180000 ? "high" : tokens >= 120000 ? "elevated" : "normal";
      answer["context_tokens_used"] = static_cast<std::uint64_t>(tokens);
      answer["context_pressure"] = pressure;
      // The offer to distill is held back while the agent is working, though the pressure itself
      // is still reported.
      if (std::string_view(pressure) != "normal" && !working) {
        answer["distill_suggested"] = true;
        answer["distill_nudge"] =
            std::string(std::string_view(pressure) == "high" ? "Context nearly full." : "Context getting long.") +
            " One short clause + offer to distill on this turn. If yes, use distill_conversation. Don't volunteer "
            "details; only explain if asked.";
      }
    }
    if (model) answer["model"] = *model;
    co_return jsonText(answer);
  } catch (...) {
    co_return jsonText(apiErrorJSON("get_recent_messages failed", std::current_exception()));
  }
}

}  // namespace orvek::VoiceToolHandlers
