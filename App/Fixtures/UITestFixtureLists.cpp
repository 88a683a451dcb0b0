// The conversation lists of each fixture VM (active and archived) and the operations that change them while the app
// runs: delete, server drafts, cancelled queued messages, the model a "/model" command chose and the failed turns
// the agent retried.

#include <QUuid>

#include <map>
#include <mutex>
#include <set>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;

// A VM whose name starts with this gets a generated list instead of stored conversations, and its
// archive can be enlarged by a setting.
constexpr std::string_view kBulkPrefix = "fixture-bulk-";

// Ids stay here once deleted, so both lists can drop them without touching the stored
// conversations. The transparent comparison lets lookups take a string_view without building a
// string.
struct DeletedSet {
  std::mutex lock;
  std::set<std::string, std::less<>> ids;
};

DeletedSet& deletedSet(const FixtureEnv& env) { return env.state<DeletedSet>(); }

// Two ways of cancelling: ids named one by one, or the all flag, which also covers ids queued
// after it was set and holds until the reset for testing.
struct QueuedCancellations {
  std::mutex lock;
  std::set<std::string, std::less<>> ids;
  bool all = false;
};

QueuedCancellations& queuedCancellations(const FixtureEnv& env) { return env.state<QueuedCancellations>(); }

// What the agent changed of a conversation at the user's request: its model, and whether its failed turn was
// retried.
struct AgentConversationChanges {
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> models;
  std::set<std::string, std::less<>> retried;
};

AgentConversationChanges& agentChanges(const FixtureEnv& env) { return env.state<AgentConversationChanges>(); }

// The flag that comes with each entry is overwritten by the current archived state, so a
// conversation archived while the app runs moves to the other list.
std::vector<std::pair<std::string, bool>> withArchivedFlags(const FixtureEnv& env, std::string_view vmName) {
  auto entries = UITestFixtureData::conversationsOfVM(env, vmName);
  for (auto& [id, archived] : entries) archived = UITestFixtureData::isArchived(env, id);
  return entries;
}

// Keeps the order of the entries. Deleted ids are dropped whichever half is asked for.
json::array recordsOf(const FixtureEnv& env, const std::vector<std::pair<std::string, bool>>& entries, bool archived) {
  json::array records;
  for (const auto& [id, isArchived] : entries) {
    if (isArchived != archived || UITestFixtureData::isDeleted(env, id)) continue;
    records.emplace_back(UITestFixtureData::conversationRecord(env, id));
  }
  return records;
}

// An unresolved URL gives an empty name, which cannot match the bulk prefix, so no archive records
// are generated for it.
std::string vmOf(std::string_view baseURL) { return UITestFixtureData::vmName(baseURL).value_or(std::string()); }

}  // namespace

// The cases are tried in order and the first match returns. Deleted ids are still included here;
// recordsOf removes them.
std::vector<std::pair<std::string, bool>> UITestFixtureData::conversationEntries(const FixtureEnv& env, std::string_view baseURL) {
  const auto vm = vmName(baseURL);
  // A URL that names no VM falls back to the alpha VM's conversations, not to an empty list.
  if (!vm) return withArchivedFlags(env, env.alphaVMName());
  auto& defaults = env.defaults();
  // This setting replaces the shared root VM's whole list by one active conversation.
  if (defaults.boolForKey("UITest.BusySharedVM") && *vm == env.sharedRootVMName()) {
    return {{"conv-shared-busy", false}};
  }
  if (vm->starts_with(kBulkPrefix)) {
    std::vector<std::pair<std::string, bool>> entries;
    // Ids derive from the VM name, so lists of different bulk VMs don't collide: "fixture-bulk-3"
    // yields "fixture-bulk-3-c0" to "fixture-bulk-3-c11", listed as active.
    for (int i = 0; i < 12; ++i) entries.emplace_back(*vm + "-c" + std::to_string(i), false);
    return entries;
  }
  auto entries = withArchivedFlags(env, *vm);
  // Appended after the VM's own conversations, with its archived state looked up here because
  // withArchivedFlags has already run.
  if (defaults.boolForKey("UITestAssistant") && *vm == env.betaVMName()) {
    entries.emplace_back("conv-beta-assistant", isArchived(env, "conv-beta-assistant"));
  }
  return entries;
}

std::string UITestFixtureData::activeConversationsJSON(const FixtureEnv& env, std::string_view baseURL) {
  return fixture::writeSorted(recordsOf(env, conversationEntries(env, baseURL), false));
}

std::string UITestFixtureData::archivedConversationsJSON(const FixtureEnv& env, std::string_view baseURL) {
  auto records = recordsOf(env, conversationEntries(env, baseURL), true);
  const auto vm = vmOf(baseURL);
  if (vm.starts_with(kBulkPrefix)) {
    // With a value of 3 this adds "-archived-0" to "-archived-2" after the VM name; zero or a
    // negative value adds nothing.
    const auto count = env.defaults().integerForKey("UITest.BigArchive");
    for (std::int64_t i = 0; i < count; ++i) {
      auto record = conversationRecord(env, vm + "-archived-" + std::to_string(i));
      // Set by hand, since these generated ids reach the list without passing the archived filter.
      record["archived"] = true;
      records.emplace_back(std::move(record));
    }
  }
  return fixture::writeSorted(records);
}

// Deleting an id twice leaves the set unchanged. The inner block releases the set's lock before
// the draft mark is cleared, so setServerDraft runs without it.
void UITestFixtureData::deleteConversation(const FixtureEnv& env, std::string_view conversationID) {
  {
    auto& set = deletedSet(env);
    std::lock_guard guard(set.lock);
    set.ids.emplace(conversationID);
  }
  setServerDraft(env, conversationID, false);
}

bool UITestFixtureData::isDeleted(const FixtureEnv& env, std::string_view conversationID) {
  auto& set = deletedSet(env);
  std::lock_guard guard(set.lock);
  return set.ids.contains(conversationID);
}

std::string UITestFixtureData::newServerDraftID(const FixtureEnv& env) {
  const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
  // The first eight characters are the UUID's first hex group, which is why the braces are left
  // out: "1b4e28ba-2fa1-…" becomes "fixture-draft-1b4e28ba". The id is marked as a draft before
  // the caller sees it.
  auto id = "fixture-draft-" + uuid.substr(0, 8);
  setServerDraft(env, id, true);
  return id;
}

// No id means cancel everything; ids cancelled earlier stay in the set but no longer matter.
void UITestFixtureData::cancelQueued(const FixtureEnv& env, std::optional<std::string_view> queuedID) {
  auto& value = queuedCancellations(env);
  std::lock_guard guard(value.lock);
  if (queuedID) {
    value.ids.emplace(*queuedID);
  } else {
    value.all = true;
  }
}

bool UITestFixtureData::isQueuedCancelled(const FixtureEnv& env, std::string_view queuedID) {
  auto& value = queuedCancellations(env);
  std::lock_guard guard(value.lock);
  return value.all || value.ids.contains(queuedID);
}

// True only after a cancel without an id. Cancelling each message by its own id does not make it
// true.
bool UITestFixtureData::allQueuedCancelled(const FixtureEnv& env) {
  auto& value = queuedCancellations(env);
  std::lock_guard guard(value.lock);
  return value.all;
}

// Takes the three locks one after another, not nested, so it imposes no lock order on other code.
// Server drafts and archived states are not reset here.
void UITestFixtureData::resetConversationSetsForTesting(const FixtureEnv& env) {
  {
    auto& set = deletedSet(env);
    std::lock_guard guard(set.lock);
    set.ids.clear();
  }
  {
    auto& changes = agentChanges(env);
    std::lock_guard guard(changes.lock);
    changes.models.clear();
    changes.retried.clear();
  }
  auto& value = queuedCancellations(env);
  std::lock_guard guard(value.lock);
  value.ids.clear();
  value.all = false;
}

// Returns a copy, so the result stays valid after the lock is released and another thread changes
// the model.
std::string UITestFixtureData::conversationModel(const FixtureEnv& env, std::string_view conversationID) {
  auto& changes = agentChanges(env);
  std::lock_guard guard(changes.lock);
  const auto it = changes.models.find(conversationID);
  return it == changes.models.end() ? std::string(kFixtureDefaultModel) : it->second;
}

void UITestFixtureData::setConversationModel(const FixtureEnv& env, std::string_view conversationID, std::string model) {
  auto& changes = agentChanges(env);
  std::lock_guard guard(changes.lock);
  changes.models.insert_or_assign(std::string(conversationID), std::move(model));
}

bool UITestFixtureData::isTurnRetried(const FixtureEnv& env, std::string_view conversationID) {
  auto& changes = agentChanges(env);
  std::lock_guard guard(changes.lock);
  return changes.retried.contains(conversationID);
}

// True for the first retry of a conversation and false afterwards: emplace reports whether the id
// was new, so test and mark are one step under the lock.
bool UITestFixtureData::retryTurn(const FixtureEnv& env, std::string_view conversationID) {
  auto& changes = agentChanges(env);
  std::lock_guard guard(changes.lock);
  return changes.retried.emplace(conversationID).second;
}

}  // namespace orvek
