#include "App/Composer/ChannelSettingsBackend.h"

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {

namespace {

class ChannelSettingsBackend final : public ComposerSettingsBackend {
 public:
  explicit ChannelSettingsBackend(std::shared_ptr<ChannelViewModel> model) : model_(std::move(model)) {}

  ComposerSettingsState state() const override {
    const ChannelViewModel& m = *model_;
    ComposerSettingsState s;
    s.conversationID = m.conversationID().get();
    s.drevanURL = m.drevanURL.get();
    s.isWorking = m.isWorking().get();
    s.activeCwd = m.activeCwd.get();
    s.hostHomeDir = m.hostHomeDir.get();
    s.activeModel = m.activeModel.get();
    s.availableModels = m.availableModels.get();
    s.availableProfiles = m.availableProfiles.get();
    s.activeProfile = m.activeProfile.get();
    s.activeProfileEdited = m.activeProfileEdited.get();
    s.activeThinkingLevel = m.activeThinkingLevel.get();
    s.hostSupportsThinkingLevels = m.hostSupportsThinkingLevels.get();
    s.profileChanges = m.activeProfileChanges();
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

std::shared_ptr<ComposerSettingsBackend> channelSettingsBackend(std::shared_ptr<ChannelViewModel> model) {
  return std::make_shared<ChannelSettingsBackend>(std::move(model));
}

}  // namespace orvek
