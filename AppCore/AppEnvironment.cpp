/*
 * Maps an environment to its hosts, recognises service and VM hosts, and derives the identifiers,
 * defaults and folders that the app and its extension share. The identifiers are built from the
 * bundle identifier, so changing it moves the defaults suite, the container and the upload session
 * names together. Derived strings and lists are function-local statics, built on first use and
 * then returned by reference. A missing app group ends the process, while a pending-shares folder
 * that cannot be made throws to the caller.
 */
#include "AppCore/AppEnvironment.h"

#include <stdexcept>

#include "AppCore/TextHelpers.h"
#include "Platform/BundleInfo.h"
#include "Platform/Failure.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace AppEnvironments {

std::string_view serviceHost(AppEnvironment environment) {
  // Any value other than production gets the staging host.
  return environment == AppEnvironment::production ? kProductionServiceHost : kStagingServiceHost;
}

std::string_view internalHostDomain(AppEnvironment environment) {
  return environment == AppEnvironment::production ? kProductionInternalHostDomain : kStagingInternalHostDomain;
}

const std::set<std::string>& serviceHosts() {
  static const std::set<std::string> hosts{std::string(kProductionServiceHost), std::string(kStagingServiceHost)};
  return hosts;
}

const std::vector<std::string>& vmHostSuffixes() {
  // The leading dot makes a suffix match only at a label boundary: with the domain "x.test",
  // "vm1.x.test" matches but "vm1x.test" and the bare "x.test" do not.
  static const std::vector<std::string> suffixes{"." + std::string(kProductionInternalHostDomain),
                                                 "." + std::string(kStagingInternalHostDomain)};
  return suffixes;
}

// The whole host must match after lowercasing, so a host with a port attached is not recognised,
// and the host constants themselves have to be lowercase.
bool isServiceHost(std::string_view host) { return serviceHosts().contains(text::lowercased(host)); }

std::string vmNameFromHost(std::string_view host) {
  const std::string lowered = text::lowercased(host);
  for (const auto& suffix : vmHostSuffixes()) {
    // The name comes back lowercased and may hold several labels: "A.B.x.test" gives "a.b" for the
    // suffix ".x.test". An empty result means no match.
    if (lowered.ends_with(suffix)) return lowered.substr(0, lowered.size() - suffix.size());
  }
  return {};
}

}  // namespace AppEnvironments

namespace SharedAppConfiguration {
namespace {

[[noreturn]] void fatal(const std::string& message) { platform::fatalError(message); }

}  // namespace

std::string_view bundleIdentifier() { return platform::kBundleIdentifier; }

const std::string& appGroupIdentifier() {
  static const std::string value = "group." + std::string(bundleIdentifier());
  return value;
}

const std::string& keychainAccessGroup() {
  static const std::string value = [] {
    const std::string_view id = bundleIdentifier();
    const auto dot = id.rfind('.');
    // Drops the last label so that identifiers differing only there share one group: "a.b.c" gives
    // "a.b", and an identifier without a dot is kept whole.
    const std::string_view stem = dot == std::string_view::npos ? id : id.substr(0, dot);
    return std::string(signingTeamIdentifier) + "." + std::string(stem) + ".shared";
  }();
  return value;
}

const std::string& serviceBaseURL() {
  static const std::string value = "https://" + std::string(AppEnvironments::kProductionServiceHost);
  return value;
}

const std::string& appShareUploadSessionIdentifier() {
  static const std::string value = std::string(bundleIdentifier()) + ".share-upload.app";
  return value;
}

const std::string& extensionShareUploadSessionIdentifier() {
  static const std::string value = std::string(bundleIdentifier()) + ".share-upload.extension";
  return value;
}

const std::string& legacyShareUploadSessionIdentifier() {
  static const std::string value = std::string(bundleIdentifier()) + ".share-upload";
  return value;
}

const std::array<std::string, 3>& allShareUploadSessionIdentifiers() {
  static const std::array<std::string, 3> value{appShareUploadSessionIdentifier(),
                                                extensionShareUploadSessionIdentifier(),
                                                legacyShareUploadSessionIdentifier()};
  return value;
}

std::string cachedVMSummariesKeyForAccount(std::string_view accountID) {
  return std::string(cachedVMSummariesByAccountKeyPrefix) + std::string(accountID);
}

platform::UserDefaults& sharedDefaults() {
  static platform::UserDefaults& defaults = []() -> platform::UserDefaults& {
    try {
      return platform::UserDefaults::suite(appGroupIdentifier());
    } catch (const std::exception&) {
      // fatal() is noreturn, which is why this lambda needs no return after the catch.
      fatal("Missing app group user defaults for " + appGroupIdentifier());
    }
  }();
  return defaults;
}

std::filesystem::path appGroupContainerURL() {
  try {
    return platform::Paths::appGroupContainer(appGroupIdentifier());
  } catch (const std::exception&) {
    fatal("Missing app group container for " + appGroupIdentifier());
  }
}

std::filesystem::path pendingSharesDirectoryURL() {
  // Appending "" leaves a trailing separator on the path.
  return appGroupContainerURL() / std::string(pendingSharesDirectoryName) / "";
}

std::filesystem::path ensurePendingSharesDirectory() {
  const std::filesystem::path url = pendingSharesDirectoryURL();
  platform::Paths::ensureDirectory(url);      // owner-only
  std::filesystem::create_directories(url);  // throws filesystem_error when the folder could not be made
  return url;
}

// Only the key's presence counts; its value is not looked at.
bool isAppExtension() { return platform::BundleInfo::value("NSExtension").has_value(); }

const std::string& shareUploadSessionIdentifier() {
  return isAppExtension() ? extensionShareUploadSessionIdentifier() : appShareUploadSessionIdentifier();
}

bool isShareUploadSessionIdentifier(std::string_view identifier) {
  for (const auto& candidate : allShareUploadSessionIdentifiers()) {
    // Compares whole strings because the legacy identifier is a prefix of the other two. It is
    // still recognised here, though shareUploadSessionIdentifier() never returns it.
    if (candidate == identifier) return true;
  }
  return false;
}

}  // namespace SharedAppConfiguration
}  // namespace orvek
