/*
 * Presents the end notice of a background job as a pair of synthetic messages, a tool use and its
 * result, and as one line of text. Both messages start from the same fields copied off the notice,
 * then get their own id, type and content. The wording of the result and of the line is chosen by
 * job.state().
 */
#include "App/Transcript/BackgroundJobCall.h"

#include "App/Transcript/ToolNameLabels.h"
#include "Platform/Text.h"

namespace orvek::BackgroundJobCall {

using DrevanWire::BackgroundJobNotice;

namespace {

// Carries over only where and when the notice stands in its conversation. The id, type and content
// stay at their defaults, so each caller has to set its own.
MessageSnapshot::Fields copied(const MessageSnapshot& notice) {
  MessageSnapshot::Fields f;
  f.conversationID = notice.conversationID();
  f.vmName = notice.vmName();
  f.sequenceID = notice.sequenceID();
  f.createdAt = notice.createdAt();
  f.generation = notice.generation();
  return f;
}

}  // namespace

MessageSnapshot toolUseSnapshot(const BackgroundJobNotice& job, const MessageSnapshot& notice) {
  MessageSnapshot::Fields f = copied(notice);
  f.messageID = notice.messageID() + "#job";
  f.type = "agent";
  f.isToolUse = true;
  f.toolName = "bash";
  // A missing or empty command falls back to the job's id: id "7" gives "background job 7".
  f.toolInputSummary = job.command && !job.command->empty() ? *job.command : "background job " + job.id;
  return MessageSnapshot(std::move(f));
}

MessageSnapshot toolResultSnapshot(const BackgroundJobNotice& job, const MessageSnapshot& notice) {
  MessageSnapshot::Fields f = copied(notice);
  f.messageID = notice.messageID() + "#job-result";
  f.type = "user";
  const std::string tail = job.tail.value_or("");
  std::string text;
  switch (job.state()) {
    case BackgroundJobNotice::State::failed:
      // Exit code 2, duration "3s" and tail "boom" give "exit 2 · 3s", a blank line, then "boom".
      text = "exit " + std::to_string(job.exitCode.value_or(0)) + " \u00B7 " + job.duration.value_or("") + "\n\n" + tail;
      break;
    case BackgroundJobNotice::State::lost:
      text = "Lost (host rebooted or job killed)\n\n" + tail;
      break;
    case BackgroundJobNotice::State::unknown:
      text = notice.displayText();
      break;
    case BackgroundJobNotice::State::finished:
      text = tail;
      break;
  }
  // With no tail the failed and lost texts end in two newlines, which the trimming takes off.
  f.toolResultText = std::string(platform::trimmed(text));
  return MessageSnapshot(std::move(f));
}

std::string noticeText(const BackgroundJobNotice& job, const std::string& label) {
  std::string lead;
  switch (job.state()) {
    case BackgroundJobNotice::State::finished:
      lead = "Background job finished: ";
      break;
    case BackgroundJobNotice::State::failed:
      lead = "Background job failed (exit " + std::to_string(job.exitCode.value_or(0)) + "): ";
      break;
    case BackgroundJobNotice::State::lost:
      lead = "Background job lost: ";
      break;
    case BackgroundJobNotice::State::unknown:
      lead = "Background job: ";
      break;
  }
  // The label is summarised as input of "bash", the same tool name toolUseSnapshot gives the job.
  // The job's own command is not read here.
  return lead + ToolNameLabels::inputSummary(std::string("bash"), label, false);
}

}  // namespace orvek::BackgroundJobCall
