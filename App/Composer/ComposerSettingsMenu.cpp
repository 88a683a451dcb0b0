/*
 * Derives the menu's titles, model lists, profile texts and enabled state from a settings
 * snapshot, and runs the user's choices against the backend one at a time. The rules work on the
 * state passed in and keep nothing between calls; the title functions all go through titleWith and
 * differ in the model text and the adjusted copy of the state they give it. On the model side,
 * each choice becomes a closure queued with its failure title, and a single drain coroutine awaits
 * the closures in order. An error becomes the observed failure, and the queue then moves on.
 */
#include "App/Composer/ComposerSettingsMenu.h"

#include "App/Conversation/ProfileKnob.h"
#include "DrevanKit/APIError.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace ComposerSettingsRules {

std::optional<DrevanModelInfo> activeEntry(const ComposerSettingsState& s) {
  if (!s.activeModel) return std::nullopt;
  for (const auto& m : s.availableModels) {
    if (m.id == *s.activeModel) return m;
  }
  return std::nullopt;
}

// An explicit level wins without a look at the catalog. A catalog default that is missing, empty
// or the word "default" names no concrete level, so the title then has no level part.
std::optional<ThinkingLevel> currentLevel(const ComposerSettingsState& s) {
  if (s.activeThinkingLevel) return s.activeThinkingLevel;
  auto entry = activeEntry(s);
  if (!entry || !entry->defaultReasoningLevel || entry->defaultReasoningLevel->empty() ||
      *entry->defaultReasoningLevel == "default") {
    return std::nullopt;
  }
  return DrevanWire::thinkingLevel(*entry->defaultReasoningLevel);
}

bool offersReasoning(const ComposerSettingsState& s) {
  if (!s.hostSupportsThinkingLevels) return false;
  auto entry = activeEntry(s);
  // A model without a catalog entry counts as reasoning, so a chosen level stays in the title
  // while the catalog is still empty.
  return !entry || entry->supportsReasoning;
}

namespace {

// "profile (edited) · model · level" with `model` as the model's part (and no profile part without `withProfile`).
std::string titleWith(const ComposerSettingsState& s, const std::string& model, bool withProfile = true) {
  std::vector<std::string> parts;
  // Once the listing is in and empty, the profile part goes even if the conversation still names a
  // profile.
  const bool profiles = !s.availableProfiles.empty() || (!s.profilesListed && s.agentMayHaveProfiles);
  if (withProfile && profiles && s.activeProfile) {
    parts.push_back(*s.activeProfile + (s.activeProfileEdited ? " (edited)" : ""));
  }
  parts.push_back(model);
  if (offersReasoning(s)) {
    if (auto level = currentLevel(s)) parts.emplace_back(DrevanWire::displayName(*level));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " \u00b7 " : "") + parts[i];
  return out;
}

// An empty id counts as no model. The title functions check this first because modelPart and
// titlesOnceNamed dereference activeModel.
bool hasActiveModel(const ComposerSettingsState& s) { return s.activeModel && !s.activeModel->empty(); }

}  // namespace

namespace {

// The model's part of the title: the catalog's name for it.
std::string modelPart(const ComposerSettingsState& s) {
  auto entry = activeEntry(s);
  return entry && entry->displayName && !entry->displayName->empty() ? *entry->displayName : *s.activeModel;
}

constexpr const char* kLoadingModels = "Loading models\u2026";

}  // namespace

std::optional<std::string> summary(const ComposerSettingsState& s) {
  // Until the agent's catalog (or the one kept from an earlier visit) is known there is no name to show for the
  // model, and its id is not one: the menu waits for the catalog.
  if (!hasActiveModel(s) || s.availableModels.empty()) return std::nullopt;
  return titleWith(s, modelPart(s));
}

// Needs an empty catalog where summary needs a filled one, so at most one of the two gives a title
// for a given state.
std::optional<std::string> pendingSummary(const ComposerSettingsState& s) {
  if (!hasActiveModel(s) || !s.availableModels.empty()) return std::nullopt;
  return titleWith(s, kLoadingModels);
}

std::vector<std::string> titleForms(const ComposerSettingsState& s) {
  const auto title = summary(s) ? summary(s) : pendingSummary(s);
  if (!title) return {};
  const std::string shorter = titleWith(s, s.availableModels.empty() ? kLoadingModels : modelPart(s), false);
  // Without a profile part both forms read the same, and the title is returned once instead of
  // twice.
  if (shorter == *title) return {*title};
  return {*title, shorter};
}

namespace {

// The state as it stands once the agent's listing shows the conversation's profile.
ComposerSettingsState withProfileShown(const ComposerSettingsState& s) {
  // These two flags make titleWith accept the profile even when availableProfiles is empty; a
  // conversation without an active profile still gets no profile part.
  auto t = s;
  t.profilesListed = false;
  t.agentMayHaveProfiles = true;
  return t;
}

// And once the agent has said it takes reasoning levels too.
ComposerSettingsState settled(const ComposerSettingsState& s) {
  auto t = withProfileShown(s);
  t.hostSupportsThinkingLevels = true;
  return t;
}

}  // namespace

std::vector<std::string> titlesOnceNamed(const ComposerSettingsState& s) {
  if (!hasActiveModel(s)) return {};
  // The profile as the agent's listing shows it; the levels only on an agent taken to offer them (it said so, or an
  // agent once did), where the model's default level joins the title with the catalog unless one is chosen.
  auto t = withProfileShown(s);
  std::vector<std::string> out{titleWith(s, *s.activeModel), titleWith(t, *s.activeModel)};
  // A chosen level is already in both titles wherever levels are offered, so only an unset one
  // calls for a variant per level.
  if (!s.hostSupportsThinkingLevels || s.activeThinkingLevel) return out;
  for (const auto level : DrevanWire::kAllThinkingLevels) {
    t.activeThinkingLevel = level;
    out.push_back(titleWith(t, *s.activeModel));
  }
  return out;
}

// Still none without an active model or a catalog, and a model whose entry says it does not reason
// gets no level part even here.
std::optional<std::string> settledSummary(const ComposerSettingsState& s) { return summary(settled(s)); }

std::vector<DrevanModelInfo> primaryModels(const ComposerSettingsState& s) {
  std::vector<DrevanModelInfo> out;
  for (const auto& m : s.availableModels) {
    // With moreModels this splits the ready entries so that none is in both lists: an active
    // tier-2 model is listed here and left out there. With no active model the id comparison never
    // matches, so every ready tier-2 entry goes to moreModels. An entry that is not ready is in
    // neither, even when active.
    if (m.ready && (m.tier != 2 || m.id == s.activeModel)) out.push_back(m);
  }
  return out;
}

std::vector<DrevanModelInfo> moreModels(const ComposerSettingsState& s) {
  std::vector<DrevanModelInfo> out;
  for (const auto& m : s.availableModels) {
    if (m.ready && m.tier == 2 && m.id != s.activeModel) out.push_back(m);
  }
  return out;
}

bool activeIsSaved(const ComposerSettingsState& s) {
  if (!s.activeProfile) return false;
  for (const auto& p : s.availableProfiles) {
    if (p.name == *s.activeProfile) return true;
  }
  return false;
}

// Meant for when showsProfileActions is true: a saved profile without edits would also reach the
// "Differs from" text.
std::string profileStatus(const ComposerSettingsState& s) {
  if (!s.activeProfile) return "Not saved as a profile";
  const std::string& name = *s.activeProfile;
  if (!activeIsSaved(s)) return "\u201c" + name + "\u201d was deleted";
  const std::string changes = reasoningLevelsLabel(s.profileChanges, s.availableModels);
  if (changes.empty()) return "Differs from \u201c" + name + "\u201d";
  return "Differs from \u201c" + name + "\u201d: " + changes;
}

bool showsProfileActions(const ComposerSettingsState& s) { return !activeIsSaved(s) || s.activeProfileEdited; }

std::optional<std::string> cwdText(const ComposerSettingsState& s) {
  if (!s.activeCwd || s.activeCwd->empty()) return std::nullopt;
  if (auto shown = abbreviatedPath(s.activeCwd, s.hostHomeDir)) return shown;
  // When no abbreviated form comes back, the full path is shown.
  return s.activeCwd;
}

std::string cwdCompactText(const std::string& shown) {
  // Trailing slashes go first, or the last component would be empty: "~/src/app/" becomes
  // "~/src/app" and gives "app". A lone "/" is kept by the size check.
  std::string trimmed = shown;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  // "~" has no slash and is returned whole; "/" would otherwise be cut to an empty text.
  if (slash == std::string::npos || trimmed.size() == 1) return trimmed;
  return trimmed.substr(slash + 1);
}

bool menuEnabled(const ComposerSettingsState& s) { return s.drevanURL.has_value() && !s.isWorking; }

std::string menuToolTip(const ComposerSettingsState& s) {
  return s.isWorking ? "Settings can\u2019t change while Drevan is working" : "Profile, model and reasoning effort";
}

}  // namespace ComposerSettingsRules

std::string profileErrorText(const std::exception_ptr& error) { return ProfileKnob::errorText(error); }

ComposerSettingsMenuModel::ComposerSettingsMenuModel(std::shared_ptr<ComposerSettingsBackend> backend)
    : backend_(std::move(backend)) {}

void ComposerSettingsMenuModel::changeModel(std::optional<std::string> model, std::optional<ThinkingLevel> level) {
  // The closure holds its own reference to the backend and copies of the arguments, since it may
  // run long after this call has returned.
  run(ComposerSettingsRules::kChangeModelFailure,
      [b = backend_, model, level] { return b->switchModel(model, level); });
}

void ComposerSettingsMenuModel::switchProfile(std::string name) {
  run(ComposerSettingsRules::kSwitchProfileFailure, [b = backend_, name] { return b->applyProfile(name); });
}

void ComposerSettingsMenuModel::updateProfile(std::string name) {
  run(ComposerSettingsRules::kSaveProfileFailure, [b = backend_, name] { return b->saveProfile(name, false); });
}

void ComposerSettingsMenuModel::saveNewProfile(std::string name) {
  run(ComposerSettingsRules::kSaveProfileFailure, [b = backend_, name] { return b->saveProfile(name, true); });
}

// Only the first change starts a drain; those made while it runs are just appended, and its loop
// picks them up. The flag is set before the start because a drain that ends without suspending
// clears it inside that call, and setting it afterwards would leave it true with nothing running.
void ComposerSettingsMenuModel::run(std::string failureTitle, std::function<QCoro::Task<void>()> action) {
  queue_.emplace_back(std::move(failureTitle), std::move(action));
  if (draining_) return;
  draining_ = true;
  tasks_.start([this]() -> QCoro::Task<void> { co_await drain(); });
}

QCoro::Task<void> ComposerSettingsMenuModel::drain() {
  while (!queue_.empty()) {
    std::string title = queue_.front().first;
    // Copied out before the pop so that the closure, and the backend reference in it, lives until
    // the awaited change has ended.
    std::function<QCoro::Task<void>()> action = queue_.front().second;
    queue_.pop_front();
    std::optional<std::string> message;
    try {
      // Called inside the try, so an error thrown before a task is even returned is reported like
      // one thrown while it runs.
      auto running = action();
      co_await tasks_.guard(std::move(running));
    } catch (...) {
      // Comes before the message is built, so a cancellation is not shown as a failed change.
      platform::rethrowIfCancelled();
      message = profileErrorText(std::current_exception());
    }
    // A later success leaves an earlier failure standing until it is dismissed; a later failure
    // replaces it.
    if (message) failure.set(Failure{title, *message});
  }
  // Nothing suspends between the last empty check and this line, so a change queued during the
  // final await is still run by the loop.
  draining_ = false;
}

}  // namespace orvek
