/*
 * Reads method, path, host and account out of a request once, so that routes can test plain
 * fields. The feedback host is replaced by the first VM's host here, and the agent URL and VM name
 * are later derived from that replaced host.
 */
#include "App/Fixtures/FixtureRequest.h"

#include <utility>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"

namespace orvek {

FixtureRequest FixtureRequest::read(std::shared_ptr<UITestFixtureURLProtocol> proto) {
  FixtureRequest r;
  const auto& request = proto->request();
  r.method = request.httpMethod.empty() ? std::string("GET") : request.httpMethod;
  r.path = request.url.path().toStdString();
  r.host = request.url.host().toStdString();
  r.account = UITestFixtureData::account(proto->backend().env(), request.header("Authorization"));
  if (r.host == kFixtureFeedbackHost) {
    // Signed in through the launcher, not with a bearer: the first account, at the first VM's agent.
    r.host = fixtureVMHost(proto->backend().env().alphaVMName());
    r.account = FixtureOwner::primary;
  }
  // Moved last, since the lines above still read through proto.
  r.proto = std::move(proto);
  return r;
}

const FixtureEnv& FixtureRequest::env() const { return proto->backend().env(); }

std::string FixtureRequest::agentBaseURL() const { return "https://" + host + "/drevan"; }

std::optional<std::string> FixtureRequest::vmOfHost() const { return fixtureVMOfHost(host); }

bool FixtureRequest::hostIsVM(std::string_view vmName) const {
  // The dot keeps a name from matching a longer one: "vm-a" does not match "vm-ab.example".
  return host.size() > vmName.size() && host.starts_with(vmName) && host[vmName.size()] == '.';
}

}  // namespace orvek
