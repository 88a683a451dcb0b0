// Tool calls: the patch tool's input and a result's failure are read from the agent's model data, any text.

#include "App/Transcript/PatchInput.h"
#include "App/Transcript/ToolGroupCall.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(orvekfuzz::text(data, size));
  // The id given to the parser is the one the tool use below carries. Text that is no patch skips
  // only the line counts; the checks after it still run.
  if (const auto patch = orvek::PatchInput::parse(text, std::string("t1"))) {
    for (const auto& op : patch->patches) {
      const auto [added, removed] = orvek::ToolGroupCall::lineCounts(op.oldText, op.newText);
      orvekfuzz::check(added >= 0 && removed >= 0, "negative line counts");
    }
  }
  // One input plays both sides of a call: the tool's input here and the result's model data below,
  // so the failure is read from a matching pair.
  orvek::MessageSnapshot::Fields use;
  use.messageID = "m";
  use.isToolUse = true;
  use.toolName = "apply_patch";
  use.toolUseID = "t1";
  use.toolInputSummary = text;
  orvek::MessageSnapshot::Fields result;
  result.messageID = "r";
  result.llmData = text;
  const orvek::MessageSnapshot message(use);
  const orvek::MessageSnapshot reply(result);
  const auto failure = orvek::ToolGroupCall::failure(message, &reply);
  // An exit code may come only with an error, while an error without an exit code passes.
  orvekfuzz::check(failure.isToolError || !failure.exitCode, "an exit code without a failure");
  const auto stats = orvek::ToolGroupCall::applyPatchStats(text);
  orvekfuzz::check(stats.added >= 0 && stats.removed >= 0, "negative patch counts");
  const auto head = orvek::toolTextHead(text, 12, 4000);
  // An empty head passes, and a head longer than the text compares unequal.
  orvekfuzz::check(text.compare(0, head.head.size(), head.head) == 0, "the head is not a prefix");
  return 0;
}
