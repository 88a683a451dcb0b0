// list_known_tags, refresh_vms, the VM emoji, comment and tag tools, and upgrade_drevan: changes made through the
// service or the VM's agent, with the account's VM list refreshed after each change.

#include <algorithm>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek::VoiceToolHandlers {

namespace {

// The VM settings family after its argument checks: the service command, the VM-list refresh (a failure is only
// logged), then `answer` with "ok" and "vm_name".
QCoro::Task<std::string> applyVMChange(std::string tool, std::function<QCoro::Task<void>()> command,
                                       DrevanKitEngine& engine, VoiceToolLog log, std::string vmName,
                                       boost::json::object answer) {
  // The failure is carried out of the handler because C++ forbids co_await inside a catch block;
  // the code that decides what follows runs after it.
  std::exception_ptr failure;
  try {
    // `command` is a by-value parameter, so it lives in this coroutine's frame. The name, tags,
    // emoji or comment captured in its closure therefore outlast the awaited request, even if the
    // callee keeps references to them. Taking `command` by reference would leave it dangling once
    // the caller had returned the task.
    co_await command();
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused or failed command ends here: the VM list is not refreshed and the fields prepared in
  // `answer` are dropped.
  if (failure) co_return failedJSON(tool, failure);
  co_await refreshVMsLogged(engine, log);
  answer["ok"] = true;
  answer["vm_name"] = std::move(vmName);
  co_return jsonText(answer);
}

// Picks the request, the answer's key and the tool name in changeTags, which otherwise treats
// adding and removing alike.
enum class TagChange { add, remove };

// Shared body of addVMTags and removeVMTags. It is a plain function, not a coroutine: bad
// arguments come back through answerNow, and good ones are handed to applyVMChange. `api` and
// `engine` are held by reference, so both must outlive the returned task.
QCoro::Task<std::string> changeTags(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log,
                                    TagChange change) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) return answerNow(jsonText(errorJSON("missing 'vm_name'")));
  const auto tags = cleanedTags(args);
  if (!tags) return answerNow(jsonText(errorJSON("missing or empty 'tags'")));
  const bool adding = change == TagChange::add;
  boost::json::object answer;
  // The answer repeats the cleaned tags, not the raw argument: adding [" dev ", ""] answers
  // "added":["dev"].
  answer[adding ? "added" : "removed"] = stringsJSON(*tags);
  // Name and tags are captured by value because this function returns before the request has
  // finished, which ends the life of its locals.
  auto command = [&api, name = *vmName, tags = *tags, adding] {
    return adding ? api.addVMTag(name, tags) : api.removeVMTag(name, tags);
  };
  return applyVMChange(adding ? "add_vm_tags" : "remove_vm_tags", command, engine, std::move(log), *vmName,
                       std::move(answer));
}

}  // namespace

// Reads "tags" as a list of trimmed, non-empty strings in the order given, duplicates included.
// One element that is not a string rejects the whole list, while blank ones are skipped: [" dev ",
// "", "gpu"] gives dev and gpu, but ["dev", 3] gives nothing. An empty result is also nullopt, so
// a caller that gets a list can count on at least one tag.
std::optional<std::vector<std::string>> cleanedTags(const Arguments& args) {
  const auto* value = args.if_contains("tags");
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : value->as_array()) {
    if (!element.is_string()) return std::nullopt;
    const auto tag = platform::trimmed(std::string_view(element.as_string()), platform::CharacterSet::whitespaces);
    if (!tag.empty()) out.emplace_back(tag);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Answers with the tags of the account's integrations, sorted by their normalized form but spelled
// as the service sent them. Duplicates are kept, and no integrations give an empty array.
QCoro::Task<std::string> listKnownTags(APIClient& api) {
  std::exception_ptr failure;
  std::vector<TagIntegrationSummary> summaries;
  try {
    summaries = co_await api.fetchIntegrations();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return failedJSON("list_known_tags", failure);
  std::vector<std::pair<std::string, std::string>> keyed;  // normalized form, tag as the service wrote it
  keyed.reserve(summaries.size());
  // std::move is just a cast here, so nfc still reads the whole tag; the string is moved from when
  // the pair is built, after both arguments have been evaluated.
  for (auto& s : summaries) keyed.emplace_back(platform::nfc(s.tag), std::move(s.tag));
  // Keys compare byte by byte, so "Zeta" comes before "alpha". The stable sort leaves tags with
  // equal normalized forms in the service's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::array tags;
  for (auto& [key, tag] : keyed) tags.emplace_back(tag);
  boost::json::object answer;
  answer["tags"] = std::move(tags);
  co_return jsonText(answer);
}

// Here the refresh is the tool's whole purpose, so its failure becomes the answer, unlike in
// applyVMChange, where it is just logged.
QCoro::Task<std::string> refreshVMs(DrevanKitEngine& engine) {
  std::exception_ptr failure;
  try {
    co_await engine.refreshVMs();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return failedJSON("refresh_vms", failure);
  // Read after the refresh, so that both totals describe the new list. Two VMs with 2 and 5 unread
  // give vm_count 2 and total_unread 7.
  const auto vms = co_await engine.vmListItems();
  std::int64_t unread = 0;
  for (const auto& vm : vms) unread += vm.unreadCount;
  boost::json::object answer;
  answer["ok"] = true;
  answer["vm_count"] = static_cast<std::int64_t>(vms.size());
  answer["total_unread"] = unread;
  co_return jsonText(answer);
}

// Both arguments are required and vm_name is checked first, so a call lacking both is told about
// vm_name.
QCoro::Task<std::string> setVMEmoji(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) return answerNow(jsonText(errorJSON("missing 'vm_name'")));
  const auto emoji = textArg(args, "emoji");
  if (!emoji) return answerNow(jsonText(errorJSON("missing 'emoji'")));
  boost::json::object answer;
  answer["emoji"] = *emoji;
  auto command = [&api, name = *vmName, emoji = *emoji] { return api.setVMEmoji(name, emoji); };
  return applyVMChange("set_vm_emoji", command, engine, std::move(log), *vmName, std::move(answer));
}

// A missing comment is not an error, unlike a missing emoji: it becomes the empty string, which is
// sent to the service and answered with "cleared":true.
QCoro::Task<std::string> setVMComment(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) return answerNow(jsonText(errorJSON("missing 'vm_name'")));
  const std::string comment = textArg(args, "comment").value_or("");
  boost::json::object answer;
  answer["comment"] = comment;
  answer["cleared"] = comment.empty();
  auto command = [&api, name = *vmName, comment] { return api.setVMComment(name, comment); };
  return applyVMChange("set_vm_comment", command, engine, std::move(log), *vmName, std::move(answer));
}

QCoro::Task<std::string> addVMTags(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  return changeTags(std::move(args), api, engine, std::move(log), TagChange::add);
}

QCoro::Task<std::string> removeVMTags(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  return changeTags(std::move(args), api, engine, std::move(log), TagChange::remove);
}

// Asks the VM's agent to upgrade itself. The target lookup can end the call with its own error
// text; after that the version check is optional and the upgrade request is made whether or not an
// update was found. It does not refresh the VM list as the settings tools do.
QCoro::Task<std::string> upgradeDrevan(Arguments args, APIClient& api, DrevanKitEngine& engine) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto target = co_await drevanTarget(engine, *vmName);
  if (target.errorText) co_return *target.errorText;

  // A failed version check leaves both version fields null and is otherwise not reported.
  boost::json::value versionNote = nullptr;
  boost::json::value hasUpdate = nullptr;
  // This runs before the upgrade so that the note can name the version being replaced.
  try {
    const auto info = co_await api.checkAgentVersion(target.agentURL, true);
    // The tag is preferred, then the plain version, then "unknown". With no current tag, version
    // 1.2, latest tag 1.3 and hasUpdate set, the note reads "drevan 1.2 -> 1.3 available".
    const std::string current = info.currentTag.value_or(info.currentVersion.value_or("unknown"));
    const std::string latest = info.latestTag.value_or("unknown");
    versionNote = info.hasUpdate ? "drevan " + current + " -> " + latest + " available"
                                 : "already on the latest drevan (" + current + ")";
    hasUpdate = info.hasUpdate;
  } catch (...) {
    // Cancellation must leave the tool here; swallowed like other check failures, it would let a
    // cancelled call go on to start the upgrade.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(platform::Logger("voice-tools"), "checkAgentVersion");
  }

  std::exception_ptr failure;
  try {
    co_await api.upgradeAgent(target.agentURL, true);
  } catch (...) {
    failure = std::current_exception();
  }
  boost::json::object answer;
  answer["ok"] = true;
  answer["vm_name"] = *vmName;
  answer["kicked"] = true;
  answer["version_note"] = std::move(versionNote);
  answer["has_update"] = std::move(hasUpdate);
  // An error does not prove that the upgrade failed, since the agent may exit before its reply is
  // out. The answer therefore keeps "ok" and "kicked" true and carries the error text as a warning
  // in place of the note.
  if (failure) {
    answer["warning"] = "upgrade kicked but request errored (" + platform::errorText(failure) +
                        "); this is often normal \u2014 drevan exits before the response flushes";
  } else {
    answer["note"] =
        "drevan will restart; the VM is temporarily inaccessible for a handful of seconds. Tell the user it's "
        "underway and to try again shortly.";
  }
  co_return jsonText(answer);
}

}  // namespace orvek::VoiceToolHandlers
