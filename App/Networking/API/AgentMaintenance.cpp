/*
 * Fills the maintenance reply records from JSON. Every overload takes the JSON as an object and
 * copies its keys one after another into the caller's record, so a key that fails to decode ends
 * the call with the earlier fields already written. Required text, optional text and the lenient
 * flag are the three ways a key is read, and that choice alone decides which replies are refused.
 */
#include "App/Networking/API/AgentMaintenance.h"

#include "Platform/Json.h"

namespace orvek {

namespace {

// A flag that reads as false unless the member is a JSON boolean.
bool flag(const platform::JsonObject& o, std::string_view key) {
  // The presence test comes first because it guards the two dereferences after it. A missing key,
  // the number 1 and the text "true" all give false.
  auto member = o.member(key);
  return member && member->isBool() && member->boolean();
}

}  // namespace

void fromJson(const platform::JsonValue& json, DrevanVersionInfo& out) {
  auto o = json.object();
  out.currentVersion = o.optional<std::string>("current_version");
  out.currentTag = o.optional<std::string>("current_tag");
  out.currentCommitTime = o.optional<std::string>("current_commit_time");
  out.latestTag = o.optional<std::string>("latest_tag");
  out.publishedAt = o.optional<std::string>("published_at");
  out.hasUpdate = flag(o, "has_update");
  out.shouldNotify = flag(o, "should_notify");
  out.downloadURL = o.optional<std::string>("download_url");
  out.runningUnderSystemd = flag(o, "running_under_systemd");
  out.error = o.optional<std::string>("error");
  out.headlessShellCurrent = o.optional<std::string>("headless_shell_current");
  out.headlessShellLatest = o.optional<std::string>("headless_shell_latest");
  out.headlessShellUpdate = flag(o, "headless_shell_update");
}

// A commit without its sha could not be identified, so nothing here is optional: {"sha": "a1"}
// alone fails at "message".
void fromJson(const platform::JsonValue& json, DrevanCommitInfo& out) {
  auto o = json.object();
  out.sha = o.required<std::string>("sha");
  out.message = o.required<std::string>("message");
  out.author = o.required<std::string>("author");
  out.date = o.required<std::string>("date");
}

// No key is required, so {} decodes to three empty optionals; a decoded reply is no proof that the
// upgrade worked.
void fromJson(const platform::JsonValue& json, DrevanHeadlessUpgradeResult& out) {
  auto o = json.object();
  out.status = o.optional<std::string>("status");
  out.message = o.optional<std::string>("message");
  out.version = o.optional<std::string>("version");
}

// "error" is read as ordinary data, so a reply that reports a failed install still decodes
// normally.
void fromJson(const platform::JsonValue& json, DrevanServerInstallResult& out) {
  auto o = json.object();
  out.vmName = o.optional<std::string>("vm_name");
  out.status = o.optional<std::string>("status");
  out.backup = o.optional<std::string>("backup");
  out.error = o.optional<std::string>("error");
  out.message = o.optional<std::string>("message");
  out.downloadURL = o.optional<std::string>("download_url");
}

void fromJson(const platform::JsonValue& json, UserAgentsMdResponse& out) {
  auto o = json.object();
  out.path = o.required<std::string>("path");
  out.content = o.required<std::string>("content");
}

}  // namespace orvek
