/*
 * Binds the relay to one live session: the three identifiers fixed at construction go with each
 * request to the shared APIClient. Instructions arrive through a channel, while events and the end
 * of the session go out as coroutines.
 */
#include "App/LiveCall/APILiveCallLink.h"

#include "App/Networking/API/APIClient.h"
#include "Platform/Failure.h"
#include "Platform/Net/UrlError.h"

namespace orvek {

APILiveCallLink::APILiveCallLink(std::shared_ptr<APIClient> api, std::string drevanURL, std::string conversationID,
                                 std::string sessionID)
    : api_(std::move(api)),
      drevanURL_(std::move(drevanURL)),
      conversationID_(std::move(conversationID)),
      sessionID_(std::move(sessionID)) {}

platform::AsyncChannel<LiveInstructionRecord> APILiveCallLink::instructions(std::optional<std::int64_t> after) {
  return api_->liveSessionInstructions(drevanURL_, conversationID_, sessionID_, after);
}

QCoro::Task<void> APILiveCallLink::postEvents(std::vector<std::string> events) {
  co_await api_->postLiveSessionEvents(drevanURL_, conversationID_, sessionID_, std::move(events));
}

// A cancelled end completes normally, so a caller awaiting it cannot tell it from a successful
// one.
QCoro::Task<void> APILiveCallLink::end() {
  try {
    co_await api_->endLiveSession(drevanURL_, conversationID_, sessionID_);
  } catch (...) {
    // The client logs a failed end itself and never reports one; only a cancelled end comes here.
  }
}

// Errors of another type give false, and so does a cancelled request, although it is a UrlError
// too.
bool APILiveCallLink::isTransportFailure(const std::exception_ptr& error) const {
  const auto* urlError = platform::exceptionAs<platform::UrlError>(error);
  return urlError && urlError->code() != platform::UrlErrorCode::cancelled;
}

}  // namespace orvek
