#pragma once

// The new-conversation form's model: the target VM (an existing one, the one the form was opened from, or one the
// form creates), the model and working directory of that target, the prompt, and the four ways a send goes out:
//
//   1. a server-side draft: its first message is posted to the agent and the conversation opens;
//   2. a new VM: the service checks the name, the VM is entered as "creating", it opens with the prompt as a draft
//      and is created in the background;
//   3. a named VM: it opens with the prompt (first word stripped when it named the VM) as a draft;
//   4. here: the prompt goes to the presenter's onStartHere.
//
//   NewConversationForm form(inputs);
//   form.loadInitialData();            // VMs, tags, home directory, models (with retries)
//   form.draft.set("webbox fix it");    // targets webbox; sends "fix it"
//   co_await form.submit();

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/API/VMValues.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

namespace platform {
class NotificationCenter;
}

namespace orvek {

class APIClient;
class DrevanKitEngine;
class McpAppContextCenter;

enum class NewConversationVMMode { existing, newVM };
// "Existing VM" / "New VM": the segment titles.
std::string vmModeTitle(NewConversationVMMode mode);

struct NewConversationInitialTarget {
  enum class Kind { existing, automatic, here, newVM };
  Kind kind = Kind::automatic;
  std::string vmName;  // for existing
  static NewConversationInitialTarget existing(std::string name) { return {Kind::existing, std::move(name)}; }
  friend bool operator==(const NewConversationInitialTarget&, const NewConversationInitialTarget&) = default;
};

// Where a send goes.
struct NewConversationTarget {
  enum class Kind { vm, here, newVM };
  Kind kind = Kind::newVM;
  std::string vmName;  // for vm
  friend bool operator==(const NewConversationTarget&, const NewConversationTarget&) = default;
};

// What the presenter opens after a send: a VM with either a conversation or a draft prompt.
struct NewConversationOpening {
  std::string vmName;
  std::optional<std::string> conversationID;
  std::optional<std::string> draft;
  friend bool operator==(const NewConversationOpening&, const NewConversationOpening&) = default;
};

// One row of the existing-VM list.
struct ExistingVMEntry {
  std::string vmName;
  std::string status;
  std::vector<std::string> tags;
  std::optional<std::string> emoji;
  std::optional<platform::Instant> lastActivityAt;
  bool isRunning() const { return status == "running"; }
  friend bool operator==(const ExistingVMEntry&, const ExistingVMEntry&) = default;
};

// The prompt trimmed and split once at its first run of white space: the first word and the trimmed rest.
struct FirstWordAndRest {
  std::string first;
  std::string rest;
};
std::optional<FirstWordAndRest> firstWordAndRest(const std::string& prompt);
// The prompt for a VM: without its first word when that names the VM (letter case aside), else trimmed whole.
std::string strippedPrompt(const std::string& prompt, const std::string& vmName);
// The prompt with its first word replaced by `name` ("ab" -> "abacus ", "ab  fix" -> "abacus  fix").
std::string replaceFirstWord(const std::string& prompt, const std::string& name);
// Completions of the first word among the VMs: none below `minLength` characters or when a VM is named exactly;
// else every VM whose name begins with it (letter case aside), by name.
std::vector<VMListItem> vmSuggestions(const std::string& prompt, const std::vector<VMListItem>& vms,
                                      std::size_t minLength = 1);
// The VM the first word names exactly (letter case aside), else the only suggestion.
std::optional<VMListItem> firstWordTarget(const std::string& prompt, const std::vector<VMListItem>& vms);
// Every known VM once, the recent feed's record winning, most recently active first, then by name.
std::vector<ExistingVMEntry> allVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent);
// The rows for a search: scored matches of name and tags, best first; without a query at most 10 rows, the recent
// feed's VMs first, then the others by name.
std::vector<ExistingVMEntry> visibleVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent,
                                              const std::string& search);
// Every known VM's entry with the text a search scores (the name and the tags), made once per list of VMs.
struct SearchableVMEntries {
  SearchableVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent);
  // Whether the lists hold what these entries were made from.
  bool madeFrom(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent) const;
  std::vector<ExistingVMEntry> all;
  std::vector<std::string> texts;

 private:
  std::vector<ExistingVMEntry> listed;
  std::vector<ExistingVMEntry> recentListed;
};
std::vector<ExistingVMEntry> visibleVMEntries(const SearchableVMEntries& searchable,
                                              const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent,
                                              const std::string& search);
// "No results for "q"" / "No VMs found".
std::string emptyVMListText(const std::string& search);
// "Hello World" from "hello world".
std::string statusTitle(const std::string& status);

class NewConversationForm {
 public:
  struct Inputs {
    std::shared_ptr<APIClient> api;
    std::shared_ptr<DrevanKitEngine> syncEngine;
    McpAppContextCenter* appContextNotes = nullptr;
    // The app's settings and notification centre; none: those of the sync engine's context (one of the two is
    // required).
    platform::UserDefaults* defaults = nullptr;
    platform::NotificationCenter* notifications = nullptr;
    std::optional<std::string> currentVMName;
    std::string initialDraft;
    std::optional<std::string> editingDraftID;
    std::optional<std::string> initialModel;
    NewConversationInitialTarget initialTarget;
    std::function<void(const NewConversationOpening&)> onNavigate;
    std::function<void(const std::string& prompt)> onStartHere;
    std::function<void()> dismiss;
    // The VM's latest working directory from the cache; none: no such lookup.
    std::function<QCoro::Task<std::optional<std::string>>(std::string vmName)> latestCwd;
    // Starts the creation of a new VM once the form has closed; none: createVMInBackground on this form's services.
    std::function<void(std::string name, std::string prompt, std::vector<std::string> tags)> createInBackground;
  };

  explicit NewConversationForm(Inputs inputs);
  ~NewConversationForm();
  NewConversationForm(const NewConversationForm&) = delete;
  NewConversationForm& operator=(const NewConversationForm&) = delete;

  const Inputs& inputs() const { return in_; }
  // The presenter's close action, when it exists only once the form does (the sheet that shows it).
  void setDismiss(std::function<void()> dismiss) { in_.dismiss = std::move(dismiss); }
  bool isDraftMode() const { return in_.editingDraftID.has_value(); }
  platform::TaskScope& tasks() { return tasks_; }

  platform::Observed<std::vector<VMListItem>> allVMs;
  platform::Observed<std::vector<RecentVM>> recentVMs;
  platform::Observed<std::vector<TagIntegrationSummary>> tagSummaries;
  platform::Observed<std::string> draft;
  platform::Observed<NewConversationVMMode> vmMode{NewConversationVMMode::existing};
  platform::Observed<std::string> vmSearch;
  platform::Observed<std::optional<std::string>> selectedExistingVM;
  platform::Observed<std::string> newVMName;
  platform::Observed<std::vector<std::string>> newVMTags;
  platform::Observed<std::optional<std::string>> hostnameError;
  platform::Observed<bool> isSubmitting{false};
  platform::Observed<std::optional<std::string>> submitError;
  platform::Observed<bool> didApplyInitialState{false};
  platform::Observed<std::optional<std::string>> selectedModel;
  platform::Observed<std::vector<DrevanModelInfo>> availableModels;
  platform::Observed<std::optional<std::string>> selectedCwd;
  platform::Observed<std::optional<std::string>> hostHomeDir;
  platform::Observed<bool> availableModelsAreCached{false};

  // ---- Derived ----
  std::optional<VMListItem> firstWordTarget() const;
  std::vector<VMListItem> suggestions() const;  // at most 8, shown only without a first-word target
  NewConversationTarget targetVMName() const;
  std::optional<std::string> targetAgentURL() const;
  bool canSubmit() const;
  std::string placeholder() const;
  std::string title() const;
  std::vector<ExistingVMEntry> visibleEntries() const;
  // The model menu's label: the chosen (else default) model's name, or "Loading models…".
  std::string modelLabel() const;
  // The VM the draft header names.
  std::string draftVMName() const;

  // ---- Changes (each reloads what the new target needs) ----
  void setDraft(std::string text);
  void setVMMode(NewConversationVMMode mode);
  void selectExistingVM(const std::string& name);
  void chooseSuggestion(const std::string& name);
  void setNewVMName(std::string name);  // clears the name error
  void drawRandomName();
  void selectModel(const std::string& id);
  void chooseDirectory(const std::string& path);

  // ---- Loading ----
  QCoro::Task<void> loadInitialData();
  void applyLoadedVMs(std::vector<VMListItem> vms, std::vector<RecentVM> recent);
  void applyInitialState();
  void refreshFromCache();
  QCoro::Task<void> loadModelsOnce();
  QCoro::Task<void> loadModelsWithRetry();
  void applyModels(std::vector<DrevanModelInfo> models);
  QCoro::Task<void> loadHomeDirectory();
  QCoro::Task<void> loadWorkingDirectory();
  // How many catalogue fetches have been answered or have failed (tests count the retry ladder).
  int catalogFetches() const { return catalogFetches_; }

  // ---- Sending ----
  QCoro::Task<void> submit();

  // The settings the form reads and writes.
  platform::UserDefaults& defaults() const;

 private:
  mutable std::shared_ptr<const SearchableVMEntries> searchable_;
  Inputs in_;
  platform::TaskScope tasks_;
  int catalogFetches_ = 0;
  void targetChanged();
  QCoro::Task<void> fetchCatalog();
  QCoro::Task<void> submitDraft();
  QCoro::Task<void> submitNewVM();
  void finishWith(const NewConversationOpening& opening);
};

// Creates the VM on the service (waiting for its agent); then refreshes the cached VM list, or, on failure, removes
// the "creating" placeholder row and posts "<bundle id>.createVMDidFail" with "hostname" and "message".
QCoro::Task<void> createVMInBackground(platform::NotificationCenter& center, std::shared_ptr<APIClient> api,
                                       std::shared_ptr<DrevanKitEngine> syncEngine, std::string name,
                                       std::string prompt, std::vector<std::string> tags, bool waitForAgent = true);

}  // namespace orvek
