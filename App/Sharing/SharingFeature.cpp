#include "App/Sharing/SharingFeature.h"

#include <filesystem>

#include <QCoreApplication>
#include "App/Sharing/ShareSessions.h"

#include "App/Networking/API/APIClient.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

ShareUploadManager::Services sharingServices(const platform::AppContext& platform, std::shared_ptr<const Net::Services> net,
                                             const std::string& serviceBaseURL) {
  ShareUploadManager::Services out;
  out.scheduler = &platform.scheduler();
  out.urlSession = platform.urlSession();
  // The share agent installed beside the program runs the uploads, so that they go on after the app quit; without
  // one (a test program's folder), and in fixture mode, whose answers come from inside this process, they run here.
  std::error_code ec;
  const std::filesystem::path agent =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "orvek-share-agent";
  if (!(net && net->fixtureSessions) && std::filesystem::is_regular_file(agent, ec)) {
    ShareAgentSettings settings;
    settings.program = agent;
    settings.stateFolder = SharedAppConfiguration::appGroupContainerURL() / "share-agent";
    out.sessionFactory = [settings](const std::string& identifier, ShareSessionDelegate* delegate) {
      return ShareSession::makeThroughAgent(identifier, delegate, settings);
    };
  }
  out.tokenProvider = [](const std::optional<std::string>& accountID) -> std::optional<std::string> {
    BlockingIPC::check(BlockingIPC::kLoadTokenLabel);
    std::lock_guard guard(AuthTokenStore::lock());
    try {
      return AuthTokenStore::loadToken(accountID);
    } catch (const std::exception&) {
      return std::nullopt;  // a keychain that cannot be read gives no token: the share waits or fails as signed out
    }
  };
  // The account's environment: the service the app signed in to, not always production.
  const std::string base = serviceBaseURL.empty() ? SharedAppConfiguration::serviceBaseURL() : serviceBaseURL;
  out.fetchSharedVMSummaries = [net = std::move(net), base](const std::string& token, const std::optional<std::string>&) {
    return APIClient::fetchSharedVMSummaries(net, base, token);
  };
  return out;
}

void installSharing(SharingServices& sharing, platform::NotificationCenter& notifications, ShareUploadManager& manager) {
  // The sessions' tasks wait for a network when the system's reachability says there is none. Its backend (GLib's
  // network monitor, with the GIO modules it loads) is started by the first task that asks (ShareReachability):
  // until then the network counts as reachable, as it does where there is no backend at all.
  sharing.shareUploads = &manager;
  sharing.afterAccountRefresh = [&manager]() -> QCoro::Task<void> {
    auto pass = manager.reschedulePendingShares();
    co_await std::move(pass);
  };
  notifications.addObserver(
      std::string(AuthManager::applicationDidBecomeActiveNotification), nullptr, platform::DeliveryQueue::main,
      [&manager](const platform::Notification&) { manager.startReschedule(); });
}

}  // namespace orvek
