#include "Platform/TaskScope.h"

#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace platform {

namespace {

Executor& executorOfThisThread() {
  if (Executor* e = Executor::current()) return *e;
  return mainExecutor();
}

}  // namespace

namespace detail {

void logScopedTaskFailure() noexcept {
  static const Logger log("tasks");
  logCaughtFailure(log, "Scoped task");
}

}  // namespace detail

TaskScope::TaskScope() : TaskScope(executorOfThisThread()) {}

TaskScope::TaskScope(Executor& executor) : state_(std::make_shared<State>(executor)) {}

TaskScope::~TaskScope() { end(); }

void TaskScope::end() {
  // Marked first: a task that cancellation resumes at once already finds the scope ended.
  if (!state_->active.exchange(false, std::memory_order_acq_rel)) return;
  state_->token.cancel();
}

}  // namespace platform
