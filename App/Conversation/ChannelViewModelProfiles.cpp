// Agent profiles: listing them per agent, the composer's chosen profile, applying one to the open conversation, the
// differences between the current settings and a profile, and saving settings as a profile.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Conversation/ProfileChanges.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ModelCatalog.h"
#include "AppCore/SharedVMCatalog.h"
#include "Platform/Failure.h"
#include "Platform/UserDefaults.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// Tells a cancelled listing from a real failure by the type of the stored exception, so
// loadProfiles can judge it after its catch block has ended.
bool isCancellationOfListing(const std::exception_ptr& error) {
  return platform::exceptionAs<platform::CancellationError>(error) != nullptr;
}

// Gives the HTTP status only when the error is an APIError of kind badStatus. Anything else yields
// nullopt, which compares unequal to 404 in loadProfiles.
std::optional<int> badStatusOf(const std::exception_ptr& error) {
  const auto* e = platform::exceptionAs<DrevanKit::APIError>(error);
  if (e && e->kind() == DrevanKit::APIError::Kind::badStatus) return e->statusCode();
  return std::nullopt;
}

}  // namespace

// Lists the current agent's profiles and records the outcome in settings_. Success stores the
// list, a 404 counts as an agent without profiles, and other failures keep the previous list.
// Failures are caught here, so callers see none of them as exceptions from the fetch.
QCoro::Task<void> ChannelViewModel::loadProfiles() {
  const auto url = drevanURL.peek();
  if (!url) co_return;
  auto& defaults = appContext.standardDefaults();
  // Restores the remembered name before the request, and only when nothing is chosen yet, so a
  // choice already made is not overwritten.
  if (!settings_.selectedProfile.peek()) settings_.selectedProfile.set(lastSelectedProfileName(url, defaults));
  std::exception_ptr failure;
  std::vector<DrevanProfile> profiles;
  try {
    profiles = co_await tasks_.guard(api->fetchProfiles(*url));
  } catch (...) {
    // Kept and judged below: a cancelled listing ends quietly, before the model is touched again.
    if (!platform::isCancellation()) platform::logCaughtFailure(conversationLog(), "loadProfiles");
    failure = std::current_exception();
  }
  if (!failure) {
    // The agent can change while the request is out. A list that belongs to the earlier agent is
    // dropped here.
    if (drevanURL.peek() != url) co_return;
    // Read before the list is moved into settings_ on the next line, since the local vector can't
    // be relied on after that.
    const bool any = !profiles.empty();
    settings_.availableProfiles.set(std::move(profiles));
    rememberHasProfiles(any, url, defaults);
    settings_.profilesListedFor.set(url);
    co_return;
  }
  // A 404 empties the list and remembers that this agent has no profiles, which also makes
  // hasProfiles answer no in profilesNeedLoading.
  if (badStatusOf(failure) == 404) {
    if (drevanURL.peek() != url) co_return;
    settings_.availableProfiles.set({});
    rememberHasProfiles(false, url, defaults);
    settings_.profilesListedFor.set(url);
    co_return;
  }
  // A cancelled listing leaves profilesListedFor unset, so a later loadProfilesIfNeeded can try
  // again.
  if (isCancellationOfListing(failure)) co_return;
  // Other failures still mark the agent as listed. profilesNeedLoading then returns false for it,
  // which stops repeated automatic requests.
  if (drevanURL.peek() == url) settings_.profilesListedFor.set(url);
}

// True only if the agent is known, has not been listed, the chosen name does not resolve in the
// current list, and the stored flag says the agent has profiles.
bool ChannelViewModel::profilesNeedLoading() const {
  const auto url = drevanURL.peek();
  if (!url || settings_.profilesListedFor.peek() == url) return false;
  if (orvek::selectedProfile(settings_.selectedProfile.peek(), settings_.availableProfiles.peek())) return false;
  return hasProfiles(url, appContext.standardDefaults());
}

QCoro::Task<void> ChannelViewModel::loadProfilesIfNeeded() {
  if (!profilesNeedLoading()) co_return;
  const auto url = drevanURL.peek();
  // A second caller for the same agent returns at once and does not wait for the load already
  // running.
  if (!url || d_->profilesLoading == url) co_return;
  d_->profilesLoading = url;
  co_await tasks_.guard(loadProfiles());
  // Clears the mark only if it is still this load's. If the user moved from agent A to B meanwhile
  // and B's load set its own mark, A finishing must leave it alone.
  if (d_->profilesLoading == url) d_->profilesLoading.reset();
}

// Makes a profile the composer's choice: its name, model and thinking level are set together and
// stored per agent.
void ChannelViewModel::rememberSelectedProfile(const DrevanProfile& profile) {
  auto& defaults = appContext.standardDefaults();
  const auto url = drevanURL.peek();
  const auto scope = DrevanServerName::of(url);
  settings_.selectedProfile.set(profile.name);
  // Without a server name for the URL there is no key to store under, so the choice then lives in
  // memory only.
  if (scope) defaults.set(std::string(kLastSelectedProfileKeyPrefix) + *scope, profile.name);
  std::optional<std::string> model;
  // An empty model in a profile means it follows the agent's default, so the catalog's default is
  // resolved now. With no default either, model stays empty.
  if (!profile.model.empty()) {
    model = profile.model;
  } else if (auto fallback = defaultModelID(settings_.availableModels.peek())) {
    model = fallback->id;
  }
  selectModel(model);
  if (const auto key = lastSelectedModelKey(url)) {
    if (model) {
      defaults.set(*key, *model);
    } else {
      // Removing the entry keeps an earlier profile's model from being restored as this one's.
      defaults.removeObject(*key);
    }
  }
  const auto level = DrevanWire::thinkingLevel(profile.thinkingLevel);
  settings_.selectedThinkingLevel.set(level);
  settings_.saveLastSelectedThinkingLevel(level, url, appContext.standardDefaults());
}

QCoro::Task<void> ChannelViewModel::applyProfile(std::string name) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return;
  // The host is told first. If the request throws, the active profile fields below keep their old
  // values.
  co_await api->saveConversationSettings(*url, *conversation, name);
  // After the wait another conversation may be open, and these fields describe the open one.
  if (selection_.conversationID().peek() != conversation) co_return;
  settings_.activeProfile.set(name);
  settings_.activeProfileEdited.set(false);
}

// Prefers the selected model if readyModelID accepts it, then the catalog's default, and otherwise
// nothing.
std::optional<std::string> ChannelSettingsState::composerCurrentModelID() const {
  const auto& catalog = availableModels.peek();
  if (auto ready = readyModelID(selectedModel.peek(), catalog)) return ready;
  if (auto fallback = defaultModelID(catalog)) return fallback->id;
  return std::nullopt;
}

std::vector<ProfileChange> ChannelSettingsState::selectedProfileChanges() const {
  const auto profile = orvek::selectedProfile(selectedProfile.peek(), availableProfiles.peek());
  if (!profile) return {};
  return profileChanges(*profile, composerCurrentModelID(), selectedThinkingLevel.peek(), availableModels.peek(),
                        hostSupportsThinkingLevels.peek());
}

// Compares the open conversation, not the composer, with its profile. The result is empty unless
// the conversation is flagged as edited and its profile name is found in the list.
std::vector<ProfileChange> ChannelSettingsState::activeProfileChanges() const {
  if (!activeProfileEdited.peek() || !activeProfile.peek()) return {};
  const auto& profiles = availableProfiles.peek();
  const auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [&](const DrevanProfile& p) { return p.name == *activeProfile.peek(); });
  if (found == profiles.end()) return {};
  std::optional<std::string> current = activeModel.peek();
  // A conversation with no model of its own is compared as if it used the default model.
  if (!current) {
    if (auto fallback = defaultModelID(availableModels.peek())) current = fallback->id;
  }
  return profileChanges(*found, current, activeThinkingLevel.peek(), availableModels.peek(),
                        hostSupportsThinkingLevels.peek());
}

std::optional<DrevanProfile::Settings> ChannelSettingsState::selectedProfileSettings() const {
  const auto profile = orvek::selectedProfile(selectedProfile.peek(), availableProfiles.peek());
  if (!profile) return std::nullopt;
  // On a host without thinking levels the profile's own level is written back, so saving does not
  // replace it with the composer's value.
  const auto level = hostSupportsThinkingLevels.peek() ? selectedThinkingLevel.peek()
                                                       : DrevanWire::thinkingLevel(profile->thinkingLevel);
  return profile->settingsForSave(composerCurrentModelID(), level, availableModels.peek());
}

QCoro::Task<void> ChannelViewModel::updateSelectedProfile() {
  const auto url = drevanURL.peek();
  const auto profile = orvek::selectedProfile(settings_.selectedProfile.peek(), settings_.availableProfiles.peek());
  // The settings are taken before the first wait, so later composer changes do not enter this
  // save.
  auto settings = settings_.selectedProfileSettings();
  if (!url || !profile || !settings) co_return;
  co_await api->updateProfile(*url, profile->name, std::move(*settings));
  co_await reloadProfiles(*url);
}

QCoro::Task<void> ChannelViewModel::createProfile(std::string name) {
  const auto url = drevanURL.peek();
  auto settings = settings_.selectedProfileSettings();
  if (!url || !settings) co_return;
  co_await api->createProfile(*url, name, std::move(*settings));
  co_await reloadProfiles(*url);
  // A copy, so the loop does not depend on the observed list while rememberSelectedProfile changes
  // settings. The new profile is looked up by name in the reloaded list; if it is absent, the
  // selection stays as it was.
  const auto profiles = settings_.availableProfiles.peek();
  for (const auto& profile : profiles) {
    if (profile.name != name) continue;
    rememberSelectedProfile(profile);
    break;
  }
}

// Unlike loadProfiles, this lets errors reach the caller and leaves profilesListedFor alone. The
// URL is taken by value so that it outlives the suspension.
QCoro::Task<void> ChannelViewModel::reloadProfiles(std::string agentURL) {
  auto profiles = co_await api->fetchProfiles(agentURL);
  if (drevanURL.peek() == agentURL) settings_.availableProfiles.set(std::move(profiles));
}

QCoro::Task<void> ChannelViewModel::saveProfile(std::string name, bool asNew) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return;
  // The profile is built from the settings the host holds for the conversation, not from the
  // model's own copies.
  auto fetched = co_await api->fetchConversationSettings(*url, *conversation);
  std::optional<DrevanProfile> active;
  if (const auto& activeName = settings_.activeProfile.peek()) {
    for (const auto& profile : settings_.availableProfiles.peek()) {
      if (profile.name == *activeName) {
        active = profile;
        break;
      }
    }
  }
  DrevanProfile::Settings settings;
  for (auto& [key, value] : fetched) {
    // Reserved keys are left out of what is saved.
    if (!DrevanProfile::isReservedKey(key)) settings.insert_or_assign(key, value);
  }
  if (active && active->model.empty()) {
    // The profile follows the agent's default model: keep storing that as "".
    std::optional<std::string> current;
    if (auto it = settings.find("model"); it != settings.end() && it->second.stringValue() != nullptr) {
      current = *it->second.stringValue();
    }
    const auto fallback = defaultModelID(settings_.availableModels.peek());
    // With default "m1", a conversation on "m1" is saved as "", while one on "m2" keeps "m2". If
    // neither a default nor a current model is known, "" is kept as well.
    if ((fallback && current && *current == fallback->id) || (!fallback && !current)) {
      settings.insert_or_assign("model", JSONValue(std::string()));
    }
  }
  if (asNew) {
    co_await api->createProfile(*url, name, std::move(settings));
  } else {
    co_await api->updateProfile(*url, name, std::move(settings));
  }
  co_await reloadProfiles(*url);
  // Applied last, once the profile has been saved on the host, so the conversation ends up on it
  // with its edited flag cleared.
  co_await applyProfile(name);
}

}  // namespace orvek
