#pragma once

// One agent tool call as the transcript shows it, built from a tool-use message and the conversation's tool-result
// map: what kind of call it is (a command, an edit of files with its line counts, or another action), whether it
// runs, succeeded or failed, and the texts the tool rows and the detail sheet show for it.
//
//   ToolCallCaches caches;                       // one per transcript host, kept for its life
//   auto calls = ToolGroupCall::calls(messages, toolResults, caches);
//   row->setTitle(ToolGroupCall::summary(calls));
//
// Rows rebuild their calls on every render, so the costly steps (a classification may decode the result's model
// data; a patch call decodes its own) are cached per message id. An entry counts only while the messages it was
// made from are equal, field by field, to the current ones. Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "App/Transcript/PatchInput.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanWire/MessageUserData.h"

namespace orvek {

// Tool-result messages keyed by the messageID of the tool-use message each answers.
using ToolResultMap = std::unordered_map<std::string, MessageSnapshot>;

struct ToolGroupCall {
  struct Command {
    std::string text;
    friend bool operator==(const Command&, const Command&) = default;
  };
  struct Edit {
    std::vector<std::string> paths;  // in order of first appearance, without repeats
    std::int64_t added = 0;
    std::int64_t removed = 0;
    friend bool operator==(const Edit&, const Edit&) = default;
  };
  struct Other {
    std::string verb;    // lower case, past tense: "took a screenshot"
    std::string detail;  // the first line of the input text
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Kind = std::variant<Command, Edit, Other>;

  enum class Status { running, succeeded, failed };

  struct Classification {
    Kind kind;
    Status status = Status::running;
    std::optional<std::int64_t> exitCode;
    friend bool operator==(const Classification&, const Classification&) = default;
  };

  struct Failure {
    bool isToolError = false;
    std::optional<std::int64_t> exitCode;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  MessageSnapshot message;
  std::optional<MessageSnapshot> result;
  std::optional<DrevanWire::BackgroundJobNotice> job;
  Kind kind;
  Status status = Status::running;
  std::optional<std::int64_t> exitCode;

  // The tool-use message's id.
  const std::string& id() const noexcept { return message.messageID(); }
  const Command* command() const noexcept { return std::get_if<Command>(&kind); }
  const Edit* edit() const noexcept { return std::get_if<Edit>(&kind); }
  const Other* other() const noexcept { return std::get_if<Other>(&kind); }

  // ---- Building and classifying ----

  // One call per message, in order. A message carrying a background job's end notice becomes a job call with
  // synthetic tool-use and tool-result messages.
  static std::vector<ToolGroupCall> calls(const std::vector<MessageSnapshot>& messages, const ToolResultMap& toolResults,
                                          class ToolCallCaches& caches);
  // Kind, status and exit code of a message and its optional result, uncached (the patch input comes from the
  // caches).
  static Classification classify(const MessageSnapshot& message, const MessageSnapshot* result,
                                 class ToolCallCaches& caches);
  static Kind kindOf(const MessageSnapshot& message, class ToolCallCaches& caches);
  // Whether the result reports a tool error, and its exit code.
  static Failure failure(const MessageSnapshot& message, const MessageSnapshot* result);
  // The input summary without a leading "input: " and then "action: "; nothing without a summary.
  static std::optional<std::string> inputText(const MessageSnapshot& message);
  // The first non-empty line of the input text, or "".
  static std::string firstLine(const MessageSnapshot& message);
  struct PatchStats {
    std::vector<std::string> paths;
    std::int64_t added = 0;
    std::int64_t removed = 0;
    friend bool operator==(const PatchStats&, const PatchStats&) = default;
  };
  // Paths and counted lines of patch text ("*** Update File: x", "+…", "-…").
  static PatchStats applyPatchStats(std::string_view text);
  // Lines added and removed by replacing one text with another; positions play no part.
  static std::pair<std::int64_t, std::int64_t> lineCounts(std::string_view oldText, std::string_view newText);
  // The map with the synthetic results of the job calls put in (or removed when a job call has none).
  static ToolResultMap toolResults(const ToolResultMap& map, const std::vector<ToolGroupCall>& calls);

  // ---- Texts ----

  // What the call acted on: a command's first line, edited file names, or the detail of another call.
  std::string subject() const;
  // "Ran a command", "Edited 3 files", "Took a screenshot", "Background job failed".
  std::string title() const;
  std::optional<std::string> subtitle() const;
  // "exit <code>" or "error" for a failed call; nothing otherwise.
  std::optional<std::string> failureLabel() const;
  // The text copied for the call: a command's text, else the input text, else the subject.
  std::string copyText() const;
  // The one-line headline of the call's unfolded detail.
  std::string headline() const;

  // The summary sentence of a group: "Ran 3 commands, edited a.txt, took a screenshot ×2".
  static std::string summary(const std::vector<ToolGroupCall>& calls);
  // "terminal" when any call is a command, else "pencil" when any is an edit, else "wrench.and.screwdriver".
  static std::string glyphSymbol(const std::vector<ToolGroupCall>& calls);
};

// The process-lived caches of classifications (4096 entries) and parsed patch inputs (512). A cache at its limit is
// emptied whole before a new key is stored. Main thread only.
class ToolCallCaches {
 public:
  static constexpr std::size_t classificationCacheLimit = 4096;
  static constexpr std::size_t patchInputCacheLimit = 512;

  // The classification of a message and its optional result, from the cache when its inputs are unchanged.
  ToolGroupCall::Classification classification(const MessageSnapshot& message, const MessageSnapshot* result);
  // The patch input of a "patch" message, parsed once per message version (an absent parse is kept too).
  const std::optional<PatchInput>& patchInput(const MessageSnapshot& message);

  std::size_t classificationCount() const noexcept { return classifications_.size(); }
  std::size_t patchInputCount() const noexcept { return patchInputs_.size(); }
  // Classifications made (cache misses) since creation.
  std::size_t classificationsMade() const noexcept { return classificationsMade_; }

 private:
  struct ClassificationEntry {
    MessageSnapshot message;
    std::optional<MessageSnapshot> result;
    ToolGroupCall::Classification value;
  };
  struct PatchEntry {
    MessageSnapshot message;
    std::optional<PatchInput> value;
  };
  std::unordered_map<std::string, ClassificationEntry> classifications_;
  std::unordered_map<std::string, PatchEntry> patchInputs_;
  std::size_t classificationsMade_ = 0;
};

// The head of a long text cut at `maxLines` line feeds or `maxCharacters` characters, and the label of its show-all
// control ("Show 8 more lines…", "Show all…", "Show all (68 KB more)…").
struct ToolTextHead {
  std::string head;
  bool isTruncated = false;
  std::string moreLabel;
  friend bool operator==(const ToolTextHead&, const ToolTextHead&) = default;
};
ToolTextHead toolTextHead(std::string_view text, std::size_t maxLines, std::size_t maxCharacters);

// The colour of one line of patch text.
enum class PatchLineTone { primary, secondary, added, removed };
PatchLineTone patchLineTone(std::string_view line);

}  // namespace orvek
