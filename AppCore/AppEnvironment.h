#pragma once

// The service's deployments and the identifiers the app shares with its share extension. All host names live here.

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace orvek {

enum class AppEnvironment { production, staging };

namespace AppEnvironments {

inline constexpr std::string_view kProductionServiceHost = "orvek.example";
inline constexpr std::string_view kStagingServiceHost = "staging.orvek.example";
inline constexpr std::string_view kProductionInternalHostDomain = "vm.orvek.example";
inline constexpr std::string_view kStagingInternalHostDomain = "vm.staging.orvek.example";

inline constexpr AppEnvironment current = AppEnvironment::production;

std::string_view serviceHost(AppEnvironment environment);
std::string_view internalHostDomain(AppEnvironment environment);

// Both deployments' service hosts (lower case); an exact-match set, so lower-case a host before testing it.
const std::set<std::string>& serviceHosts();
// "." + the production internal domain, then "." + the staging one.
const std::vector<std::string>& vmHostSuffixes();

// Whether a host, lower-cased, is one of the service hosts.
bool isServiceHost(std::string_view host);
// The VM name of a host that ends with a VM host suffix (first suffix in list order), or empty.
std::string vmNameFromHost(std::string_view host);

}  // namespace AppEnvironments

namespace SharedAppConfiguration {

std::string_view bundleIdentifier();
const std::string& appGroupIdentifier();
const std::string& keychainAccessGroup();
inline const std::string& sharedKeychainAccessGroup() { return keychainAccessGroup(); }
const std::string& serviceBaseURL();
const std::string& appShareUploadSessionIdentifier();
const std::string& extensionShareUploadSessionIdentifier();
const std::string& legacyShareUploadSessionIdentifier();
const std::array<std::string, 3>& allShareUploadSessionIdentifiers();
inline constexpr std::string_view pendingSharesDirectoryName = "PendingShares";
inline constexpr std::string_view signingTeamIdentifier = "K7QW2ZP4XN";

// Keys of the shared user-defaults suite.
inline constexpr std::string_view queuedShareItemsKey = "queued_share_items";
inline constexpr std::string_view cachedVMSummariesKey = "cached_vm_summaries";
inline constexpr std::string_view cachedVMSummariesByAccountKeyPrefix = "cached_vm_summaries.account.";
inline constexpr std::string_view accountIDAliasesDefaultsKey = "auth_account_id_aliases_v1";
inline constexpr std::string_view retiredAccountEmailsDefaultsKey = "auth_retired_account_emails_v1";
inline constexpr std::string_view recentSharedVMNamesDefaultsKey = "recent_shared_vm_names";
inline constexpr std::string_view shareHistoryDefaultsKey = "share_history_v1";
inline constexpr std::string_view conversationTargetsKey = "conversation_targets";
inline constexpr std::string_view cachedConversationsByAccountDefaultsKeyPrefix = "cached_conversation_summaries.account.";
inline constexpr std::string_view rawUploadSupportedDrevanURLsKey = "raw_upload_supported_drevan_urls";
inline constexpr std::string_view vmRecencyOrderKey = "vm_recency_order";

std::string cachedVMSummariesKeyForAccount(std::string_view accountID);

// The shared suite, created once on first use.
platform::UserDefaults& sharedDefaults();

std::filesystem::path appGroupContainerURL();
// The container's "PendingShares" folder as a directory path (trailing separator); touches nothing.
std::filesystem::path pendingSharesDirectoryURL();
// Creates the folder (and parents); an existing folder is fine; other failures throw std::filesystem_error.
std::filesystem::path ensurePendingSharesDirectory();

bool isAppExtension();
const std::string& shareUploadSessionIdentifier();
bool isShareUploadSessionIdentifier(std::string_view identifier);

}  // namespace SharedAppConfiguration
}  // namespace orvek
