#pragma once

// The client of the Orvek service and of the Drevan agent server on each VM.
//
// One client per account and host: `baseURL` is the service's base URL without a trailing slash (service paths such
// as "/exec" are joined to it) or, for agent endpoints, the VM's agent URL passed to each call. Every request carries
// "Authorization: Bearer <token>" when the account has a token, starts with a 60-second timeout unless its operation
// names another, and is sent through Net (App/Networking/Net.h) on the main thread; replies are decoded off it.
// Failures are DrevanKit::APIError (status and server texts), platform::UrlError (transport, cancellation) or the
// operation's own error type.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

namespace orvek {

// What the client reads of the account manager. The account manager implements it; tests pass a fake.
class AuthSource {
 public:
  virtual ~AuthSource() = default;
  // The token mirrored for `accountID`, or the active account's token when none is given; absent when no token is
  // known. Any thread.
  virtual std::optional<std::string> mirroredToken(const std::optional<std::string>& accountID) const = 0;
  // The id of the active account. Main thread.
  virtual std::optional<std::string> activeID() const = 0;
  // The ids of the signed-in accounts, in list order. Main thread.
  virtual std::vector<std::string> accountIDs() const = 0;
};

class APIClient {
 public:
  APIClient(std::string baseURL, std::shared_ptr<const AuthSource> auth, std::optional<std::string> accountID = {});

  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<const AuthSource>& auth() const { return auth_; }
  const std::optional<std::string>& accountID() const { return accountID_; }

  // ---- Request frame, status rules, reply decoding (APIClient.cpp, APIClientDecoding.cpp) ----

  // ---- Service command shell, token revocation, VM commands (APIClientExec.cpp) ----

  // ---- Conversations: commands, queue, settings, profiles, live sessions, lists, rename and tags
  //      (APIClientConversations.cpp) ----

  // ---- Service: VM creation, voice, integrations, support, profile and account (APIClientService.cpp) ----

  // ---- Agent: versions, maintenance, files, MCP proxies, costs, uploads (APIClientAgent.cpp) ----

  // ---- Agent: settings writes, push tokens, workspace, terminals, git and file reads (APIClientAgentData.cpp) ----

 private:
  std::string baseURL_;
  std::shared_ptr<const AuthSource> auth_;
  std::optional<std::string> accountID_;
};

}  // namespace orvek
