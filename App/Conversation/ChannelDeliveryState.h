#pragma once

// The sending part of the conversation model: the send in flight, the messages sent but not shown yet, the agent's
// queue, the cancel of a turn, the own-send scroll request and the delivery watchdog. Its owner is ChannelViewModel,
// which holds it and hands it to the views that read it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUuid>

#include "App/Conversation/ChannelViewModelFields.h"
#include "App/Conversation/ChannelViewModelValues.h"
#include "App/Networking/API/ConversationValues.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelDeliveryState {
 public:
  struct SendInFlight {
    std::int64_t tick = 0;
    QUuid session;
    friend bool operator==(const SendInFlight&, const SendInFlight&) = default;
  };

  enum class SendCommandKind { message, compact, model };
  struct ParsedSendCommand {
    SendCommandKind kind = SendCommandKind::message;
    std::string text;  // the message as typed; the compact instructions; the trimmed "/model ..." text
    friend bool operator==(const ParsedSendCommand&, const ParsedSendCommand&) = default;
  };

  // Which client-side command a composer text is: "/compact" or "/distill" alone or followed by one space, and
  // "/model" alike (case-sensitive, after trimming); any other text is an ordinary message.
  static ParsedSendCommand parseSendCommand(std::string_view text);
  // The text shown when sending a queued message at once failed.
  static std::string sendNowErrorText(const std::exception_ptr& error);
  // The trimmed text of an agent's reply when it is fit to show: not empty, at most 299 characters and no markup page.
  static std::optional<std::string> shortPlainReplyText(std::string_view text);

  // Ends the send in flight when it is the send of `tick`.
  void clearSendInFlight(std::int64_t tick);

  AnnouncedObserved<std::optional<SendInFlight>> sendInFlight;
  // Messages sent into a conversation that already shows messages, in the order sent, from the moment they are sent
  // until the transcript shows them (or their send fails, or a new composer session starts).
  platform::Observed<std::vector<FirstSendPresentation>> pendingSends;
  const platform::Observed<std::vector<QueuedGhostMessage>>& queuedGhosts() const { return queuedGhosts_; }
  platform::Observed<std::optional<std::string>> sendingQueuedNowID;
  platform::Observed<bool> isCancelling{false};
  platform::Observed<platform::TaskHandle<>> cancellingTimeoutTask;
  platform::Observed<std::int64_t> sendTick{0};
  platform::Observed<std::optional<OwnSendScrollRequest>> ownSendScrollRequest;
  platform::Observed<platform::TaskHandle<>> sendDeliveryWatchdogTask;
  std::int64_t deliveryWatchdogReloadsForTesting = 0;

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelDeliveryState() = default;
  ~ChannelDeliveryState() = default;

  // Written by the model's setter, whose follow-up reaches other parts.
  platform::Observed<std::vector<QueuedGhostMessage>> queuedGhosts_;
};

}  // namespace orvek
