#pragma once

// Identity of the application bundle and its information dictionary.
//
// `kBundleIdentifier` is the reverse-domain identifier of the app: the subsystem of every logger, the stem of
// notification names and user-defaults suites, and the folder name under the XDG directories.
//
// The information dictionary holds build facts ("GitCommit", "BuildDate", "CFBundleVersion",
// "CFBundleShortVersionString", "StoreReceiptPath" in store builds, ...). Values come from compile definitions when
// the build provides them (ORVEK_GIT_COMMIT, ORVEK_BUILD_DATE, ORVEK_BUILD_NUMBER, ORVEK_VERSION_STRING,
// ORVEK_STORE_RECEIPT_PATH); tests and the app may set or clear values at run time. Readers get an absent value for
// a key that was never given one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kBundleIdentifier = "dev.orvek.app";

// Every app token issued by the service begins with this text. Used to recognise app tokens (for example in
// rejected-token handling) and to keep them out of logs.
inline constexpr std::string_view kAppTokenPrefix = "qrvbnd_";

namespace BundleInfo {

// The identifier of the running bundle: `kBundleIdentifier` unless overridden (tests of build variants).
std::string identifier();
void setIdentifierOverride(std::optional<std::string> identifier);

// The information-dictionary value of `key`, absent when the key has no value.
std::optional<std::string> value(std::string_view key);
// The value of `key`, or `fallback` when it has none.
std::string value(std::string_view key, std::string_view fallback);

// Sets (or, with an absent value, removes) one key for the rest of the process.
void setValue(std::string_view key, std::optional<std::string> value);

// The folder of the bundle's resources for a program in `executableDirectory`: "share/orvek" beside that folder in
// an installed layout (<prefix>/bin/orvek reads <prefix>/share/orvek), else the "resources" folder inside it (a
// build folder's bin/, tests/ and bench/). Absent when neither folder exists.
std::optional<std::filesystem::path> resourceDirectory(const std::filesystem::path& executableDirectory);
// The folder of the running program's resources (from the executable's own path), absent when it has none.
std::optional<std::filesystem::path> resourceDirectory();

}  // namespace BundleInfo

}  // namespace platform
