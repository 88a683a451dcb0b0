#pragma once

// The web sessions (cookies) of VM surfaces: one per account, VM and surface, reused while it stays valid for more
// than an hour and asked anew from the service otherwise. Its owner hands it to whatever asks the terminal host.
// Main thread only.

#include <QCoroTask>

#include <map>
#include <string>
#include <tuple>

#include "App/Networking/VMWebSession.h"
#include "App/TerminalCore/TerminalEndpoints.h"
#include "Platform/Net/AppContext.h"

namespace orvek {

class VMWebSessionCache {
 public:
  // A cached session is reused while it expires more than this many seconds from now.
  static constexpr double kMinimumRemainingSeconds = 3600;

  // Validity is judged on `platform`'s wall clock (default: the process's own).
  explicit VMWebSessionCache(platform::AppContext platform = {}) : platform_(std::move(platform)) {}
  VMWebSessionCache(const VMWebSessionCache&) = delete;
  VMWebSessionCache& operator=(const VMWebSessionCache&) = delete;

  // The cached session, or a new one from TerminalEndpoints::createVMWebSession (whose failure is passed on).
  QCoro::Task<VMWebSession> session(const TerminalEndpoints& api, std::string accountID, std::string vmName,
                                    VMSurface surface);
  // Forgets every session (sign-out, tests).
  void clear();
  // Forgets the sessions of one account (it was removed); other accounts keep theirs, also one whose id begins with
  // this one.
  void removeAll(const std::string& accountID);

 private:
  platform::AppContext platform_;
  std::map<std::tuple<std::string, std::string, VMSurface>, VMWebSession> sessions_;
};

}  // namespace orvek
