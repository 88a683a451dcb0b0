#pragma once
// Start-up milestones for the start-up benchmarks: with ORVEK_REPORT_FIRST_PAINT set in the environment, the first
// time a milestone is reached its name and the milliseconds since the process started go to stderr, one line each
// ("<name> <ms>"). Without it nothing is printed.

#include <functional>
#include <optional>
#include <string_view>

namespace platform {

// Milliseconds from the start of this process (as the kernel recorded it) to now, on the boot-time clock.
std::optional<double> millisecondsSinceProcessStart();

// Whether milestones are reported (ORVEK_REPORT_FIRST_PAINT is set).
bool startupMilestonesReported();

// Reports the milestone `name` the first time it is reached; returns whether this call was that first time (also when
// nothing is printed). Main thread only.
bool reportStartupMilestone(std::string_view name);

// Work that the first window does not need, started once that window is on the screen: `work` runs on the main thread
// on a main-queue turn after the first main window has painted (noteFirstWindowPainted), or at the latest
// kFirstWindowWaitMs after it was handed over, for a launch that paints no main window. Work handed over after the
// paint runs on the next main-queue turn. Main thread only; needs the application object.
inline constexpr int kFirstWindowWaitMs = 3000;
void afterFirstWindowPainted(std::function<void()> work);

// Called by the main window on its first paint: the work handed to afterFirstWindowPainted starts, unless the window's
// content is still to come (holdUntilFirstContentPainted).
void noteFirstWindowPainted();

// For a first window that paints a stand-in while its content loads (the launch placeholder): the work handed to
// afterFirstWindowPainted waits for the content's first paint as well, so it does not hold up the picture the user
// waits for. holdUntilFirstContentPainted says the content is still to come (ignored once the work has started);
// noteFirstContentPainted, called after the content's first paint, lets the work start (after the window's first
// paint, if that is still to come). A hold is let go by itself kFirstWindowWaitMs after it was taken.
void holdUntilFirstContentPainted();
void noteFirstContentPainted();
// Called once the first window's content is in and ready to paint (the first rows set in their list, before they
// paint); firstContentToCome says whether a hold is on and that content is not in yet.
void noteFirstContentReady();
bool firstContentToCome();

}  // namespace platform
