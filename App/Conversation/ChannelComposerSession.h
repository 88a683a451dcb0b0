#pragma once

// The composer part of the conversation model: the composer session, its focus and prefill requests, the first
// message of a new conversation while it is sent, and the draft conversation the composer writes into. Its owner is
// ChannelViewModel, which holds it and hands it to the views that read it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QUuid>

#include "App/Conversation/ChannelViewModelValues.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelComposerSession {
 public:
  using DraftCreateTask = platform::TaskHandle<std::optional<std::string>>;

  platform::Observed<std::optional<std::string>> draftScope;
  platform::Observed<std::optional<std::string>> newChatDraftScope;
  platform::Observed<std::int64_t> focusComposerRequest{0};
  std::int64_t handledComposerFocusRequest = 0;
  platform::Observed<bool> autoFocusOnNew{false};
  platform::Observed<QUuid> composerSessionID{QUuid::createUuid()};
  platform::Observed<std::optional<FirstSendPresentation>> pendingFirstMessage;
  platform::Observed<std::optional<std::string>> composerPrefillText;
  platform::Observed<std::int64_t> composerPrefillTick{0};
  platform::Observed<std::optional<QUuid>> composerPrefillSessionID;
  platform::Observed<std::optional<std::string>> lazyDraftID;
  platform::Observed<DraftCreateTask> draftCreateTask;
  platform::Observed<std::optional<std::string>> openDraftID;
  platform::Observed<bool> isViewingDraft{false};
  // Why sends handed to a new composer session failed, by that session: the composer row that mounts the session
  // shows the reason with the text given back, and takes it off.
  platform::Observed<std::map<QUuid, std::string>> deferredSendErrors;
  // What the screen of a composer session keeps for it past the screen's own life (its attachments), with that
  // session: a screen built anew for the same session takes it up again, one of another session drops it. Opaque here.
  struct KeptForSession {
    QUuid session;
    std::shared_ptr<void> kept;
  };
  KeptForSession keptForSession;

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelComposerSession() = default;
  ~ChannelComposerSession() = default;
};

}  // namespace orvek
