#include "App/HomeFeed/ChannelTranscriptList.h"

#include <memory>

#include "App/HomeFeed/ChannelView.h"
#include "App/Networking/RemoteLog.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/TranscriptJumpLog.h"
#include "App/Transcript/TranscriptKeys.h"
#include "App/Transcript/VirtualMessageList.h"
#include "Platform/Paths.h"

namespace orvek {

namespace {

// What every transcript list of the process shares; lives as long as the services' factory.
struct SharedTranscriptParts {
  CommittedRowHeightCache heights;
  std::unique_ptr<TranscriptJumpLog> jumpLog;
  std::unique_ptr<TranscriptKeys> keys;
};

}  // namespace

void installTranscriptList(AppServices& services) {
  auto shared = std::make_shared<SharedTranscriptParts>();
  RemoteLog* remote = services.remoteLog;
  shared->jumpLog = std::make_unique<TranscriptJumpLog>(
      platform::Paths::applicationSupport() / TranscriptJumpLog::kFileName,
      [remote](const std::string& message, const std::string& stack) {
        if (remote) remote->post(RemoteLog::Level::warn, message, RemoteLog::Attributes{{"stack", stack}});
      });
  if (services.eventMonitors) shared->keys = std::make_unique<TranscriptKeys>(*services.eventMonitors);
  // The menu's Scroll to Top and Scroll to Bottom.
  services.scrollTranscript = [shared](bool top) {
    return shared->keys && shared->keys->performFromMenu(top ? TranscriptScrollCommand::top
                                                             : TranscriptScrollCommand::bottom);
  };
  // The clock is the one in use when a list is made (test programs install one per run).
  const AppServices* app = &services;
  services.transcriptList = [shared, app](const std::shared_ptr<ChannelViewModel>& model,
                                          QWidget* parent) -> QWidget* {
    auto* list = new VirtualMessageList(model, {&app->scheduler(), &shared->heights, shared->jumpLog.get()},
                                        shared->keys.get(), std::nullopt, parent);
    // The screen's table of contents (and reply quotes) ask through the screen; the list takes and clears it.
    for (QWidget* w = parent; w; w = w->parentWidget()) {
      if (auto* screen = qobject_cast<ChannelView*>(w)) {
        QObject::connect(screen, &ChannelView::tocSelectionChanged, list, [screen, list] {
          const auto entry = screen->tocSelection();
          if (!entry) return;
          screen->clearTocSelection();
          list->showTocEntry(entry->targetID);
        });
        break;
      }
    }
    return list;
  };
}

}  // namespace orvek
