#pragma once

// The plain text that Copy Transcript puts on the clipboard: what the user said ("You:"), what the agent answered
// ("Drevan:") and the one-line shell summary of each tool call ("$ ..."), one empty line between blocks. Texts go in
// verbatim.
//
//   copyToClipboard(transcriptText(channel->transcript()));

#include <string>
#include <vector>

#include "ChatModel/MessageSnapshot.h"

namespace orvek {

class ChannelTranscriptState;

std::string transcriptText(const std::vector<MessageSnapshot>& messages);
// Of the messages the conversation's transcript holds now; loads nothing.
std::string transcriptText(const ChannelTranscriptState& transcript);

}  // namespace orvek
