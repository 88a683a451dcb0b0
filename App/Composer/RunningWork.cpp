/*
 * Keeps a conversation's job list fresh by polling and works out the texts and counts shown for
 * it. The poll loop and each job stop run as separate tasks in one scope, and both write the same
 * `jobs` value. The rules for folded output share one way of splitting lines, so the shown lines
 * and the button's count agree.
 */
#include "App/Composer/RunningWork.h"

#include "Platform/ErrorText.h"

namespace orvek {

namespace RunningWorkRules {

// A count below 1 drops its part: (0, 2) gives "2 subagents" with no separator.
std::string summaryText(std::int64_t jobs, std::int64_t subagents) {
  std::string out;
  if (jobs >= 1) out = jobs == 1 ? "1 job" : std::to_string(jobs) + " jobs";
  if (subagents >= 1) {
    out += (out.empty() ? "" : " \u00b7 ") + (subagents == 1 ? std::string("1 subagent")
                                                               : std::to_string(subagents) + " subagents");
  }
  return out;
}

// There is at least one line in the result: an empty tail gives one empty line, and "a\n" gives
// "a" and an empty one, so a final line feed counts towards the 4 lines shown when folded.
std::vector<std::string> outputLines(const std::string& tail) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = tail.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(tail.substr(start));
      return lines;
    }
    lines.push_back(tail.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string shownOutput(const std::string& tail, bool expanded) {
  if (expanded) return tail;
  const auto lines = outputLines(tail);
  // Six lines start at index 2; the check keeps the unsigned subtraction from wrapping for fewer
  // than 4.
  const std::size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) out += (i > first ? "\n" : "") + lines[i];
  return out;
}

std::optional<std::string> expandTitle(const std::string& tail, bool expanded) {
  const auto count = outputLines(tail).size();
  if (count <= 4) return std::nullopt;
  if (expanded) return std::string("Show less");
  return "Show all " + std::to_string(count) + " lines";
}

}  // namespace RunningWorkRules

RunningWorkModel::RunningWorkModel(std::shared_ptr<RunningWorkBackend> backend) : backend_(std::move(backend)) {}

void RunningWorkModel::start(std::int64_t runningJobCount) {
  runningJobCount_ = runningJobCount;
  poll_.cancel();
  poll_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> { co_await pollJobs(token); });
}

// While no loop runs, the count is only remembered. A changed count restarts a running loop, which
// loads at once instead of waiting out its pause.
void RunningWorkModel::setRunningJobCount(std::int64_t count) {
  if (count == runningJobCount_ || !polling()) {
    runningJobCount_ = count;
    return;
  }
  start(count);
}

void RunningWorkModel::stop() {
  poll_.cancel();
  poll_ = {};
}

QCoro::Task<void> RunningWorkModel::pollJobs(platform::CancellationToken token) {
  while (!token.isCancelled()) {
    auto loaded = co_await tasks_.guard(backend_->loadBackgroundJobs());
    // Checked again because stop() or a restart may have come during the load; a replaced loop
    // must not write over the newer one's list.
    if (token.isCancelled()) co_return;
    if (!jobs.peek() || *jobs.peek() != loaded) jobs.set(std::move(loaded));
    try {
      co_await platform::sleep(platform::seconds(RunningWorkRules::kPollSeconds), token);
    } catch (const platform::CancellationError&) {
      co_return;
    }
  }
}

std::int64_t RunningWorkModel::headerJobCount(std::int64_t runningBackgroundJobs) const {
  const auto& list = jobs.get();
  // A loaded list wins even when empty, giving 0; the passed count serves only until the first
  // load.
  return list ? static_cast<std::int64_t>(list->size()) : runningBackgroundJobs;
}

bool RunningWorkModel::showsJobsSection(std::int64_t runningBackgroundJobs) const {
  const auto& list = jobs.get();
  return runningBackgroundJobs >= 1 || (list && !list->empty());
}

std::vector<SubagentEntry> RunningWorkModel::runningSubagents(const std::vector<SubagentEntry>& entries) {
  std::vector<SubagentEntry> out;
  for (const auto& e : entries) {
    if (e.working) out.push_back(e);
  }
  return out;
}

void RunningWorkModel::stopJob(const std::string& jobID) {
  auto set = stopping.peek();
  set.insert(jobID);
  stopping.set(std::move(set));
  stopError.set(std::nullopt);
  tasks_.start([this, jobID]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(backend_->killBackgroundJob(jobID));
    } catch (...) {
      platform::rethrowIfCancelled();
      failure = platform::errorText(std::current_exception());
    }
    // The ID stays in `stopping` through the pause and the reload, so the job remains marked until
    // the new list is set. A failed stop skips both.
    if (!failure) {
      try {
        co_await platform::sleep(platform::seconds(RunningWorkRules::kReloadAfterStopSeconds), tasks_.token());
      } catch (const platform::CancellationError&) {
        co_return;
      }
      auto loaded = co_await tasks_.guard(backend_->loadBackgroundJobs());
      jobs.set(std::move(loaded));
    } else {
      stopError.set(failure);
    }
    // Read afresh because another stopJob may have added its ID during the awaits; writing back
    // the earlier copy would lose it.
    auto after = stopping.peek();
    after.erase(jobID);
    stopping.set(std::move(after));
  });
}

void RunningWorkModel::toggleExpanded(const std::string& jobID) {
  auto set = expanded.peek();
  // `erase` returns 0 when the ID was absent, and only then is it inserted.
  if (!set.erase(jobID)) set.insert(jobID);
  expanded.set(std::move(set));
}

void RunningWorkModel::openSubagent(const std::string& conversationID, const std::function<void()>& dismiss,
                                    const std::function<void(const std::string&)>& openConversation) {
  if (dismiss) dismiss();
  if (openConversation) {
    openConversation(conversationID);
  } else {
    backend_->selectConversation(conversationID);
  }
}

}  // namespace orvek
