#pragma once

// The request as every route of the fixture router reads it (FixtureRouter.h), read once when the router takes it:
// method, decoded path, host, the fixture account of its "Authorization", and its body once a route has read it.
//
//   auto r = FixtureRequest::read(proto);
//   if (r.is("GET", "/api/profile") && r.account) ...

#include <QtCore/QByteArray>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"

namespace orvek {

struct FixtureRequest {
  std::shared_ptr<UITestFixtureURLProtocol> proto;
  std::string method;  // "GET" when the request names none
  std::string path;    // percent-decoded; empty when the URL has none
  std::string host;
  // Decided only by the exact "Authorization" header.
  std::optional<FixtureOwner> account;
  // Read at step 4 (the terminal close route reads it itself); nothing when the request has no body.
  std::optional<QByteArray> body;

  static FixtureRequest read(std::shared_ptr<UITestFixtureURLProtocol> proto);

  const platform::UrlRequest& request() const { return proto->request(); }
  // The switches and clock of the request's backend.
  const FixtureEnv& env() const;
  bool is(std::string_view m, std::string_view p) const { return method == m && path == p; }
  QByteArray bodyBytes() const { return body.value_or(QByteArray()); }
  std::optional<std::string> query(std::string_view name) const { return queryValue(name, request()); }
  // "https://" + host + "/drevan": the agent base URL the conversation lists take.
  std::string agentBaseURL() const;
  // The VM of a VM host: the host without "." + the fixture VM domain; nothing for other hosts.
  std::optional<std::string> vmOfHost() const;
  // Whether the host begins with the VM's name followed by a dot.
  bool hostIsVM(std::string_view vmName) const;
};

}  // namespace orvek
