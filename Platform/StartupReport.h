#pragma once
// Start-up milestones for the start-up benchmarks: with ORVEK_REPORT_FIRST_PAINT set in the environment, the first
// time a milestone is reached its name and the milliseconds since the process started go to stderr, one line each
// ("<name> <ms>"). Without it nothing is printed.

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

}  // namespace platform
