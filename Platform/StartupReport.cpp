#include "Platform/StartupReport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace platform {

std::optional<double> millisecondsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 of the file is the start time; the fields after the name start at field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const double ticks = std::strtod(field.c_str(), nullptr);
    const long perSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (perSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - ticks * 1000.0 / static_cast<double>(perSecond);
  }
  return std::nullopt;
}

bool startupMilestonesReported() {
  static const bool reported = std::getenv("ORVEK_REPORT_FIRST_PAINT") != nullptr;
  return reported;
}

bool reportStartupMilestone(std::string_view name) {
  static std::set<std::string, std::less<>> reached;
  if (reached.contains(name)) return false;
  reached.emplace(name);
  if (!startupMilestonesReported()) return true;
  if (const auto ms = millisecondsSinceProcessStart()) {
    std::fprintf(stderr, "%.*s %.1f\n", static_cast<int>(name.size()), name.data(), *ms);
    std::fflush(stderr);
  }
  return true;
}

namespace {

struct DeferredStart {
  bool painted = false;
  bool held = false;     // the first window's content is still to come
  bool started = false;  // the work has been let go (it runs on the main queue from then on)
  bool contentReady = false;  // the held content is in, about to paint
  std::vector<std::function<void()>> waiting;
  bool ready() const { return painted && !held; }
};

DeferredStart& deferredStart() {
  static DeferredStart state;
  return state;
}

// Runs everything handed over so far; what that work hands over in turn waits for the next turn of the queue.
void runWaitingWork() {
  auto work = std::exchange(deferredStart().waiting, {});
  for (auto& item : work) {
    if (item) item();
  }
}

void scheduleWaitingWork() { QTimer::singleShot(0, QCoreApplication::instance(), runWaitingWork); }

}  // namespace

void afterFirstWindowPainted(std::function<void()> work) {
  auto& state = deferredStart();
  const bool first = state.waiting.empty();
  state.waiting.push_back(std::move(work));
  if (state.ready()) {
    if (first) scheduleWaitingWork();
    return;
  }
  // A launch that never paints a main window (a sign-in callback handed on, a window that stays hidden) still gets
  // the work, a little later. Once the paint has run it, the timer finds nothing waiting.
  if (first) QTimer::singleShot(kFirstWindowWaitMs, QCoreApplication::instance(), runWaitingWork);
}

void noteFirstWindowPainted() {
  auto& state = deferredStart();
  if (state.painted) return;
  state.painted = true;
  if (!state.ready()) return;
  state.started = true;
  // After the paint itself: the window's picture reaches the screen first.
  if (!state.waiting.empty()) scheduleWaitingWork();
}

void holdUntilFirstContentPainted() {
  auto& state = deferredStart();
  if (state.started || state.held) return;
  state.held = true;
  QTimer::singleShot(kFirstWindowWaitMs, QCoreApplication::instance(), noteFirstContentPainted);
}

void noteFirstContentPainted() {
  auto& state = deferredStart();
  if (!state.held) return;
  state.held = false;
  if (!state.painted) return;
  state.started = true;
  if (!state.waiting.empty()) scheduleWaitingWork();
}

void noteFirstContentReady() { deferredStart().contentReady = true; }

bool firstContentToCome() { return deferredStart().held && !deferredStart().contentReady; }

}  // namespace platform
