/*
 * Holds a process-wide table of strings and an optional identifier override behind one mutex, and
 * finds the resource folder on disk. The table is filled from compile definitions on first use;
 * reads and writes then go through the same locked state. The folder lookup uses none of that
 * state and probes the file system on each call.
 */
#include "Platform/BundleInfo.h"

#include <map>
#include <mutex>
#include <system_error>

namespace platform::BundleInfo {
namespace {

struct State {
  std::mutex mutex;
  std::optional<std::string> identifierOverride;
  // The transparent std::less<> lets find() take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> values;

  State() {
#ifdef ORVEK_GIT_COMMIT
    values["GitCommit"] = ORVEK_GIT_COMMIT;
#endif
#ifdef ORVEK_BUILD_DATE
    values["BuildDate"] = ORVEK_BUILD_DATE;
#endif
#ifdef ORVEK_BUILD_NUMBER
    values["CFBundleVersion"] = ORVEK_BUILD_NUMBER;
#endif
#ifdef ORVEK_VERSION_STRING
    values["CFBundleShortVersionString"] = ORVEK_VERSION_STRING;
#endif
#ifdef ORVEK_STORE_RECEIPT_PATH
    values["StoreReceiptPath"] = ORVEK_STORE_RECEIPT_PATH;
#endif
#ifdef ORVEK_TELL_DREVAN_URL
    values["TellDrevanURL"] = ORVEK_TELL_DREVAN_URL;
#endif
#ifdef ORVEK_TELL_DREVAN_CWD
    values["TellDrevanCwd"] = ORVEK_TELL_DREVAN_CWD;
#endif
    // Addresses the build set in place of the built-in ones (Platform/CMakeLists.txt).
#ifdef ORVEK_BUNDLE_CommunityInviteURL
    values["CommunityInviteURL"] = ORVEK_BUNDLE_CommunityInviteURL;
#endif
#ifdef ORVEK_BUNDLE_PrivacyPolicyURL
    values["PrivacyPolicyURL"] = ORVEK_BUNDLE_PrivacyPolicyURL;
#endif
#ifdef ORVEK_BUNDLE_TermsOfServiceURL
    values["TermsOfServiceURL"] = ORVEK_BUNDLE_TermsOfServiceURL;
#endif
#ifdef ORVEK_BUNDLE_SupportEmail
    values["SupportEmail"] = ORVEK_BUNDLE_SupportEmail;
#endif
#ifdef ORVEK_BUNDLE_DrevanRepositoryURL
    values["DrevanRepositoryURL"] = ORVEK_BUNDLE_DrevanRepositoryURL;
#endif
#ifdef ORVEK_BUNDLE_DocsHost
    values["DocsHost"] = ORVEK_BUNDLE_DocsHost;
#endif
    // Separate from identifierOverride: an override changes identifier() but not this entry.
    values["CFBundleIdentifier"] = std::string(kBundleIdentifier);
  }
};

// Built on the first call, so code running during static initialization can use it too.
State& state() {
  static State s;
  return s;
}

}  // namespace

std::string identifier() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.identifierOverride.value_or(std::string(kBundleIdentifier));
}

void setIdentifierOverride(std::optional<std::string> id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.identifierOverride = std::move(id);
}

// The result is a copy made under the lock, so a later setValue() cannot disturb it.
std::optional<std::string> value(std::string_view key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

std::string value(std::string_view key, std::string_view fallback) {
  // Called without the lock, since the other overload takes it and std::mutex is not recursive. A
  // key set to an empty string yields that, not the fallback.
  auto v = value(key);
  return v ? *v : std::string(fallback);
}

void setValue(std::string_view key, std::optional<std::string> v) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (v) {
    s.values[std::string(key)] = std::move(*v);
  } else {
    auto it = s.values.find(key);
    if (it != s.values.end()) s.values.erase(it);
  }
}

std::optional<std::filesystem::path> resourceDirectory(const std::filesystem::path& executableDirectory) {
  // An empty path would turn both candidates into paths relative to the working directory.
  if (executableDirectory.empty()) return std::nullopt;
  // For "/opt/x/bin" these are "/opt/x/share/orvek", then "/opt/x/bin/resources". A trailing slash
  // would make parent_path() strip only the slash, so pass none.
  const std::filesystem::path candidates[] = {executableDirectory.parent_path() / "share" / "orvek",
                                              executableDirectory / "resources"};
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // With an error_code, a folder that cannot be examined counts as absent instead of throwing.
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resourceDirectory() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return resourceDirectory(executable.parent_path());
}

}  // namespace platform::BundleInfo
