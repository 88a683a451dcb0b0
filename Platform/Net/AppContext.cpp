/*
 * Resolves each service at the call: the one set in the context's Services, or else the
 * process-wide one. Nothing looked up is stored, so a process-wide replacement is seen by the next
 * call. The clocks go through scheduler(), the keychain operations through keychain(), and an
 * AccountContext puts its own URL session ahead of the app's.
 */
#include "Platform/Net/AppContext.h"

#include "Platform/Net/UrlSession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace platform {

Scheduler& AppContext::scheduler() const {
  return services_.scheduler ? *services_.scheduler : Scheduler::shared();
}

// All three clocks read the scheduler that also runs the timers, so a context given its own
// scheduler gets matching times.
ContinuousInstant AppContext::now() const { return scheduler().now(); }

Instant AppContext::nowWall() const { return scheduler().nowWall(); }

double AppContext::mediaTime() const { return scheduler().mediaTime(); }

std::shared_ptr<UrlSession> AppContext::urlSession() const {
  return services_.urlSession ? services_.urlSession : UrlSession::shared();
}

std::shared_ptr<KeychainBackend> AppContext::keychain() const {
  return services_.keychain ? services_.keychain : Keychain::backend();
}

QCoro::Task<OSStatus> AppContext::addToKeychain(KeychainQuery query, std::string data) const {
  // The backend is picked when the call is made and passed along with the operation.
  return Keychain::addAsync(std::move(query), std::move(data), keychain());
}

QCoro::Task<OSStatus> AppContext::updateKeychain(KeychainQuery query, std::string data) const {
  return Keychain::updateAsync(std::move(query), std::move(data), keychain());
}

QCoro::Task<KeychainReadResult> AppContext::readKeychain(KeychainQuery query) const {
  return Keychain::readAsync(std::move(query), keychain());
}

QCoro::Task<OSStatus> AppContext::removeFromKeychain(KeychainQuery query) const {
  return Keychain::removeAsync(std::move(query), keychain());
}

std::filesystem::path AppContext::applicationSupport() const { return Paths::applicationSupport(); }

std::filesystem::path AppContext::appGroupContainer(std::string_view groupIdentifier) const {
  return Paths::appGroupContainer(groupIdentifier);
}

std::filesystem::path AppContext::caches() const {
  if (services_.cachesDirectory) {
    // Only a folder set in Services needs this step here; it comes before the path is handed out.
    Paths::ensureDirectory(*services_.cachesDirectory);
    return *services_.cachesDirectory;
  }
  return Paths::caches();
}

std::filesystem::path AppContext::temporary() const { return Paths::temporary(); }

UserDefaults& AppContext::standardDefaults() const {
  return services_.standardDefaults ? *services_.standardDefaults : UserDefaults::standard();
}

UserDefaults& AppContext::appGroupDefaults() const {
  return services_.appGroupDefaults ? *services_.appGroupDefaults : UserDefaults::appGroup();
}

// Services has no entry for named suites, so this goes to the process's own even in a context of
// fakes.
UserDefaults& AppContext::defaultsSuite(std::string_view name) const { return UserDefaults::suite(name); }

NotificationCenter& AppContext::notificationCenter() const {
  return services_.notificationCenter ? *services_.notificationCenter : NotificationCenter::defaultCenter();
}

std::shared_ptr<UrlSession> AccountContext::urlSession() const {
  // Falls back in up to three steps: the account's session, the app context's, then the shared
  // one. The app context is held by plain pointer and must outlive the account.
  return urlSession_ ? urlSession_ : app_->urlSession();
}

}  // namespace platform
