// The new-conversation form's model: targeting, the VM lists, loading of models and directories, and sending.

#include "App/Composer/NewConversation.h"

#include <QtCore/QString>

#include <algorithm>
#include <cassert>
#include <map>
#include <set>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/API/PathSegment.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VM/CopyVMNames.h"
#include "AppCore/FuzzyMatch.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

const platform::Logger& formLog() {
  static const platform::Logger log("newconv");
  return log;
}

constexpr const char* kUnreachable = "This VM isn\u2019t reachable yet \u2014 try again in a moment.";
constexpr int kCatalogRetries = 8;
constexpr std::size_t kDefaultRows = 10;
constexpr std::size_t kShownSuggestions = 8;

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }
std::string trim(const std::string& text) { return std::string(platform::trimmed(text)); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Creations outlive the form that started them.
platform::TaskScope& backgroundCreations() {
  // Allocated and not deleted, so no destructor ends running creations at program exit.
  static auto* scope = new platform::TaskScope();
  return *scope;
}

// One key per VM: chooseDirectory writes it and loadWorkingDirectory reads it, so both must build
// it here. "web1" gives "drevan.cwd.web1".
std::string cwdKey(const std::string& vmName) { return "drevan.cwd." + vmName; }

}  // namespace

std::string vmModeTitle(NewConversationVMMode mode) {
  return mode == NewConversationVMMode::existing ? "Existing VM" : "New VM";
}

// Splits at the first white space after trimming: "  web1   fix it " gives "web1" and "fix it". A
// one-word prompt has an empty rest, a blank one gives nothing.
std::optional<FirstWordAndRest> firstWordAndRest(const std::string& prompt) {
  const std::string text = trim(prompt);
  if (text.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < text.size() && !isSpace(text[end])) ++end;
  FirstWordAndRest out{text.substr(0, end), {}};
  if (end < text.size()) out.rest = trim(text.substr(end));
  return out;
}

// Takes the VM's name off the front of the message. For web1, "Web1 deploy" gives "deploy" and
// "web1" alone gives an empty text, which submit does not send; "we deploy" stays whole, since
// only the full name counts, whatever its letter case.
std::string strippedPrompt(const std::string& prompt, const std::string& vmName) {
  const auto split = firstWordAndRest(prompt);
  if (!split) return {};
  if (lower(split->first) == lower(vmName)) return split->rest;
  return trim(prompt);
}

// Replaces only the first word and keeps the white space before it and the text after it: "we fix"
// with web1 gives "web1 fix". A blank prompt has no word to replace and comes back unchanged.
std::string replaceFirstWord(const std::string& prompt, const std::string& name) {
  std::size_t start = 0;
  while (start < prompt.size() && isSpace(prompt[start])) ++start;
  if (start == prompt.size()) return prompt;
  std::size_t end = start;
  while (end < prompt.size() && !isSpace(prompt[end])) ++end;
  const std::string after = prompt.substr(end);
  // The word ends at white space or at the end of the prompt. Only at the end is a space added, so
  // "we" becomes "web1 " and the user can type on.
  const bool spaced = !after.empty() && isSpace(after.front());
  return prompt.substr(0, start) + name + (spaced ? "" : " ") + after;
}

// Lists the VMs whose names start with the first word, whatever the letter case, sorted by name.
// minLength counts UTF-16 units, the size of a QString, not bytes.
std::vector<VMListItem> vmSuggestions(const std::string& prompt, const std::vector<VMListItem>& vms,
                                      std::size_t minLength) {
  const auto split = firstWordAndRest(prompt);
  if (!split || static_cast<std::size_t>(QString::fromStdString(split->first).size()) < minLength) return {};
  const std::string word = lower(split->first);
  std::vector<VMListItem> out;
  for (const auto& vm : vms) {
    const std::string name = lower(vm.vmName);
    // A complete name leaves nothing to suggest, so one exact match drops the matches found before
    // it too.
    if (name == word) return {};
    if (name.starts_with(word)) out.push_back(vm);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.vmName < b.vmName; });
  return out;
}

// An exact name wins over prefixes: with web and web2, "web" gives web. Otherwise the prefix must
// fit exactly one VM: "we" gives web1 beside db1, but nothing when web2 is there as well.
std::optional<VMListItem> firstWordTarget(const std::string& prompt, const std::vector<VMListItem>& vms) {
  const auto split = firstWordAndRest(prompt);
  if (!split) return std::nullopt;
  const std::string word = lower(split->first);
  for (const auto& vm : vms) {
    if (lower(vm.vmName) == word) return vm;
  }
  auto suggested = vmSuggestions(prompt, vms, 1);
  if (suggested.size() == 1) return suggested.front();
  return std::nullopt;
}

std::vector<ExistingVMEntry> allVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent) {
  std::map<std::string, ExistingVMEntry> byName;
  // The recent list goes in first because it has the activity time; try_emplace then adds only
  // names that are not there yet, so it cannot blank that time. A name that is twice in recent
  // keeps its last entry.
  for (const auto& vm : recent) byName[vm.vmName] = {vm.vmName, vm.status, vm.tags, vm.emoji, vm.lastActivityAt};
  for (const auto& vm : vms) byName.try_emplace(vm.vmName, ExistingVMEntry{vm.vmName, vm.status, vm.tags, vm.emoji, {}});
  std::vector<ExistingVMEntry> out;
  out.reserve(byName.size());
  for (auto& [name, entry] : byName) out.push_back(std::move(entry));
  std::stable_sort(out.begin(), out.end(), [](const ExistingVMEntry& a, const ExistingVMEntry& b) {
    // A VM without an activity time counts as older than the rest and ends up last. Equal times
    // are ordered by name, so the order does not depend on that of the input.
    const auto ta = a.lastActivityAt.value_or(platform::Instant::fromReference(-1e300));
    const auto tb = b.lastActivityAt.value_or(platform::Instant::fromReference(-1e300));
    if (ta == tb) return a.vmName < b.vmName;
    return ta > tb;
  });
  return out;
}

// texts runs parallel to all: texts[i] holds the name and tags of all[i], as in "web1 prod eu", so
// a search also finds tags. listed and recentListed keep the inputs in their own order for
// madeFrom to compare.
SearchableVMEntries::SearchableVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent)
    : all(allVMEntries(vms, recent)) {
  for (const auto& vm : vms) listed.push_back({vm.vmName, vm.status, vm.tags, vm.emoji, {}});
  for (const auto& vm : recent) recentListed.push_back({vm.vmName, vm.status, vm.tags, vm.emoji, vm.lastActivityAt});
  texts.reserve(all.size());
  for (const auto& entry : all) {
    std::string text = entry.vmName;
    for (const auto& tag : entry.tags) text += " " + tag;
    texts.push_back(std::move(text));
  }
}

// Compares the fields the entries are made of, in order, so a reordered list also counts as new. A
// change in another field, such as a VM's drevanURL, does not make the entries stale.
bool SearchableVMEntries::madeFrom(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent) const {
  if (vms.size() != listed.size() || recent.size() != recentListed.size()) return false;
  for (std::size_t i = 0; i < vms.size(); ++i) {
    const auto& a = listed[i];
    const auto& b = vms[i];
    if (a.vmName != b.vmName || a.status != b.status || a.tags != b.tags || a.emoji != b.emoji) return false;
  }
  for (std::size_t i = 0; i < recent.size(); ++i) {
    const auto& a = recentListed[i];
    const auto& b = recent[i];
    if (a.vmName != b.vmName || a.status != b.status || a.tags != b.tags || a.emoji != b.emoji ||
        a.lastActivityAt != b.lastActivityAt) {
      return false;
    }
  }
  return true;
}

std::vector<ExistingVMEntry> visibleVMEntries(const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent,
                                              const std::string& search) {
  return visibleVMEntries(SearchableVMEntries(vms, recent), vms, recent, search);
}

// With a search, each entry that FuzzyMatch gives a score is returned, best first. Without one
// there are at most ten rows: recent VMs in the order given, then others by name. searchable must
// have been made from the same vms and recent.
std::vector<ExistingVMEntry> visibleVMEntries(const SearchableVMEntries& searchable,
                                              const std::vector<VMListItem>& vms, const std::vector<RecentVM>& recent,
                                              const std::string& search) {
  const auto& all = searchable.all;
  const std::string query = trim(search);
  if (!query.empty()) {
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (auto score = FuzzyMatch::score(query, searchable.texts[i])) scored.emplace_back(*score, i);
    }
    // Pairs of score and index are sorted, not whole entries. Being stable, the sort keeps the
    // order of all on equal scores, so the more recently active VM comes first.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ExistingVMEntry> out;
    out.reserve(scored.size());
    for (const auto& [score, at] : scored) out.push_back(all[at]);
    return out;
  }
  std::map<std::string, ExistingVMEntry> index;
  for (const auto& entry : all) index.emplace(entry.vmName, entry);
  std::set<std::string> shown;
  std::vector<ExistingVMEntry> out;
  for (const auto& vm : recent) {
    if (out.size() >= kDefaultRows) break;
    if (shown.contains(vm.vmName)) continue;
    if (auto it = index.find(vm.vmName); it != index.end()) {
      out.push_back(it->second);
      shown.insert(vm.vmName);
    }
  }
  // Fills the rows that are left: with 3 recent VMs and 20 others, the first 7 of those by name
  // follow.
  auto byName = vms;
  std::stable_sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.vmName < b.vmName; });
  for (const auto& vm : byName) {
    if (out.size() >= kDefaultRows) break;
    if (shown.contains(vm.vmName)) continue;
    if (auto it = index.find(vm.vmName); it != index.end()) {
      out.push_back(it->second);
      shown.insert(vm.vmName);
    }
  }
  return out;
}

std::string emptyVMListText(const std::string& search) {
  if (!search.empty()) return "No results for \"" + search + "\"";
  return "No VMs found";
}

// Capitalises each word and lowers the rest: "SHUTTING down" gives "Shutting Down". Only white
// space starts a new word, so "pre-boot" gives "Pre-boot".
std::string statusTitle(const std::string& status) {
  QString text = QString::fromStdString(status).toLower();
  bool startOfWord = true;
  for (auto& ch : text) {
    if (ch.isSpace()) {
      startOfWord = true;
    } else if (startOfWord) {
      ch = ch.toUpper();
      startOfWord = false;
    }
  }
  return text.toStdString();
}

// ---------------------------------------------------------------------------------------------------------------

NewConversationForm::NewConversationForm(Inputs inputs) : in_(std::move(inputs)) {}

// Tasks such as those of targetChanged capture this, so they are ended before the fields they use
// go away.
NewConversationForm::~NewConversationForm() { tasks_.end(); }

platform::UserDefaults& NewConversationForm::defaults() const {
  if (in_.defaults) return *in_.defaults;
  assert(in_.syncEngine && "the form needs its settings or a sync engine");
  return in_.syncEngine->appContext().standardDefaults();
}

std::optional<VMListItem> NewConversationForm::firstWordTarget() const {
  return orvek::firstWordTarget(draft.get(), allVMs.get());
}

std::vector<VMListItem> NewConversationForm::suggestions() const {
  if (firstWordTarget()) return {};
  auto list = vmSuggestions(draft.get(), allVMs.get(), 1);
  if (list.size() > kShownSuggestions) list.resize(kShownSuggestions);
  return list;
}

// Settles where the message goes, the strongest source first: the prompt's first word, then the
// new-VM mode, then the selected VM, then the current VM, and a new VM if none of these apply.
// Typing the name of a listed VM therefore overrides the new-VM mode.
NewConversationTarget NewConversationForm::targetVMName() const {
  using Kind = NewConversationTarget::Kind;
  if (auto target = firstWordTarget()) {
    if (in_.currentVMName && *in_.currentVMName == target->vmName) return {Kind::here, {}};
    return {Kind::vm, target->vmName};
  }
  if (vmMode.get() == NewConversationVMMode::newVM) return {Kind::newVM, {}};
  if (const auto& selected = selectedExistingVM.get()) return {Kind::vm, *selected};
  if (in_.currentVMName) return {Kind::here, {}};
  return {Kind::newVM, {}};
}

// Only a target of kind vm that is in allVMs can have an address. Without one the fetches of
// models and home directory do not start, and submitDraft reports the VM as unreachable.
std::optional<std::string> NewConversationForm::targetAgentURL() const {
  const auto target = targetVMName();
  if (target.kind != NewConversationTarget::Kind::vm) return std::nullopt;
  for (const auto& vm : allVMs.get()) {
    if (vm.vmName == target.vmName) return vm.drevanURL;
  }
  return std::nullopt;
}

// A new VM needs only a name, as it can be created without a prompt; the other targets need some
// text.
bool NewConversationForm::canSubmit() const {
  if (targetVMName().kind == NewConversationTarget::Kind::newVM) {
    const std::string& name = newVMName.get();
    return name.find_first_not_of(" \t") != std::string::npos;
  }
  return !trim(draft.get()).empty();
}

std::string NewConversationForm::placeholder() const {
  const auto target = targetVMName();
  if (target.kind == NewConversationTarget::Kind::vm) return "Message " + target.vmName;
  if (target.kind == NewConversationTarget::Kind::here && in_.currentVMName) return "Message " + *in_.currentVMName;
  return "What do you want to do?";
}

std::string NewConversationForm::title() const { return isDraftMode() ? "Edit Draft" : "New Conversation"; }

std::vector<ExistingVMEntry> NewConversationForm::visibleEntries() const {
  const auto& vms = allVMs.get();
  const auto& recent = recentVMs.get();
  // The entries and their search texts are made once per VM list, not on every keystroke of a search.
  if (!searchable_ || !searchable_->madeFrom(vms, recent)) {
    searchable_ = std::make_shared<const SearchableVMEntries>(vms, recent);
  }
  return visibleVMEntries(*searchable_, vms, recent, vmSearch.get());
}

std::string NewConversationForm::modelLabel() const {
  return modelDisplayName(selectedModel.get(), availableModels.get()).value_or("Loading models\u2026");
}

std::string NewConversationForm::draftVMName() const {
  return selectedExistingVM.peek().value_or(in_.currentVMName.value_or(std::string()));
}

// ---- Changes ----

void NewConversationForm::setDraft(std::string text) {
  // Stored first, because firstWordTarget reads it. A first word that names no VM leaves the last
  // selection and mode as they are.
  draft.set(std::move(text));
  if (auto target = firstWordTarget()) {
    // Worked out before the fields are set. Typing on after "web1" finds the same target each
    // time, so the models and directories are loaded once and not on every keystroke.
    const bool changed = selectedExistingVM.peek() != target->vmName || vmMode.peek() != NewConversationVMMode::existing;
    selectedExistingVM.set(target->vmName);
    vmMode.set(NewConversationVMMode::existing);
    if (changed) targetChanged();
  }
}

void NewConversationForm::setVMMode(NewConversationVMMode mode) {
  if (vmMode.peek() == mode) return;
  vmMode.set(mode);
  targetChanged();
}

void NewConversationForm::selectExistingVM(const std::string& name) {
  if (selectedExistingVM.peek() == name) return;
  selectedExistingVM.set(name);
  targetChanged();
}

void NewConversationForm::chooseSuggestion(const std::string& name) {
  draft.set(replaceFirstWord(draft.peek(), name));
  const bool changed = selectedExistingVM.peek() != name || vmMode.peek() != NewConversationVMMode::existing;
  selectedExistingVM.set(name);
  vmMode.set(NewConversationVMMode::existing);
  if (changed) targetChanged();
}

void NewConversationForm::setNewVMName(std::string name) {
  newVMName.set(std::move(name));
  hostnameError.set(std::nullopt);
}

void NewConversationForm::drawRandomName() { setNewVMName(randomVMName()); }

void NewConversationForm::selectModel(const std::string& id) {
  selectedModel.set(id);
  // Remembered under a key made from the agent's address; applyLoadedVMs reads it back when no
  // model is selected yet.
  if (auto key = lastSelectedModelKey(targetAgentURL())) defaults().set(*key, id);
  const auto url = targetAgentURL();
  if (!isDraftMode() || !url || !in_.api) return;
  // What the request needs is copied into the task. A failed update is only logged, and the choice
  // stays in the form, where submitDraft reads it.
  tasks_.start([api = in_.api, url = *url, conversation = *in_.editingDraftID, id]() -> QCoro::Task<void> {
    try {
      (void)co_await api->updateDraft(url, conversation, id);
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(formLog(), "updateDraft");
    }
  });
}

void NewConversationForm::chooseDirectory(const std::string& path) {
  selectedCwd.set(path);
  const auto target = targetVMName();
  std::optional<std::string> vm;
  if (target.kind == NewConversationTarget::Kind::vm) vm = target.vmName;
  if (target.kind == NewConversationTarget::Kind::here) vm = in_.currentVMName;
  if (vm) defaults().set(cwdKey(*vm), path);
}

void NewConversationForm::targetChanged() {
  // The three loads run independently. Each compares the target again after its request and drops
  // an answer for a former one, so a quick change of target cannot mix the values of two VMs
  // through a late answer.
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadModelsWithRetry(); });
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadHomeDirectory(); });
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadWorkingDirectory(); });
}

// ---- Loading ----

QCoro::Task<void> NewConversationForm::loadInitialData() {
  // Declared outside the try so that a failure keeps what was loaded: if the feed fails, the VM
  // list is still applied, with recent empty.
  std::vector<VMListItem> vms;
  std::vector<RecentVM> recent;
  if (in_.syncEngine) {
    try {
      vms = co_await tasks_.guard(in_.syncEngine->vmListItems());
      const auto feed = co_await tasks_.guard(in_.syncEngine->recentFeedItems(200));
      for (const auto& item : feed) {
        if (const auto* vm = item.asVM()) recent.push_back(*vm);
      }
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(formLog(), "loadVMs");
    }
  }
  // Comes before the other loads, because it settles the target that the home directory and the
  // models are asked for.
  applyLoadedVMs(std::move(vms), std::move(recent));
  if (in_.api) {
    try {
      auto summaries = co_await tasks_.guard(in_.api->fetchIntegrations());
      tagSummaries.set(std::move(summaries));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(formLog(), "fetchIntegrations");
    }
  }
  co_await loadHomeDirectory();
  co_await loadModelsWithRetry();
}

void NewConversationForm::applyLoadedVMs(std::vector<VMListItem> vms, std::vector<RecentVM> recent) {
  // The lists must be in place first: the initial state and the target are worked out from them.
  allVMs.set(std::move(vms));
  recentVMs.set(std::move(recent));
  // Done once. A later call brings new lists but keeps the VM, mode and name that are set by then.
  if (!didApplyInitialState.peek()) {
    applyInitialState();
    didApplyInitialState.set(true);
  }
  // Looked up after the initial state, since the key depends on the target. A model passed in or
  // already chosen is not replaced.
  if (!selectedModel.peek()) {
    if (auto key = lastSelectedModelKey(targetAgentURL())) {
      if (auto stored = defaults().stringForKey(*key)) selectedModel.set(*stored);
    }
  }
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadWorkingDirectory(); });
}

void NewConversationForm::applyInitialState() {
  using Kind = NewConversationInitialTarget::Kind;
  // The text, name and model are filled in only when empty, so one entered while the VMs were
  // loading stays.
  if (draft.peek().empty()) draft.set(in_.initialDraft);
  if (newVMName.peek().empty()) newVMName.set(randomVMName());
  if (!selectedModel.peek() && in_.initialModel && !in_.initialModel->empty()) selectedModel.set(in_.initialModel);
  const auto& start = in_.initialTarget;
  switch (start.kind) {
    case Kind::existing:
      vmMode.set(NewConversationVMMode::existing);
      selectedExistingVM.set(start.vmName);
      break;
    case Kind::here:
      if (in_.currentVMName) {
        vmMode.set(NewConversationVMMode::existing);
        selectedExistingVM.set(in_.currentVMName);
      } else {
        vmMode.set(NewConversationVMMode::newVM);
      }
      break;
    case Kind::newVM:
      vmMode.set(NewConversationVMMode::newVM);
      break;
    // Takes the first that fits: a VM named in the prompt, the current VM, the first running VM of
    // the recent list, and otherwise a new VM.
    case Kind::automatic: {
      if (auto target = firstWordTarget()) {
        vmMode.set(NewConversationVMMode::existing);
        selectedExistingVM.set(target->vmName);
        break;
      }
      if (in_.currentVMName) {
        vmMode.set(NewConversationVMMode::existing);
        selectedExistingVM.set(in_.currentVMName);
        break;
      }
      const auto& recent = recentVMs.peek();
      auto running = std::find_if(recent.begin(), recent.end(), [](const RecentVM& vm) { return vm.status == "running"; });
      if (running != recent.end()) {
        vmMode.set(NewConversationVMMode::existing);
        selectedExistingVM.set(running->vmName);
        break;
      }
      vmMode.set(NewConversationVMMode::newVM);
      break;
    }
  }
}

void NewConversationForm::refreshFromCache() {
  const auto url = targetAgentURL();
  // A cached catalogue may replace an empty or cached one, but not one that was fetched. The flag
  // tells loadModelsWithRetry that a fetch is still wanted.
  if (availableModels.peek().empty() || availableModelsAreCached.peek()) {
    auto cached = cachedModelCatalog(url, defaults());
    if (!cached.empty()) {
      availableModels.set(std::move(cached));
      availableModelsAreCached.set(true);
    }
  }
  if (auto home = cachedHomeDirectory(url, defaults())) hostHomeDir.set(home);
}

QCoro::Task<void> NewConversationForm::fetchCatalog() {
  const auto url = targetAgentURL();
  if (!url || !in_.api) co_return;
  try {
    auto models = co_await tasks_.guard(in_.api->fetchModels(*url));
    ++catalogFetches_;
    // An answer for a former target is dropped.
    if (targetAgentURL() == url) applyModels(std::move(models));
  } catch (...) {
    platform::rethrowIfCancelled();
    // Failed fetches count as well; cancelled ones do not, as they leave through the rethrow
    // above. The failure goes no further, so the caller's retries can go on.
    ++catalogFetches_;
    platform::logCaughtFailure(formLog(), "fetchModels");
  }
}

QCoro::Task<void> NewConversationForm::loadModelsOnce() {
  refreshFromCache();
  co_await fetchCatalog();
}

QCoro::Task<void> NewConversationForm::loadModelsWithRetry() {
  const auto asked = targetAgentURL();
  co_await loadModelsOnce();
  // Ends early once a fetched, non-empty list is there, or when the target's address is no longer
  // the one asked for, as targetChanged starts a load of its own. With the load above this makes
  // at most nine fetches. The delay is looked up with 0 for the first retry.
  for (int retry = 1; retry <= kCatalogRetries; ++retry) {
    if (!availableModels.peek().empty() && !availableModelsAreCached.peek()) co_return;
    if (targetAgentURL() != asked) co_return;
    try {
      // The wait ends with the form.
      co_await tasks_.guard(platform::sleep(
          platform::seconds(ChannelSettingsState::modelCatalogRetryDelaySeconds(retry - 1)), tasks_.token()));
    } catch (const platform::CancellationError&) {
      co_return;
    }
    refreshFromCache();
    co_await fetchCatalog();
  }
}

void NewConversationForm::applyModels(std::vector<DrevanModelInfo> models) {
  const auto kept = readyModelID(selectedModel.peek(), models);
  availableModels.set(std::move(models));
  availableModelsAreCached.set(false);
  // Storage is touched only when the selection had to change. If no model is kept, the key is
  // removed, so a later form does not start with an id that was dropped here.
  if (kept == selectedModel.peek()) return;
  selectedModel.set(kept);
  if (auto key = lastSelectedModelKey(targetAgentURL())) {
    if (kept) {
      defaults().set(*key, *kept);
    } else {
      defaults().removeObject(*key);
    }
  }
}

QCoro::Task<void> NewConversationForm::loadHomeDirectory() {
  const auto url = targetAgentURL();
  if (!url || !in_.api) co_return;
  try {
    auto home = co_await tasks_.guard(in_.api->fetchHomeDirectory(*url));
    if (home && targetAgentURL() == url) hostHomeDir.set(home);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(formLog(), "fetchHomeDirectory");
  }
}

QCoro::Task<void> NewConversationForm::loadWorkingDirectory() {
  // Takes the directory stored for the VM, or else asks latestCwd. A target without a VM name has
  // no directory to look up, so the field is cleared.
  const auto target = targetVMName();
  std::optional<std::string> vm;
  if (target.kind == NewConversationTarget::Kind::vm) vm = target.vmName;
  if (target.kind == NewConversationTarget::Kind::here) vm = in_.currentVMName;
  if (!vm) {
    selectedCwd.set(std::nullopt);
    co_return;
  }
  if (auto stored = defaults().stringForKey(cwdKey(*vm)); stored && !stored->empty()) {
    selectedCwd.set(stored);
    co_return;
  }
  if (!in_.latestCwd) co_return;
  std::optional<std::string> latest;
  try {
    latest = co_await tasks_.guard(in_.latestCwd(*vm));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(formLog(), "latestCwd");
    co_return;
  }
  if (targetVMName() == target) selectedCwd.set(latest);
}

// ---- Sending ----

void NewConversationForm::finishWith(const NewConversationOpening& opening) {
  // Navigation goes first, because the form may be gone after the dismissal.
  if (in_.onNavigate) in_.onNavigate(opening);
  if (in_.dismiss) in_.dismiss();
}

QCoro::Task<void> NewConversationForm::submit() {
  if (isSubmitting.peek()) co_return;
  submitError.set(std::nullopt);
  if (isDraftMode()) {
    co_await submitDraft();
    co_return;
  }
  const auto target = targetVMName();
  switch (target.kind) {
    case NewConversationTarget::Kind::newVM:
      co_await submitNewVM();
      co_return;
    case NewConversationTarget::Kind::vm: {
      // The name at the front only chose the VM and is not part of the message. The form does not
      // send the text itself here: it hands it on in the opening.
      const std::string text = strippedPrompt(draft.peek(), target.vmName);
      if (text.empty()) co_return;
      finishWith({target.vmName, std::nullopt, text});
      co_return;
    }
    case NewConversationTarget::Kind::here: {
      if (!in_.currentVMName) co_return;
      const std::string text = strippedPrompt(draft.peek(), *in_.currentVMName);
      if (text.empty()) co_return;
      if (in_.onStartHere) in_.onStartHere(text);
      if (in_.dismiss) in_.dismiss();
      co_return;
    }
  }
}

QCoro::Task<void> NewConversationForm::submitDraft() {
  const std::string name = draftVMName();
  const std::string text = trim(draft.peek());
  if (name.empty() || text.empty()) co_return;
  const auto url = targetAgentURL();
  if (!url) {
    submitError.set(std::string(kUnreachable));
    co_return;
  }
  isSubmitting.set(true);
  // If only a cached list or none is there, one load without retries is tried, so that the model
  // is checked against a fetched list where possible.
  if (availableModels.peek().empty() || availableModelsAreCached.peek()) co_await loadModelsOnce();
  std::optional<std::string> model = readyModelID(selectedModel.peek(), availableModels.peek());
  if (!model) {
    if (auto fallback = defaultModelID(availableModels.peek())) model = fallback->id;
  }
  const std::string conversation = *in_.editingDraftID;
  const std::string agent = *url;
  std::exception_ptr failure;
  McpAppContextCenter* center = in_.appContextNotes;
  const std::string key = appContextConversationKey(agent, conversation);
  McpAppContextCenter::Taken taken;
  std::optional<std::string> accepted;
  bool sent = false;
  try {
    auto api = in_.api;
    auto request = api->makeRequest(APIClient::agentURL(agent, "/api/conversation/" + PathSegment::encode(conversation) +
                                                                   "/chat"),
                                    "POST");
    // Taken only after the request could be made, so an error in making it leaves the notes with
    // the center. From here on each way out must go through restoreUnaccepted if something was
    // taken.
    if (center) taken = center->take(key);
    DrevanWire::ChatRequest body;
    body.message = text;
    body.model = model;
    body.cwd = selectedCwd.peek();
    body.appContext = taken.contexts();
    APIClient::setJSONBody(request, DrevanWire::encodeChatRequest(body));
    auto reply = co_await tasks_.guard(api->send(request));
    // Read before validateResponse, which can throw: restoreUnaccepted needs the header in that
    // case too.
    accepted = reply.response.header("X-Drevan-App-Context");
    APIClient::validateResponse(reply.response, reply.data, request);
    // Decides the outcome below: a failure after this line no longer shows an error.
    sent = true;
    api->probeRawUploadSupportIfNeeded(agent);
    try {
      (void)co_await tasks_.guard(APIClient::decodeResponse<DrevanKit::ChatResponse>(std::move(reply.data)));
    } catch (const platform::CancellationError&) {
      throw;
    } catch (...) {
      // The agent took the message: sending it again would post it twice.
      platform::logCaughtFailure(formLog(), "decodeChatResponse");
    }
  } catch (const platform::CancellationError&) {
    if (center && !taken.empty()) center->restoreUnaccepted(key, taken, accepted);
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (center && !taken.empty()) {
    center->restoreUnaccepted(key, taken,
                              accepted ? std::optional<std::string_view>(*accepted) : std::nullopt);
  }
  if (!sent) {
    submitError.set(ChannelViewModel::errorDescription(failure));
    isSubmitting.set(false);
    co_return;
  }
  // The message is already in the conversation, so the opening carries the conversation and no
  // text.
  finishWith({name, conversation, std::nullopt});
  isSubmitting.set(false);
}

QCoro::Task<void> NewConversationForm::submitNewVM() {
  const std::string name = trim(lower(newVMName.peek()));
  if (name.empty()) co_return;
  const std::string text = trim(draft.peek());
  const auto tags = newVMTags.peek();
  isSubmitting.set(true);
  HostnameCheckResponse check;
  try {
    check = co_await tasks_.guard(in_.api->checkHostname(name));
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    submitError.set(ChannelViewModel::errorDescription(std::current_exception()));
    isSubmitting.set(false);
    co_return;
  }
  if (!check.valid || !check.available) {
    hostnameError.set(check.message.value_or("Name is not available."));
    isSubmitting.set(false);
    co_return;
  }
  if (in_.syncEngine && in_.syncEngine->client()) {
    auto client = in_.syncEngine->client();
    try {
      // Enters the VM as being created before the real creation starts. If this fails, the
      // creation goes on without the entry. createVMInBackground takes the entry out again when
      // the creation fails.
      co_await tasks_.guard(client->addCreatingVM(name, tags));
    } catch (const platform::CancellationError&) {
      throw;
    } catch (...) {
      platform::logCaughtFailure(formLog(), "addCreatingVM");
    }
  }
  // Reset before finishWith, because the form's fields may be gone afterwards.
  isSubmitting.set(false);
  auto create = in_.createInBackground;
  if (!create) {
    auto* center = in_.notifications ? in_.notifications : &in_.syncEngine->appContext().notificationCenter();
    create = [center, api = in_.api, engine = in_.syncEngine](std::string n, std::string p, std::vector<std::string> t) {
      // Runs in the scope that outlives the form. The strings are passed by value into the
      // coroutine, but center is only a reference, so it must last as long as the creation.
      backgroundCreations().start([center, api, engine, n = std::move(n), p = std::move(p), t = std::move(t)]() {
        return createVMInBackground(*center, api, engine, n, p, t);
      });
    };
  }
  // The form may go with the dismissal: everything used below is a copy.
  finishWith({name, std::nullopt, text.empty() ? std::nullopt : std::optional<std::string>(text)});
  create(name, text, tags);
}

QCoro::Task<void> createVMInBackground(platform::NotificationCenter& center, std::shared_ptr<APIClient> api,
                                       std::shared_ptr<DrevanKitEngine> syncEngine, std::string name,
                                       std::string prompt, std::vector<std::string> tags, bool waitForAgent) {
  // The failure is kept for later because co_await is not allowed inside a catch handler, and
  // removing the placeholder needs it.
  std::exception_ptr failure;
  try {
    // Thrown inside the try, so a missing account takes the same way as a failed request: the
    // placeholder goes and the notification is posted.
    if (!api) throw std::runtime_error("The account for this VM is not available.");
    co_await api->createVM(name, prompt, tags, waitForAgent);
  } catch (...) {
    platform::logCaughtFailure(formLog(), "createVM");
    failure = std::current_exception();
  }
  if (!failure) {
    if (syncEngine) {
      try {
        co_await syncEngine->refreshVMs();
      } catch (...) {
        // The placeholder row stays until a later refresh of the VM list.
        platform::logCaughtFailure(formLog(), "refreshVMs");
      }
    }
    co_return;
  }
  const std::string message = ChannelViewModel::errorDescription(failure);
  if (syncEngine && syncEngine->client()) {
    auto client = syncEngine->client();
    // Awaited before the notification is posted, so the removal has run by the time its receivers
    // hear of the failure.
    co_await client->removeCreatingVM(name);
  }
  center.post(SyncEngineSaveNotificationDispatcher::createVMDidFail(), nullptr,
              {{"hostname", name}, {"message", message}});
}

}  // namespace orvek
