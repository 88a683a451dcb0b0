#pragma once

// A background job's end notice seen as a tool call: the synthetic tool-use and tool-result messages that stand for
// the job in tool rows, and the one-line text of the notice.

#include <string>

#include "ChatModel/MessageSnapshot.h"
#include "DrevanWire/MessageUserData.h"

namespace orvek::BackgroundJobCall {

// The job's tool-use message: id = the notice's id + "#job", a "bash" call of the job's command.
MessageSnapshot toolUseSnapshot(const DrevanWire::BackgroundJobNotice& job, const MessageSnapshot& notice);

// The job's tool-result message: id = the notice's id + "#job-result", its text by the job's state.
MessageSnapshot toolResultSnapshot(const DrevanWire::BackgroundJobNotice& job, const MessageSnapshot& notice);

// "Background job finished: <command>" and its failed, lost and unknown forms.
std::string noticeText(const DrevanWire::BackgroundJobNotice& job, const std::string& label);

}  // namespace orvek::BackgroundJobCall
