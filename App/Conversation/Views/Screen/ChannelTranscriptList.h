#pragma once

// The conversation screen's transcript list: installs into the app's services the factory that makes the virtual
// message list for a conversation model (message group views and the transcript's cards as rows; the first-send,
// streaming preview and queued rows in its footer), with the app's shared row-height cache, jump log, key routing
// and the rows' work that outlives them, and connects it to the screen's table-of-contents requests.
//
//   orvek::installTranscriptList(services);     // once, at launch
//   host.transcriptList = services.transcriptList;

#include <memory>
#include <optional>

#include "App/Tabs/TabActions.h"

namespace platform {
class TaskScope;
}  // namespace platform

namespace orvek {

struct AppServices;
struct MessageGroupContext;
class ChannelViewModel;

void installTranscriptList(AppServices& services);

// What the message group views of one conversation's transcript share: the app's Markdown caches, network,
// counters and event monitors, the model's agent URL, client and fork, the transcript's cards for their kinds, and
// the background-job rows as real tool rows.
// The list's sheet presenter goes into `tools.sheets` once the list exists.
// `rowWork`: the scope of the rows' work that outlives them (file openings, downloads and forks), the app's transcript
// lists' one. `tabActions`: the window's, with which HTML output opens in viewer tabs.
std::shared_ptr<MessageGroupContext> transcriptGroupContext(const AppServices& app,
                                                            const std::shared_ptr<ChannelViewModel>& model,
                                                            std::shared_ptr<platform::TaskScope> rowWork,
                                                            std::optional<TabActions> tabActions = std::nullopt);

}  // namespace orvek
