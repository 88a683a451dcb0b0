/*
 * Gathers the copied text as a list of blocks in message order, leaving out tool results, empty
 * texts and other message types. Joining comes last, so a message that gives no block leaves no
 * stray blank lines behind.
 */
#include "App/Commands/TranscriptText.h"

#include "App/Conversation/ChannelTranscriptState.h"

namespace orvek {

std::string transcriptText(const std::vector<MessageSnapshot>& messages) {
  std::vector<std::string> blocks;
  for (const auto& message : messages) {
    if (message.type() == "user") {
      // A user message with a tool name or a result text carries a tool's output, not something
      // typed.
      if (!message.toolName() && !message.displayText().empty() && !message.toolResultText()) {
        blocks.push_back("You:\n" + message.displayText());
      }
    } else if (message.type() == "agent") {
      if (!message.displayText().empty()) blocks.push_back("Drevan:\n" + message.displayText());
      // Not an else: one agent message can give both a text block and a command block.
      if (message.isToolUse() && message.toolInputSummary()) blocks.push_back("$ " + *message.toolInputSummary());
    }
  }
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += blocks[i];
  }
  return text;
}

std::string transcriptText(const ChannelTranscriptState& transcript) {
  return transcriptText(transcript.observedDerivation().transcriptMessages().messages);
}

}  // namespace orvek
