// Tool and overlay tabs of the home feed: the content of diff, git-graph and viewer panes, the draft target of a diff
// tab's review comments and the choice of the chat that receives them.

#include <QtCore/QUuid>

#include "App/Conversation/LocalDraftStore.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Services/AppServices.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

ToolTabDetail HomeFeedModel::toolTabDetail(const Tab& tab) const {
  ToolTabDetail detail;
  detail.context = accountContext(tab.vmName);
  const auto& vms = loading().allVMs.get();
  const VMListItem* listed = nullptr;
  for (const VMListItem& vm : vms) {
    if (vm.vmName == tab.vmName) {
      listed = &vm;
      break;
    }
  }
  if (listed && listed->drevanURL && !listed->drevanURL->empty()) {
    detail.drevanURL = *listed->drevanURL;
    const auto key = toolTabKey(tab);
    if (tab.kind == TabKind::diff) {
      detail.kind = ToolTabDetail::Kind::diff;
      detail.identity = key;
    } else {
      detail.kind = ToolTabDetail::Kind::gitGraph;
      detail.identity = "graph|" + key;
    }
    return detail;
  }
  if (vms.empty()) {
    // The VM list has not loaded yet: the VM may still turn up.
    detail.kind = ToolTabDetail::Kind::loading;
    return detail;
  }
  detail.kind = ToolTabDetail::Kind::unavailable;
  detail.title = "Drevan isn't available";
  detail.description = tab.vmName + " isn't running Drevan.";
  return detail;
}

std::optional<ViewerAccess> HomeFeedModel::Private::viewerAccess(const Tab& tab) const {
  const auto context = tab.accountID ? feed_.accountContextByID(*tab.accountID) : std::nullopt;
  const HomeAccountContext resolved = context ? *context : feed_.accountContext(tab.vmName);
  const std::optional<std::string> account = tab.accountID ? tab.accountID : std::optional(resolved.accountID);
  if (!auth_) return std::nullopt;
  auto token = auth_->mirroredToken(account);
  if (!token || token->empty()) return std::nullopt;
  // A tab of an account that is no longer in scope has no servers the token may go to.
  if (!context && tab.accountID) return std::nullopt;
  ViewerAccess access;
  access.token = std::move(*token);
  // Only the account's own servers may receive its token: its service and the agents of its own VMs.
  if (resolved.api) access.origins.emplace_back(QString::fromStdString(resolved.api->baseURL()));
  const auto& byAccount = feed_.loading().accountVMs.get();
  const std::vector<VMListItem>* vms = nullptr;
  if (auto it = byAccount.find(resolved.accountID); it != byAccount.end()) {
    vms = &it->second;
  } else if (!feed_.isViewingAllAccounts()) {
    vms = &feed_.loading().allVMs.get();
  }
  if (vms) {
    for (const VMListItem& vm : *vms) {
      if (vm.drevanURL && !vm.drevanURL->empty()) access.origins.emplace_back(QString::fromStdString(*vm.drevanURL));
    }
  }
  return access;
}

OverlayContent HomeFeedModel::overlayContent(const Tab& tab) const {
  OverlayContent content;
  if (tab.kind == TabKind::diff || tab.kind == TabKind::gitGraph) {
    content.kind = OverlayContent::Kind::tool;
    content.tool = toolTabDetail(tab);
    content.identity = content.tool.identity.empty()
                           ? (content.tool.kind == ToolTabDetail::Kind::loading ? "loading|" : "unavailable|") +
                                 tabIDString(tab.id) + "|" + content.tool.description
                           : content.tool.identity;
    return content;
  }
  if (tab.content) {
    content.kind = OverlayContent::Kind::viewer;
    content.content = tab.content;
    content.title = tab.title;
    content.access = d->viewerAccess(tab);
    content.net = d->api_ ? d->api_->net() : nullptr;
    content.identity = tabIDString(tab.id) + "|" + viewedContentText(*tab.content);
  }
  return content;
}

std::optional<DiffDraftTarget> HomeFeedModel::diffDraftTarget(const Tab& tab) {
  if (!tab.sourceConversationID) return std::nullopt;
  const std::string conversationID = *tab.sourceConversationID;
  std::string title = "Chat";
  for (const Tab& open : d->tabs_->tabs()) {
    if (open.kind == TabKind::chat && open.vmName == tab.vmName && open.conversationID == conversationID) {
      if (!open.title.empty()) title = open.title;
      break;
    }
  }
  if (tab.sourceConversationTitle && !tab.sourceConversationTitle->empty()) title = *tab.sourceConversationTitle;

  const std::string vmName = tab.vmName;
  const auto accountID = tab.accountID ? tab.accountID : std::optional(accountContext(tab.vmName).accountID);
  auto open = tasks_.bind([this, vmName, accountID, conversationID, title] {
    d->tabs_->openChat(vmName, accountID, conversationID, title);
  });
  return DiffDraftTarget::make(title, vmName, conversationID, d->platform_.notificationCenter(),
                               d->app_ ? d->app_->conversations.drafts : nullptr,
                               d->app_ ? d->app_->conversations.diffDraftSends : nullptr, std::move(open));
}

QCoro::Task<void> HomeFeedModel::bindDiffTabToChat(Tab tab, platform::CancellationToken token) {
  if (tab.sourceConversationID) co_return;
  const auto context = accountContext(tab.vmName);
  if (!context.syncEngine) co_return;
  std::vector<DrevanKit::PaletteConversation> conversations;
  try {
    conversations = co_await tasks_.guard(context.syncEngine->client()->paletteConversations());
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    // An unreadable cache leaves the tab without a comment chat; the viewer still works.
    platform::logCaughtFailure(homeFeedLog(), "paletteConversations");
    co_return;
  }
  if (token.isCancelled()) co_return;
  std::vector<DiffCommentChat::Candidate> candidates;
  candidates.reserve(conversations.size());
  for (auto& c : conversations) {
    candidates.push_back(DiffCommentChat::Candidate{c.conversationID, c.vmName, c.slug, c.cwd, c.updatedAt, c.archived,
                                                    c.parentConversationID.has_value()});
  }
  const auto chosen = DiffCommentChat::pick(tab.vmName, tab.repoCwd, candidates);
  if (!chosen) co_return;
  // attachSource does nothing when the tab is gone, no longer a diff tab, or got a source meanwhile.
  d->tabs_->attachSource(tab.id, chosen->conversationID, chosen->title);
}

}  // namespace orvek
