#pragma once

// Reply records of the agent's version and maintenance calls: the version report with its update state, the commits
// between two versions, the headless-shell upgrade, the agent install done by the service, and the user's instruction
// file.
//
// All decode from JSON objects through the API reply decoder; keys not listed are ignored. Optional keys may be
// missing or null. The version report's flags never fail decoding (anything but a JSON boolean reads as false), but a
// string key holding another type does.

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {
class JsonValue;
}

namespace orvek {

// The agent's version report ("/version-check"). Times are the agent's texts and are never parsed as dates.
struct DrevanVersionInfo {
  std::optional<std::string> currentVersion;
  std::optional<std::string> currentTag;
  std::optional<std::string> currentCommitTime;
  std::optional<std::string> latestTag;
  std::optional<std::string> publishedAt;
  bool hasUpdate = false;
  bool shouldNotify = false;
  std::optional<std::string> downloadURL;
  bool runningUnderSystemd = false;
  std::optional<std::string> error;
  std::optional<std::string> headlessShellCurrent;
  std::optional<std::string> headlessShellLatest;
  bool headlessShellUpdate = false;

  friend bool operator==(const DrevanVersionInfo&, const DrevanVersionInfo&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanVersionInfo& out);

// One commit of the agent's changelog; every key is required. Identified by its sha.
struct DrevanCommitInfo {
  std::string sha;
  std::string message;
  std::string author;
  std::string date;  // the agent's text

  const std::string& id() const noexcept { return sha; }

  friend bool operator==(const DrevanCommitInfo&, const DrevanCommitInfo&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanCommitInfo& out);

// The agent's reply to a headless-shell upgrade.
struct DrevanHeadlessUpgradeResult {
  std::optional<std::string> status;
  std::optional<std::string> message;
  std::optional<std::string> version;

  friend bool operator==(const DrevanHeadlessUpgradeResult&, const DrevanHeadlessUpgradeResult&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanHeadlessUpgradeResult& out);

// The service's reply to installing or upgrading the agent on a VM.
struct DrevanServerInstallResult {
  std::optional<std::string> vmName;
  std::optional<std::string> status;
  std::optional<std::string> backup;
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::optional<std::string> downloadURL;

  friend bool operator==(const DrevanServerInstallResult&, const DrevanServerInstallResult&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanServerInstallResult& out);

// The user's instruction file as the agent holds it; both keys are required.
struct UserAgentsMdResponse {
  std::string path;
  std::string content;

  friend bool operator==(const UserAgentsMdResponse&, const UserAgentsMdResponse&) = default;
};

void fromJson(const platform::JsonValue& json, UserAgentsMdResponse& out);

// A file read as text whose bytes are not valid UTF-8: a binary file, which must not be shown as an empty text that
// an editor could write back over it.
class FileNotTextError : public std::runtime_error {
 public:
  explicit FileNotTextError(std::string path)
      : std::runtime_error(path + " is not a text file"), path_(std::move(path)) {}
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

}  // namespace orvek
