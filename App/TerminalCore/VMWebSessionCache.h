#pragma once

// The web sessions (cookies) of VM surfaces, shared by the whole process: one per account, VM and surface, reused
// while it stays valid for more than an hour and asked anew from the service otherwise. Main thread only.

#include <QCoroTask>

#include <map>
#include <string>
#include <tuple>

#include "App/Networking/VMWebSession.h"
#include "App/TerminalCore/TerminalEndpoints.h"

namespace orvek {

class VMWebSessionCache {
 public:
  // A cached session is reused while it expires more than this many seconds from now.
  static constexpr double kMinimumRemainingSeconds = 3600;

  static VMWebSessionCache& shared();

  // The cached session, or a new one from TerminalEndpoints::createVMWebSession (whose failure is passed on).
  QCoro::Task<VMWebSession> session(const TerminalEndpoints& api, std::string accountID, std::string vmName,
                                    VMSurface surface);
  // Forgets every session (sign-out, tests).
  void clear();

 private:
  std::map<std::tuple<std::string, std::string, VMSurface>, VMWebSession> sessions_;
};

}  // namespace orvek
