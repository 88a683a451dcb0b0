/*
 * Turns bundle values and the operating system version into the strings and flags by which the
 * client identifies itself. The raw values are gathered in a Facts, makeIdentity derives an
 * Identity from them, and current() keeps that one result for the process. The small accessors
 * return references into this shared object, while the summary and the log attributes are
 * assembled anew on each call. Apart from the file lookup for the receipt, the derivation depends
 * on its arguments alone, so it can be exercised with made-up facts.
 */
#include "App/Networking/ClientIdentity.h"

#include <QtCore/QOperatingSystemVersion>
#include <QtCore/QSysInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Platform/BundleInfo.h"

namespace orvek::ClientIdentity {

std::optional<std::string> commitOf(const std::optional<std::string>& gitCommitValue) {
  if (!gitCommitValue) return std::nullopt;
  const std::string& text = *gitCommitValue;
  // Only blanks separate words: "  a1b2c3d dirty" gives start 2 and end 9, hence "a1b2c3d". A tab
  // would stay inside the word.
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  const auto end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string formatOSVersion(int major, int minor, int patch) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (patch > 0) text += "." + std::to_string(patch);
  return text;
}

std::optional<std::array<int, 3>> parseVersionTriple(std::string_view text) {
  std::array<int, 3> parts{0, 0, 0};
  std::size_t i = 0;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    if (part > 0) {
      // A further part needs a dot directly after the previous number, so "6.1.0-18-amd64" yields
      // {6, 1, 0} and the rest is ignored.
      if (i >= text.size() || text[i] != '.') break;
      ++i;
    }
    const std::size_t digitsStart = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Absurdly long numbers stop growing instead of overflowing.
      if (value < 1'000'000'000) value = value * 10 + (text[i] - '0');
      ++i;
    }
    // A missing first number rejects the text, but a missing later one keeps what was read: "12."
    // gives {12, 0, 0}.
    if (i == digitsStart) {
      if (part == 0) return std::nullopt;
      break;
    }
    // The last accepted digit can lift value to 9,999,999,999, beyond int, so it is capped before
    // the cast.
    parts[part] = static_cast<int>(std::min<long long>(value, 1'000'000'000));
  }
  return parts;
}

bool isInHouseForReceipt(const std::optional<std::string>& receiptPath) {
  if (!receiptPath || receiptPath->empty()) return true;
  std::error_code error;
  // The overload taking an error code does not throw; a failed lookup returns false and thus
  // counts as in-house.
  return !std::filesystem::exists(std::filesystem::path(*receiptPath), error);
}

Identity makeIdentity(const Facts& facts) {
  Identity id;
  // Only an absent value becomes "?"; an empty one is kept as it is. These fields must be set
  // before the two header strings, which are built from them.
  id.version = facts.version.value_or("?");
  id.build = facts.build.value_or("?");
  id.gitCommit = commitOf(facts.gitCommit);
  id.osVersion = facts.osVersion;
  id.userAgent = "orvek/" + id.version + " (" + std::string(platformName) + "; " + id.osVersion + "; build " + id.build;
  if (id.gitCommit) id.userAgent += "; commit " + *id.gitCommit;
  id.userAgent += ")";
  id.clientHeaderValue = std::string(platformName) + " v" + id.version + " b" + id.build;
  if (id.gitCommit) id.clientHeaderValue += " c" + *id.gitCommit;
  id.isInHouseBuild = facts.isInHouseBuild;
  id.isDevBuild = id.isInHouseBuild && id.gitCommit.has_value();
  return id;
}

std::string makeBuildSummary(const Identity& identity, const Facts& facts) {
  std::vector<std::string> lines;
  lines.push_back("Orvek " + identity.version + " (" + identity.build + ")");
  // Takes the whole commit value from the facts, since the identity holds just its first word.
  if (facts.gitCommit && !facts.gitCommit->empty()) lines.push_back(*facts.gitCommit);
  if (facts.buildDate && !facts.buildDate->empty()) lines.push_back(*facts.buildDate);
  lines.push_back(std::string(platformName) + " " + identity.osVersion);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::map<std::string, std::string> makeLogAttributes(const Identity& identity) {
  std::map<std::string, std::string> attributes{
      {"app_version", identity.version},
      {"app_build", identity.build},
      {"platform", std::string(platformName)},
      {"os_version", identity.osVersion},
  };
  if (identity.gitCommit) attributes["app_commit"] = *identity.gitCommit;
  return attributes;
}

namespace {

// The system's version: Qt's operating-system version where it knows one, otherwise the distribution's version,
// otherwise the kernel's.
std::string readOSVersion() {
  const QOperatingSystemVersion os = QOperatingSystemVersion::current();
  // Qt reports unknown components as negative. An unknown major moves on to the text sources,
  // while an unknown minor or micro becomes 0.
  if (os.majorVersion() >= 0) {
    return formatOSVersion(os.majorVersion(), std::max(0, os.minorVersion()), std::max(0, os.microVersion()));
  }
  for (const QString& text : {QSysInfo::productVersion(), QSysInfo::kernelVersion()}) {
    if (auto triple = parseVersionTriple(text.toStdString())) {
      return formatOSVersion((*triple)[0], (*triple)[1], (*triple)[2]);
    }
  }
  return formatOSVersion(0, 0, 0);
}

// Leaves osVersion empty and isInHouseBuild at its default; current() fills in both before
// deriving the identity.
Facts bundleFacts() {
  Facts facts;
  facts.version = platform::BundleInfo::value("CFBundleShortVersionString");
  facts.build = platform::BundleInfo::value("CFBundleVersion");
  facts.gitCommit = platform::BundleInfo::value("GitCommit");
  facts.buildDate = platform::BundleInfo::value("BuildDate");
  return facts;
}

}  // namespace

const Identity& current() {
  // Initialisation of a function-local static runs once even when several threads arrive together;
  // the others wait for it. Later changes to the bundle values or the receipt file therefore don't
  // reach the identity.
  static const Identity identity = [] {
    Facts facts = bundleFacts();
    facts.osVersion = readOSVersion();
    facts.isInHouseBuild = isInHouseForReceipt(platform::BundleInfo::value("StoreReceiptPath"));
    return makeIdentity(facts);
  }();
  return identity;
}

const std::string& version() { return current().version; }
const std::string& build() { return current().build; }
const std::optional<std::string>& gitCommit() { return current().gitCommit; }
const std::string& osVersion() { return current().osVersion; }
const std::string& userAgent() { return current().userAgent; }
const std::string& clientHeaderValue() { return current().clientHeaderValue; }
bool isInHouseBuild() { return current().isInHouseBuild; }
bool isDevBuild() { return current().isDevBuild; }

std::optional<std::string> buildDate() {
  auto date = platform::BundleInfo::value("BuildDate");
  if (!date || date->empty()) return std::nullopt;
  return date;
}

// The incomplete facts suffice here, because the OS version is taken from the identity.
std::string buildSummary() { return makeBuildSummary(current(), bundleFacts()); }

std::map<std::string, std::string> logAttributes() { return makeLogAttributes(current()); }

}  // namespace orvek::ClientIdentity
