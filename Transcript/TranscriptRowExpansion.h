#pragma once

// The expanded state of transcript rows, kept outside the views that the virtual list creates and throws away,
// for the life of the process. Main thread only.

#include <string>

namespace orvek {

namespace TranscriptRowExpansion {

bool isExpanded(const std::string& rowID);
void setExpanded(const std::string& rowID, bool expanded);

}  // namespace TranscriptRowExpansion

}  // namespace orvek
