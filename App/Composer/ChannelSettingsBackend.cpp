/*
 * Adapts a ChannelViewModel to the ComposerSettingsBackend interface. state() gathers the
 * channel's separate observed values into one plain snapshot, while the changes are handed to the
 * view model and awaited, so their errors reach the caller. The adapter shares ownership of the
 * view model and keeps no state of its own.
 */
#include "App/Composer/ChannelSettingsBackend.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Networking/API/ModelCatalog.h"

namespace orvek {

namespace {

class ChannelSettingsBackend final : public ComposerSettingsBackend {
 public:
  explicit ChannelSettingsBackend(std::shared_ptr<ChannelViewModel> model) : model_(std::move(model)) {}

  // Built anew on each call, so a returned snapshot does not follow later changes.
  ComposerSettingsState state() const override {
    const ChannelViewModel& m = *model_;
    ComposerSettingsState s;
    s.conversationID = m.selection().conversationID().get();
    s.drevanURL = m.drevanURL.get();
    s.isWorking = m.stream().isWorking().get();
    s.activeCwd = m.settings().activeCwd.get();
    s.hostHomeDir = m.settings().hostHomeDir.get();
    // A directory that is already known counts as looked up, even if the flag has not been set.
    s.hostHomeDirLookedUp = s.hostHomeDir.has_value() || m.settings().hostHomeDirLookedUp.get();
    s.activeModel = m.settings().activeModel.get();
    s.availableModels = m.settings().availableModels.get();
    s.availableProfiles = m.settings().availableProfiles.get();
    s.activeProfile = m.settings().activeProfile.get();
    s.activeProfileEdited = m.settings().activeProfileEdited.get();
    s.activeThinkingLevel = m.settings().activeThinkingLevel.get();
    s.hostSupportsThinkingLevels = m.settings().hostSupportsThinkingLevels.get();
    s.profileChanges = m.settings().activeProfileChanges();
    // A list fetched for another URL does not count after the channel's URL changes. The first
    // test keeps an unset URL from matching an unset profilesListedFor.
    s.profilesListed = s.drevanURL && m.settings().profilesListedFor.get() == s.drevanURL;
    s.agentMayHaveProfiles = hasProfiles(s.drevanURL, m.appContext.standardDefaults());
    return s;
  }

  QCoro::Task<void> switchModel(std::optional<std::string> model, std::optional<ThinkingLevel> level) override {
    co_await model_->switchModel(std::move(model), level);
  }
  QCoro::Task<void> applyProfile(std::string name) override { co_await model_->applyProfile(std::move(name)); }
  QCoro::Task<void> saveProfile(std::string name, bool asNew) override {
    co_await model_->saveProfile(std::move(name), asNew);
  }

 private:
  std::shared_ptr<ChannelViewModel> model_;
};

}  // namespace

// The pointer must not be null, since state() and the other calls use it unchecked.
std::shared_ptr<ComposerSettingsBackend> channelSettingsBackend(std::shared_ptr<ChannelViewModel> model) {
  return std::make_shared<ChannelSettingsBackend>(std::move(model));
}

}  // namespace orvek
