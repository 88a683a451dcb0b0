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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QtCore/QByteArray>

#include "App/Networking/API/ServiceRecords.h"
#include "DrevanKit/APIError.h"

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

  // The body of the VM creation form ("application/x-www-form-urlencoded"): "hostname" always, "prompt" when not
  // empty, "tags" (each trimmed of spaces and tabs, empty ones dropped, joined by ",") when any is left,
  // "wait_for_drevan=1" when asked; every "+" is sent as "%2B".
  static QByteArray createVMFormBody(const std::string& hostname, const std::string& prompt,
                                     const std::vector<std::string>& tags, bool waitForDrevan);

  // The support request's multipart body: the text parts "subject" and "body", then one part "attachments" per
  // image named "image-<n>.<ext>" (n from 1), typed "image/png" for the extension "png" and "image/jpeg" otherwise,
  // then the closing line. File names are written so that no extension can end the header line or the quoted name.
  static QByteArray supportFormBody(std::string_view boundary, std::string_view subject, std::string_view body,
                                    std::span<const SupportImage> attachments);

  // "HTTP <status>", followed by ": <message>" when the details carry a server message that is not empty.
  static std::string httpErrorText(const DrevanKit::HTTPFailureDetails& details);

  // "delete-account '<email>' --yes --json", then " --reason '<reason>'" when a reason is given and not empty;
  // both values are quoted as one shell word each.
  static std::string deleteAccountCommandLine(std::string_view email, const std::optional<std::string>& reason);

  // ---- Agent: versions, maintenance, files, MCP proxies, costs, uploads (APIClientAgent.cpp) ----

  // ---- Agent: settings writes, push tokens, workspace, terminals, git and file reads (APIClientAgentData.cpp) ----

 private:
  std::string baseURL_;
  std::shared_ptr<const AuthSource> auth_;
  std::optional<std::string> accountID_;
};

}  // namespace orvek
