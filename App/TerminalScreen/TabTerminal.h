#pragma once

// What a terminal tab reads from its live session: the title the program in the terminal set and the status it
// reports, taken from the view model registered for the tab's VM and session in the shared terminal session
// directory. Both are observed reads, so a view that calls them follows the session's changes. The tab model asks
// them, the names of new sessions and the command lines of new shells through its environment, which
// fillTerminalTabs sets. Main thread only.

#include <optional>
#include <string>

#include "App/Tabs/Tab.h"
#include "App/Tabs/TabsModel.h"
#include "App/TerminalCore/ProgramStatus.h"

namespace orvek {

// For a terminal tab with a session whose view model is live: that model's title (absent until the program sets
// one; an empty title is given as it is). Nothing for every other tab.
std::optional<std::string> liveTerminalTitle(const Tab& tab);

// For a terminal tab with a session whose view model is live: that model's program status. Nothing otherwise.
std::optional<ProgramStatusRecord> liveProgramStatus(const Tab& tab);

// The terminal answers of a tab model's environment: new sessions named in the terminal host's generated form ("mac-"
// and a number) past the held names and the live sessions of the VM, the live titles above, and the shell's command
// lines (TerminalShellCommand).
void fillTerminalTabs(TabsModel::Environment& environment);

}  // namespace orvek
