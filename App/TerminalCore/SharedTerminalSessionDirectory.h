#pragma once

// The one process-wide directory of the live terminal session view models, keyed by VM name and session name. Tabs
// and the home feed read a terminal tab's live title and program status through it; whoever starts a session's view
// model registers it here (held weakly). It follows the application's activation (the viewed session notifies while
// the app is in the background). Made on first use; main thread only.

#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalViewModel.h"

namespace orvek {

using TerminalSessionDirectory = BasicTerminalSessionDirectory<TerminalViewModel>;

TerminalSessionDirectory& sharedTerminalSessionDirectory();

}  // namespace orvek
