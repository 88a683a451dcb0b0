// The conversation's usage report, built off the main thread from a copy of the transcript messages.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Conversation/ContextUsageReport.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

platform::SerialExecutor& usageReportExecutor() {
  static auto* executor = new platform::SerialExecutor("conversation-usage-report");  // never destroyed: work may run at exit
  return *executor;
}

}  // namespace

QCoro::Task<ContextUsageReport> ChannelViewModel::contextUsageReport() {
  auto messages = transcript_.derivation().transcriptMessages().messages;
  // The work is made before the await: a lambda built inside the awaited expression has its captures destroyed
  // twice by the compiler in use.
  auto build = [messages = std::move(messages)] { return ContextUsageReport::build(messages); };
  auto report = co_await platform::runOn(usageReportExecutor(), std::move(build));
  co_return report;
}

}  // namespace orvek
