#pragma once

// The running-work popover's model: the conversation's background jobs, loaded at once and every 3 seconds while
// the popover is shown (restarted when the conversation's running-job count changes), stopping a job (the list
// reloads 0.5 s after the stop returns), unfolding a job's output, and the working subagents.

#include <QCoroTask>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"
#include "ChatModel/BackgroundJobInfo.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

// What the popover asks of the conversation.
class RunningWorkBackend {
 public:
  virtual ~RunningWorkBackend() = default;
  // An empty list on any failure.
  virtual QCoro::Task<std::vector<BackgroundJobInfo>> loadBackgroundJobs() = 0;
  virtual QCoro::Task<void> killBackgroundJob(std::string jobID) = 0;
  virtual void selectConversation(const std::string& conversationID) = 0;
};

namespace RunningWorkRules {
// "3 jobs · 1 subagent"; empty when nothing runs.
std::string summaryText(std::int64_t jobs, std::int64_t subagents);
// The output lines: `tail` split at every line feed, empty pieces kept.
std::vector<std::string> outputLines(const std::string& tail);
// The output shown: the whole tail when expanded, else the last 4 lines.
std::string shownOutput(const std::string& tail, bool expanded);
// "Show less" / "Show all N lines"; none for 4 lines or fewer.
std::optional<std::string> expandTitle(const std::string& tail, bool expanded);
inline constexpr double kPollSeconds = 3.0;
inline constexpr double kReloadAfterStopSeconds = 0.5;
inline constexpr int kListMinHeight = 44;
inline constexpr int kListMaxHeight = 480;
}  // namespace RunningWorkRules

class RunningWorkModel {
 public:
  explicit RunningWorkModel(std::shared_ptr<RunningWorkBackend> backend);

  platform::Observed<std::optional<std::vector<BackgroundJobInfo>>> jobs;
  platform::Observed<std::set<std::string>> stopping;
  platform::Observed<std::optional<std::string>> stopError;
  platform::Observed<std::set<std::string>> expanded;

  // Starts (or restarts, when the running-job count changed) the refresh loop; stop() ends it.
  void setRunningJobCount(std::int64_t count);
  void start(std::int64_t runningJobCount);
  void stop();
  bool polling() const { return poll_.isValid() && !poll_.isCancelled(); }

  std::int64_t headerJobCount(std::int64_t runningBackgroundJobs) const;
  bool showsJobsSection(std::int64_t runningBackgroundJobs) const;
  static std::vector<SubagentEntry> runningSubagents(const std::vector<SubagentEntry>& entries);

  void stopJob(const std::string& jobID);
  void toggleExpanded(const std::string& jobID);
  // Closes the popover first, then opens the subagent: through the host's action when it has one, else here.
  void openSubagent(const std::string& conversationID, const std::function<void()>& dismiss,
                    const std::function<void(const std::string&)>& openConversation);

 private:
  QCoro::Task<void> pollJobs(platform::CancellationToken token);

  std::shared_ptr<RunningWorkBackend> backend_;
  std::int64_t runningJobCount_ = -1;
  platform::TaskHandle<> poll_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
