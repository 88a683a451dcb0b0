#pragma once

// The terminal core's endpoints over the app's service client: web sessions from the service, the exec request and
// terminal deletion from the VM's agent. The client must outlive this object.

#include "App/Networking/API/APIClient.h"
#include "App/TerminalCore/TerminalEndpoints.h"

namespace orvek {

class APITerminalEndpoints final : public TerminalEndpoints {
 public:
  explicit APITerminalEndpoints(const APIClient& api) : api_(api) {}

  QCoro::Task<VMWebSession> createVMWebSession(std::string vmName, VMSurface surface) const override {
    return api_.createVMWebSession(std::move(vmName), surface);
  }
  platform::UrlRequest execWebSocketRequest(const std::string& agentBaseURL, const std::string& path,
                                            const QueryItems& query) const override {
    return api_.execWebSocketRequest(agentBaseURL, path, query);
  }
  QCoro::Task<bool> deleteTerminal(std::string agentBaseURL, std::string terminalID) const override {
    return api_.deleteTerminal(std::move(agentBaseURL), std::move(terminalID));
  }

  const APIClient& api() const { return api_; }

 private:
  const APIClient& api_;
};

}  // namespace orvek
