#pragma once

// The conversation ids shown by the window tabs, process-wide. Empty at start; the tab model replaces it each time
// it saves a window's tabs. Main thread only. Conversation models never evict the kept transcripts of these.

#include <set>
#include <string>

namespace orvek::OpenTabConversations {

const std::set<std::string>& ids();
void replace(std::set<std::string> ids);

}  // namespace orvek::OpenTabConversations
