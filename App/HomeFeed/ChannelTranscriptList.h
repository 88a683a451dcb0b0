#pragma once

// The conversation screen's transcript list: installs into the app's services the factory that makes the virtual
// message list for a conversation model, with the process's shared row-height cache, jump log and key routing, and
// connects it to the screen's table-of-contents requests.
//
//   orvek::installTranscriptList(services);     // once, at launch
//   host.transcriptList = services.transcriptList;

namespace orvek {

struct AppServices;

void installTranscriptList(AppServices& services);

}  // namespace orvek
