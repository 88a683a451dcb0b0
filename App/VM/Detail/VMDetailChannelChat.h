/*
 * Adapts the shared conversation model to the chat interface the VM screen works with, so the
 * screen depends on that interface alone.
 */
#pragma once

// The VM screen's conversation over the app's conversation model.
//
//   env.chat = std::make_shared<VMDetailChannelChat>(channelViewModel);

#include <memory>

#include "App/VM/Detail/VMDetailModel.h"

namespace orvek {

// A declaration is enough for the shared pointer member; the source file includes the full type
// because it calls into it.
class ChannelViewModel;

class VMDetailChannelChat final : public VMDetailChat {
 public:
  // The model must not be null: the methods use it without a check.
  explicit VMDetailChannelChat(std::shared_ptr<ChannelViewModel> model) : model_(std::move(model)) {}

  std::optional<std::string> conversationID() const override;
  std::optional<std::string> drevanURL() const override;
  void setDrevanURL(const std::optional<std::string>& url) override;
  std::optional<std::string> workingDirectory() const override;
  void newConversation(const std::optional<std::string>& draftScope) override;
  void selectConversation(const std::string& id) override;
  void requestComposerFocus() override;
  void markReadIfActive(bool changed) override;
  QCoro::Task<void> refreshConversation(ConversationRefreshReason cause, bool force) override;
  // Does nothing here; models are loaded through reloadHostInfo.
  void applyCachedModelCatalog() override {}
  QCoro::Task<void> reloadHostInfo() override;
  QCoro::Task<void> sendMessage(std::string text) override;
  std::optional<std::string> conversationSlug() const override;
  void clearManualSelection() override;
  QCoro::Task<void> switchModel(std::optional<std::string> modelID,
                                std::optional<DrevanWire::ThinkingLevel> level) override;
  QCoro::Task<void> applyProfile(std::string name) override;
  QCoro::Task<void> unarchive() override;
  void showGitSheet(TabKind kind) override;
  void showContextUsage() override;
  void setMessageUserBrief(bool brief) override;
  bool showsDraft() const override;
  std::optional<LiveConversationSettings> newConversationSettings() const override;
  QCoro::Task<std::string> ensureDraftConversation() override;

 private:
  // Ownership is shared, which lets a running coroutine take its own copy and outlive this object.
  // The pointer is set once, at construction, and not replaced by any method.
  std::shared_ptr<ChannelViewModel> model_;
};

}  // namespace orvek
