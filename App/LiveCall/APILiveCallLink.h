#pragma once

// The relay's link to one live session on the agent, through the account's APIClient.

#include <memory>
#include <string>

#include "AppCore/LiveCallRelay.h"

namespace orvek {

class APIClient;

class APILiveCallLink final : public LiveCallLink {
 public:
  APILiveCallLink(std::shared_ptr<APIClient> api, std::string drevanURL, std::string conversationID,
                  std::string sessionID);

  platform::AsyncChannel<LiveInstructionRecord> instructions(std::optional<std::int64_t> after) override;
  QCoro::Task<void> postEvents(std::vector<std::string> events) override;
  QCoro::Task<void> end() override;
  // URL-loading failures other than a cancellation.
  bool isTransportFailure(const std::exception_ptr& error) const override;

 private:
  std::shared_ptr<APIClient> api_;
  std::string drevanURL_;
  std::string conversationID_;
  std::string sessionID_;
};

}  // namespace orvek
