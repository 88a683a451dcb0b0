#pragma once

// The build's identity as the client presents it: the "User-Agent" and client headers of every request, the base
// attributes of remote log entries, the about screen's build summary, and the build channel (in-house or store).
//
//   orvek::ClientIdentity::userAgent();        // "orvek/1.4 (linux; 12.0; build 212; commit a1b2c3d)"
//   orvek::ClientIdentity::clientHeaderValue();   // "linux v1.4 b212 ca1b2c3d"
//   if (orvek::ClientIdentity::isDevBuild()) { ... }
//
// The facts come from the information dictionary (platform::BundleInfo: "CFBundleShortVersionString",
// "CFBundleVersion", "GitCommit", "BuildDate", and "StoreReceiptPath" in store builds) and the OS version from Qt.
// version, build, gitCommit, osVersion, userAgent, clientHeaderValue, isInHouseBuild and isDevBuild are computed once,
// on first use from any thread, and then stay fixed; buildDate, buildSummary and logAttributes are read on each use.
// The pure functions below make every value from given facts, for tests and for the fixed values alike.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::ClientIdentity {

// The platform name sent in the headers, the log attributes and the summary.
inline constexpr std::string_view platformName = "linux";

// What the identity is made from.
struct Facts {
  std::optional<std::string> version;    // "CFBundleShortVersionString"
  std::optional<std::string> build;      // "CFBundleVersion"
  std::optional<std::string> gitCommit;  // "GitCommit", the whole value
  std::optional<std::string> buildDate;  // "BuildDate"
  std::string osVersion;                 // already formatted (formatOSVersion)
  bool isInHouseBuild = true;
};

// The fixed values.
struct Identity {
  std::string version;
  std::string build;
  std::optional<std::string> gitCommit;  // the first space-separated word of "GitCommit"
  std::string osVersion;
  std::string userAgent;
  std::string clientHeaderValue;
  bool isInHouseBuild = true;
  bool isDevBuild = false;

  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity makeIdentity(const Facts& facts);
// "Orvek <version> (<build>)", the whole commit value, the build date, "linux <os version>", one per line; the commit
// and date lines only when their values are non-empty.
std::string makeBuildSummary(const Identity& identity, const Facts& facts);
// app_version, app_build, platform, os_version, and app_commit when a commit is known.
std::map<std::string, std::string> makeLogAttributes(const Identity& identity);

// The first space-separated word of a "GitCommit" value; absent for an absent, empty or spaces-only value.
std::optional<std::string> commitOf(const std::optional<std::string>& gitCommitValue);
// major.minor, then .patch only when the patch is greater than 0.
std::string formatOSVersion(int major, int minor, int patch);
// The leading numbers of a version text ("12", "22.04", "6.1.0-18-amd64"); missing parts are 0. Nothing when the
// text does not begin with a number.
std::optional<std::array<int, 3>> parseVersionTriple(std::string_view text);
// A copy is in-house unless its bundle names a store receipt location and a file exists there.
bool isInHouseForReceipt(const std::optional<std::string>& receiptPath);

// The running process's values.
const Identity& current();
const std::string& version();
const std::string& build();
const std::optional<std::string>& gitCommit();
const std::string& osVersion();
const std::string& userAgent();
const std::string& clientHeaderValue();
bool isInHouseBuild();
bool isDevBuild();
// "BuildDate" when it holds a non-empty value.
std::optional<std::string> buildDate();
std::string buildSummary();
std::map<std::string, std::string> logAttributes();

}  // namespace orvek::ClientIdentity
