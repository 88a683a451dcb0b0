/*
 * Turns one snapshot of the conversation model into the choices its screen renders. facts() copies
 * the fields the ChannelScreen rules share, and the rules for the main area, composer, bottom bar,
 * status pill, banner and overlay then work on that copy, so they agree with each other only when
 * given the same Facts. The remaining functions take their inputs as arguments and build progress
 * texts, model labels and the agent status pill. No function here keeps state between calls, so
 * the order of the tests inside each one settles which condition wins.
 */
#include "App/Conversation/ChannelScreenRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {
namespace ChannelScreen {

// Every field is read on each call, so an observing reader is registered for all of them,
// including those the rule it goes on to ask never looks at.
Facts facts(const ChannelViewModel& model) {
  Facts f;
  f.isLoading = model.selection().isLoading().get();
  f.isViewingDraft = model.composer().isViewingDraft.get();
  f.hasPendingFirstMessage = model.composer().pendingFirstMessage.get().has_value();
  f.error = model.selection().error().get();
  f.errorIsConnectivity = model.selection().errorIsConnectivity.get();
  f.conversationID = model.selection().conversationID().get();
  f.isArchived = model.selection().isArchived.get();
  f.isWorking = model.stream().isWorking().get();
  f.isStreamConnected = model.stream().isStreamConnected.get();
  // Only emptiness is kept, so two Facts stay equal while messages are added to a transcript that
  // already holds some.
  f.hasTranscriptMessages = !model.transcript().observedDerivation().transcriptMessages().messages.empty();
  f.conversationLoadState = model.selection().conversationLoadState.get();
  f.streamDisconnectedSince = model.stream().streamDisconnectedSince.get();
  f.streamAttempt = model.stream().streamAttempt.get();
  f.streamErrorKind = model.stream().streamErrorKind.get();
  f.streamLoadingBytes = model.stream().streamLoadingBytes.get();
  f.streamLoadingMessages = model.stream().streamLoadingMessages.get();
  return f;
}

namespace {
// A draft on show or a first message on its way keeps the screen usable whatever the load does.
bool showsDraftOrFirstSend(const Facts& f) { return f.hasPendingFirstMessage || f.isViewingDraft; }
// An error with a conversation open does not count here: the column stays on screen and banner()
// reports the error.
bool failedWithoutConversation(const Facts& f) { return f.error.has_value() && !f.conversationID; }
}  // namespace

Content content(const Facts& f) {
  // Tested before the error, so a load in progress hides an error that is still set.
  if (f.isLoading && !showsDraftOrFirstSend(f)) return Content::loading;
  if (failedWithoutConversation(f)) return Content::unableToLoad;
  // A first send may have no conversation id yet; without the second test its message would be
  // replaced by the new-conversation view.
  if (!f.conversationID && !f.hasPendingFirstMessage) return Content::newConversation;
  return Content::conversation;
}

bool showsComposer(const Facts& f) {
  if (!showsDraftOrFirstSend(f)) {
    if (f.isLoading) return false;
    if (failedWithoutConversation(f)) return false;
  }
  // The archived flag matters only with an open conversation, but then it hides the composer even
  // during a draft or first send.
  return !(f.isArchived && f.conversationID);
}

BottomBar bottomBar(const Facts& f) {
  // The same condition as in showsComposer(), written the other way round. The bar is the composer
  // exactly when that function returns true, so change both together.
  const bool present = showsDraftOrFirstSend(f) || (!f.isLoading && !failedWithoutConversation(f));
  if (!present) return BottomBar::none;
  return f.isArchived && f.conversationID ? BottomBar::archived : BottomBar::composer;
}

std::optional<StatusPillState> bottomStatusState(const Facts& f) {
  if (f.hasPendingFirstMessage) return std::nullopt;
  if (f.isWorking || f.isStreamConnected || !f.hasTranscriptMessages) return std::nullopt;
  return StatusPillState::catchingUp(f.streamDisconnectedSince, f.streamAttempt, f.streamErrorKind,
                                     f.streamLoadingBytes, f.streamLoadingMessages);
}

Banner banner(const Facts& f, bool signedOut) {
  if (signedOut) return Banner{Banner::Kind::signedOut, {}, std::nullopt};
  if (f.error) {
    // A connectivity error gets the fixed title and moves its own text to the detail; other errors
    // are the title themselves.
    if (f.errorIsConnectivity) return Banner{Banner::Kind::error, kUnreachableTitle, *f.error, true};
    return Banner{Banner::Kind::error, *f.error, std::nullopt};
  }
  // With an empty transcript, transcriptOverlay() reports the failed load instead, so the two
  // never show it at once.
  if (f.conversationLoadState == LoadState::failed && f.hasTranscriptMessages) {
    return Banner{Banner::Kind::loadFailure, kLoadFailedTitle, std::nullopt};
  }
  return Banner{};
}

bool bannerShowsDetail(const Banner& banner) {
  // An error text equal to the title would otherwise appear twice.
  return banner.detail && !banner.detail->empty() && *banner.detail != banner.title;
}

TranscriptOverlay transcriptOverlay(const Facts& f) {
  if (f.hasTranscriptMessages || f.isViewingDraft || f.hasPendingFirstMessage) return TranscriptOverlay::none;
  switch (f.conversationLoadState) {
    case LoadState::loading: return TranscriptOverlay::loading;
    case LoadState::loaded: return TranscriptOverlay::empty;
    case LoadState::failed: return TranscriptOverlay::loadError;
  }
  return TranscriptOverlay::none;
}

std::string unableToLoadDescription(const std::optional<std::string>& signedOutAccountLabel,
                                    const std::optional<std::string>& error) {
  // The label's presence alone decides; an error given with it is dropped.
  if (signedOutAccountLabel) return "Signed out of " + *signedOutAccountLabel + ".";
  return error.value_or("");
}

bool showsUpgradeCallout(bool vmUnsupported, bool dismissedOnScreen, const std::set<std::string>& dismissedVMs,
                         const std::string& vmName) {
  return vmUnsupported && !dismissedOnScreen && !dismissedVMs.contains(vmName);
}

bool initialUpgradeCalloutDismissed(bool fixtureMode, const std::vector<std::string>& launchArguments) {
  if (!fixtureMode) return false;
  // The switch must match a whole argument exactly. Outside fixture mode the arguments are not
  // looked at.
  return std::find(launchArguments.begin(), launchArguments.end(), kUpgradeCalloutSwitch) == launchArguments.end();
}

// Message "42" gives the entry "jump-42" pointing at "g-42"; the prefixes keep the two ids
// distinct.
JumpEntry jumpEntry(const std::string& messageID) { return JumpEntry{"jump-" + messageID, "g-" + messageID}; }

std::optional<std::string> diffDirectory(const std::optional<std::string>& requested,
                                         const std::optional<std::string>& activeCwd,
                                         const std::optional<std::string>& selectedCwd) {
  // Presence decides, not content: an empty requested path still wins over the other two.
  if (requested) return requested;
  if (activeCwd) return activeCwd;
  return selectedCwd;
}

DiffPlace diffPlace(bool tabsAnswerCurrent, bool isMouseClick, bool altHeld, bool ctrlHeld) {
  if (!tabsAnswerCurrent || !isMouseClick) return DiffPlace::asTabsDecide;
  // Alt is tested first, so Alt and Ctrl held together open a split.
  if (altHeld) return DiffPlace::split;
  if (ctrlHeld) return DiffPlace::newTab;
  return DiffPlace::asTabsDecide;
}

std::optional<double> expandedComposerHeight(double containerHeight, double aboveComposerHeight, double overflow) {
  // A container of 800 with 120 above and no overflow gives 668; 100 with 90 above gives -2 and so
  // no height.
  const double height = containerHeight - aboveComposerHeight - overflow - 12;
  if (height > 0) return height;
  return std::nullopt;
}

}  // namespace ChannelScreen

namespace LoadingPlaceholderText {

namespace {
// Zero and negative counts are treated as unknown, which also keeps progressFraction() from
// dividing by zero.
bool countKnown(const std::optional<std::int64_t>& expected) { return expected && *expected >= 1; }
}  // namespace

// With 40 of 200 messages, no bytes and no connection, this gives "40 of ~200 messages •
// Connecting…". Once bytes have arrived, their size takes the place of the connection note.
// Connected with nothing received and no known count, the text is empty.
std::string progressText(std::int64_t bytesDownloaded, std::int64_t messagesReceived,
                         std::optional<std::int64_t> expectedMessageCount, bool isStreamConnected) {
  std::vector<std::string> parts;
  const bool known = countKnown(expectedMessageCount);
  if (messagesReceived >= 1) {
    std::string part = std::to_string(messagesReceived);
    if (known) part += " of ~" + std::to_string(*expectedMessageCount);
    parts.push_back(part + " messages");
  } else if (known) {
    parts.push_back("~" + std::to_string(*expectedMessageCount) + " messages last time");
  }
  if (bytesDownloaded >= 1) {
    parts.push_back(channelByteCountText(bytesDownloaded));
  } else if (!isStreamConnected) {
    parts.push_back("Connecting\u2026");
  }
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += " \u2022 ";
    out += part;
  }
  return out;
}

std::optional<double> progressFraction(std::int64_t messagesReceived, std::optional<std::int64_t> expectedMessageCount) {
  if (!countKnown(expectedMessageCount) || messagesReceived < 1) return std::nullopt;
  // 50 of 200 gives 0.25. The expected count is approximate, so 250 of 200 is possible and is held
  // at 1. Without the casts, integer division would give 0 until the count is reached.
  return std::min(1.0, static_cast<double>(messagesReceived) / static_cast<double>(*expectedMessageCount));
}

}  // namespace LoadingPlaceholderText

namespace ConversationHeaderText {

std::optional<std::string> modelLabel(const std::optional<std::string>& modelID,
                                      const std::vector<DrevanModelInfo>& availableModels) {
  if (!modelID || modelID->empty()) return std::nullopt;
  for (const auto& entry : availableModels) {
    if (entry.id == *modelID) return entry.displayLabel();
  }
  // A model the catalog does not list, as when the list is still empty, is shown by its raw id.
  return *modelID;
}

std::string accessibilityLabel(const std::string& modelLabel, std::optional<ThinkingLevel> level) {
  std::string out = "Model: " + modelLabel;
  if (level) out += ", reasoning: " + std::string(DrevanWire::displayName(*level));
  return out;
}

}  // namespace ConversationHeaderText

namespace AgentStatus {

bool isMessageUserCall(const Inputs& in, const std::optional<MessageSnapshot>& message) {
  // With messageUserEnabled off, a message_user call is treated like any other tool.
  return in.messageUserEnabled && message && message->toolName() == std::optional<std::string>("message_user");
}

std::optional<StatusPillState> pillState(const Inputs& in) {
  if (in.hasPendingFirstMessage || !in.isWorking) return std::nullopt;
  // Cancelling comes before the tool tests, so it shows even while a tool is still running.
  if (in.isCancelling) return StatusPillState::cancelling();
  // A running message_user call is not shown as a tool; it falls through to the thinking states
  // below.
  if (in.runningToolMessage && !isMessageUserCall(in, in.runningToolMessage)) {
    return StatusPillState::runningTool(*in.runningToolMessage);
  }
  // The recent call is withheld from the pill here, whereas any other recent tool is passed along
  // with the thinking state.
  if (isMessageUserCall(in, in.recentToolMessage)) return StatusPillState::thinking(std::nullopt);
  return StatusPillState::thinking(in.recentToolMessage);
}

std::optional<StatusPillState> shownState(const Inputs& in) {
  auto state = pillState(in);
  if (state && in.hasOpenWorkBlock && state->kind != StatusPillState::Kind::cancelling) return std::nullopt;
  return state;
}

}  // namespace AgentStatus

}  // namespace orvek
