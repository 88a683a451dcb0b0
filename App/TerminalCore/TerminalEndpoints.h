#pragma once

// What the terminal core needs from the service and from a VM's agent: a web session for a VM's terminal host, the
// request that opens an agent's exec WebSocket, and deleting an agent terminal. The app implements it over its
// service client (App/Terminal/APITerminalEndpoints.h); tests and the fixture mode may pass their own.

#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Networking/VMWebSession.h"
#include "DrevanKit/APIError.h"
#include "Platform/Net/UrlRequest.h"

namespace orvek {

class TerminalEndpoints {
 public:
  using QueryItems = std::vector<DrevanKit::URLQueryItem>;

  virtual ~TerminalEndpoints() = default;

  // A fresh web session whose cookie authenticates the VM's host for the surface. Throws when the service refuses.
  virtual QCoro::Task<VMWebSession> createVMWebSession(std::string vmName, VMSurface surface) const = 0;
  // The request that opens the agent's exec WebSocket at the path (not sent). Throws when the agent URL is refused.
  virtual platform::UrlRequest execWebSocketRequest(const std::string& agentBaseURL, const std::string& path,
                                                    const QueryItems& query) const = 0;
  // Deletes an agent terminal: true when it is gone (2xx or 404), false otherwise; never throws.
  virtual QCoro::Task<bool> deleteTerminal(std::string agentBaseURL, std::string terminalID) const = 0;
};

}  // namespace orvek
