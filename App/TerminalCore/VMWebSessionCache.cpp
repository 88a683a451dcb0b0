#include "App/TerminalCore/VMWebSessionCache.h"

#include "Platform/MainQueue.h"

namespace orvek {

QCoro::Task<VMWebSession> VMWebSessionCache::session(const TerminalEndpoints& api, std::string accountID,
                                                     std::string vmName, VMSurface surface) {
  platform::assertMainThread();
  auto key = std::make_tuple(accountID, vmName, surface);
  if (const auto it = sessions_.find(key); it != sessions_.end()) {
    const double remaining = it->second.expiresAt.timeIntervalSince(platform_.nowWall());
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would empty the cached entry.
    if (remaining > kMinimumRemainingSeconds) co_return VMWebSession(it->second);
  }
  VMWebSession fresh = co_await api.createVMWebSession(vmName, surface);
  sessions_.insert_or_assign(std::move(key), fresh);
  co_return fresh;
}

void VMWebSessionCache::clear() { sessions_.clear(); }

void VMWebSessionCache::removeAll(const std::string& accountID) {
  platform::assertMainThread();
  std::erase_if(sessions_, [&](const auto& entry) { return std::get<0>(entry.first) == accountID; });
}

}  // namespace orvek
