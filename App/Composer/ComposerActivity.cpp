/*
 * Turns counts of running work and queued messages into the texts and yes-or-no answers of the
 * activity strip. activity condenses the subagent list into an Activity, from which the summary
 * and the labels are built; a count below 1, even a negative one, is treated there as no work. The
 * functions keep no state.
 */
#include "App/Composer/ComposerActivity.h"

namespace orvek::ComposerActivityRules {

namespace {
std::string counted(std::int64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
}  // namespace

Activity activity(std::int64_t runningBackgroundJobs, const std::vector<SubagentEntry>& subagents) {
  Activity out{runningBackgroundJobs, 0};
  for (const auto& s : subagents) out.subagents += s.working ? 1 : 0;
  return out;
}

std::optional<std::string> summaryText(const Activity& a) {
  if (a.jobs < 1 && a.subagents < 1) return std::nullopt;
  std::string out;
  if (a.jobs >= 1) out = counted(a.jobs, "background job");
  // With 2 jobs and 1 subagent, out grows from "2 background jobs" to "2 background jobs and 1
  // subagent"; with no jobs the joining word is left out.
  if (a.subagents >= 1) out += (out.empty() ? "" : " and ") + counted(a.subagents, "subagent");
  return out + " running";
}

bool showsRunningWork(const Activity& a) { return a.jobs >= 1 || a.subagents >= 1; }

WorkLabel workLabel(const Activity& a, bool compact) {
  WorkLabel out;
  if (a.jobs >= 1) out.jobs = compact ? std::to_string(a.jobs) : counted(a.jobs, "job");
  if (a.subagents >= 1) out.subagents = compact ? std::to_string(a.subagents) : counted(a.subagents, "subagent");
  return out;
}

bool isSendable(const QueuedGhostMessage& m) {
  return !m.transcription || m.transcription->state == QueuedGhostMessage::Transcription::State::ready;
}

std::int64_t sendableCount(const std::vector<QueuedGhostMessage>& queued) {
  std::int64_t n = 0;
  for (const auto& m : queued) n += isSendable(m) ? 1 : 0;
  return n;
}

std::optional<std::string> firstSendableID(const std::vector<QueuedGhostMessage>& queued) {
  // A later message never overtakes the front one: with the first still transcribing and the
  // second ready, sendableCount gives 1 but this gives none.
  if (queued.empty() || !isSendable(queued.front())) return std::nullopt;
  return queued.front().id;
}

std::string queuedCountText(std::int64_t count, bool compact) {
  return compact ? std::to_string(count) : std::to_string(count) + " queued";
}

std::string chipToolTip(std::int64_t count) {
  if (count == 1) return "1 message will be sent when Drevan finishes";
  return std::to_string(count) + " messages will be sent when Drevan finishes";
}

std::string sendNowToolTip(std::int64_t count) {
  return count == 1 ? "Stop the current response and send the queued message now"
                    : "Stop the current response and send the queued messages now";
}

}  // namespace orvek::ComposerActivityRules
