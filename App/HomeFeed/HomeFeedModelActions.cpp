// Actions of the home feed: new chats and terminals, archiving and deleting conversations.

#include "App/HomeFeed/HomeFeedModel.h"

namespace orvek {

void HomeFeedModel::startNewChat(const std::string&, bool) {}

std::optional<std::string> HomeFeedModel::currentVMName() const { return std::nullopt; }

std::optional<std::string> HomeFeedModel::defaultNewChatVM() const { return std::nullopt; }

void HomeFeedModel::newChatCommand() {}

void HomeFeedModel::newTerminalCommand() {}

void HomeFeedModel::archiveConversation(const std::string&, const std::string&) {}

void HomeFeedModel::archiveFeedConversation(const RecentConversation&) {}

void HomeFeedModel::deleteDraft(const RecentConversation&) {}

void HomeFeedModel::selectNeighbour(const RecentConversation&) {}

QCoro::Task<void> HomeFeedModel::closeArchivedTabs() { co_return; }

void HomeFeedModel::createVM() {}

void HomeFeedModel::openLaunchConversationIfRequested() {}

}  // namespace orvek
