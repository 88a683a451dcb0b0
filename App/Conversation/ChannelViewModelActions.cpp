// Conversation actions besides sending: commit file lists, uploads, stopping the agent's turn, forking,
// distilling, archiving and unarchiving, giving the selection back, and the conversation's notification hook.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIClientConversationsGit.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/RemoteLog.h"
#include "AppCore/AppEnvironment.h"
#include "DrevanKit/DrevanClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "Platform/Logging.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/ConversationLog.h"
#include "Platform/ErrorText.h"

#include <QtCore/QUrl>

namespace orvek {

namespace {

constexpr double kCancelTurnTimeoutSeconds = 15;

}  // namespace

std::string ChannelViewModel::errorDescription(const std::exception_ptr& error) { return platform::errorText(error); }

#ifndef ORVEK_CONVERSATION_HOOK_BASE_URL
#define ORVEK_CONVERSATION_HOOK_BASE_URL "https://hooks.orvek.example/"
#endif

std::string ChannelViewModel::conversationHookBaseURL() { return ORVEK_CONVERSATION_HOOK_BASE_URL; }

std::optional<std::string> ChannelViewModel::conversationHookBaseURLProblem(std::string_view value) {
  const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  const QUrl url(text, QUrl::StrictMode);
  const bool usable = !text.isEmpty() && url.isValid() && url.scheme() == QLatin1String("https") &&
                      !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
                      url.path().endsWith(QLatin1Char('/')) && text.trimmed() == text;
  if (usable) return std::nullopt;
  // The value itself is left out of the text: a misconfigured URL may carry a credential.
  return "The conversation hook base URL of this build (ORVEK_CONVERSATION_HOOK_BASE_URL) is not an absolute https "
         "URL ending in \"/\" without user, query or fragment; conversation hooks are not registered.";
}

bool ChannelViewModel::checkConversationHookBaseURL() {
  static const std::optional<std::string> problem = [] {
    auto found = conversationHookBaseURLProblem(conversationHookBaseURL());
    if (found) platform::Logger("Conversation").fault(*found);
    return found;
  }();
  return !problem;
}

// ---- Commit file lists ----

std::optional<std::string> ChannelSettingsState::commitFilesCwd(const std::optional<std::string>& cwd) const {
  if (cwd) return cwd;
  if (activeCwd.peek()) return activeCwd.peek();
  return selectedCwd.peek();
}

std::optional<std::string> ChannelViewModel::commitFilesKey(const std::optional<std::string>& cwd,
                                                            const std::string& commit) const {
  const auto url = drevanURL.peek();
  const auto directory = settings_.commitFilesCwd(cwd);
  if (!url || !directory) return std::nullopt;
  return *url + "\n" + *directory + "\n" + commit;
}

std::optional<std::vector<GitFileInfo>> ChannelViewModel::cachedCommitFiles(const std::optional<std::string>& cwd,
                                                                            const std::string& commit) const {
  const auto key = commitFilesKey(cwd, commit);
  if (!key) return std::nullopt;
  const auto found = d_->commitFiles.find(*key);
  if (found == d_->commitFiles.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<std::optional<std::vector<GitFileInfo>>> ChannelViewModel::loadCommitFiles(
    std::optional<std::string> cwd, std::string commit) {
  const auto key = commitFilesKey(cwd, commit);
  const auto directory = settings_.commitFilesCwd(cwd);
  if (!key || !directory) co_return std::nullopt;
  // A copy: QCoro moves from a non-const lvalue handed to co_return, which would empty the cached list.
  if (auto found = d_->commitFiles.find(*key); found != d_->commitFiles.end()) {
    co_return std::vector<GitFileInfo>(found->second);
  }
  const auto conversation = selection_.conversationID().peek();
  auto client = api;
  std::vector<GitFileInfo> files;
  try {
    files = co_await tasks_.guard(client->fetchGitDiffFiles(*drevanURL.peek(), commit, *directory,
                                                            std::string("self"), conversation));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "loadCommitFiles");
    co_return std::nullopt;
  }
  d_->commitFiles.insert_or_assign(*key, files);
  co_return files;
}

// ---- Uploads ----

QCoro::Task<std::string> ChannelViewModel::uploadAttachment(QByteArray bytes, std::string fileName,
                                                            std::string mimeType) {
  const auto url = drevanURL.peek();
  if (!url) throw DrevanKit::APIError::badStatus(0);
  auto client = api;
  if (SharedVMStore::isRawUploadSupported(*url)) {
    co_return co_await client->uploadRaw(*url, std::move(fileName), std::move(mimeType), std::move(bytes));
  }
  // The multipart form writes the file name so that it cannot end its quoted header value.
  co_return co_await client->uploadMultipart(*url, std::move(fileName), std::move(mimeType), std::move(bytes));
}

// ---- Stopping the agent's turn ----

void ChannelViewModel::cancelAgentTurn() {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) return;
  if (delivery_.isCancelling.peek()) return;
  delivery_.isCancelling.set(true);
  delivery_.cancellingTimeoutTask.peek().cancel();
  delivery_.cancellingTimeoutTask.set(tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(platform::seconds(kCancelTurnTimeoutSeconds), token);
    if (token.isCancelled()) co_return;
    delivery_.isCancelling.set(false);
  }));
  auto client = api;
  tasks_.start([this, client, url = *url, conversation = *conversation]() -> QCoro::Task<void> {
    try {
      co_await tasks_.guard(client->cancelConversation(url, conversation));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "cancelAgentTurn");
      const auto text = errorDescription(std::current_exception());
      RemoteLog::warn("[Cancel] failed", RemoteLog::Attributes{{"error", text}});
      if (selection_.conversationID().peek() == conversation) selection_.setError("Couldn’t stop the agent: " + text);
    }
  });
}

// ---- Forking and distilling ----

QCoro::Task<std::optional<std::string>> ChannelViewModel::forkAt(std::optional<std::string> messageID) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return std::nullopt;
  auto client = api;
  const std::string vm = selection_.vmName;
  try {
    auto fork = co_await tasks_.guard(client->forkConversation(*url, *conversation, std::move(messageID)));
    selectConversation(fork.conversationID, false);
    co_return fork.conversationID;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "forkAt");
    const auto text = errorDescription(std::current_exception());
    RemoteLog::warn("[Fork] failed", RemoteLog::Attributes{{"vm", vm}, {"error", text}});
    selection_.setError("Couldn’t fork conversation: " + text);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> ChannelViewModel::forkConversation(std::string messageID) {
  co_return co_await forkAt(std::move(messageID));
}

QCoro::Task<std::optional<std::string>> ChannelViewModel::forkWholeConversation() {
  co_return co_await forkAt(std::nullopt);
}

QCoro::Task<bool> ChannelViewModel::distillIntoNewConversation() {
  const auto conversation = selection_.conversationID().peek();
  const auto url = drevanURL.peek();
  if (!conversation || !url) co_return false;
  try {
    const auto cwd = settings_.activeCwd.peek() ? settings_.activeCwd.peek() : settings_.selectedCwd.peek();
    co_await postCompact(*conversation, settings_.activeModel.peek(), cwd, std::string());
    co_return true;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "distillIntoNewConversation");
    co_return false;
  }
}

// ---- Archiving ----

QCoro::Task<void> ChannelViewModel::archiveConversation() {
  const auto conversation = selection_.conversationID().peek();
  if (!conversation) co_return;
  const auto url = drevanURL.peek();
  if (!url) {
    // Nothing can reach the agent: the conversation would look archived here and come back with the next list.
    selection_.setError("Couldn’t archive: this VM isn’t reachable yet — try again in a moment.");
    co_return;
  }
  auto client = syncEngine->client();
  auto apiClient = api;
  const std::string vm = selection_.vmName;
  // The archive and its put-back run to their end even when the model goes; the model is touched only while it lives.
  const auto scope = tasks_.ref();
  co_await client->setArchived(true, *conversation, vm);
  if (scope.isActive()) clearManualSelection();
  std::exception_ptr failure;
  try {
    co_await apiClient->archiveConversation(*url, *conversation);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "archiveConversation");
    failure = std::current_exception();
  }
  if (failure) {
    const auto text = errorDescription(failure);
    co_await client->setArchived(false, *conversation, vm);
    RemoteLog::warn("[Archive] failed", RemoteLog::Attributes{{"vm", vm}, {"conversation_id", *conversation}});
    if (scope.isActive() && selection_.conversationID().peek() == conversation) selection_.setError("Couldn’t archive: " + text);
  }
}

void ChannelViewModel::clearManualSelection() {
  selection_.hasManualSelection.set(false);
  tasks_.start([this]() -> QCoro::Task<void> {
    co_await refreshConversation(ConversationRefreshReason::chatBecameVisible, true);
  });
}

QCoro::Task<void> ChannelViewModel::unarchive() {
  const auto conversation = selection_.conversationID().peek();
  if (!conversation) co_return;
  const auto url = drevanURL.peek();
  if (!url || selection_.isUnarchiving.peek()) co_return;
  selection_.isUnarchiving.set(true);
  auto apiClient = api;
  auto client = syncEngine->client();
  const std::string vm = selection_.vmName;
  // The store follows the service even when the model goes meanwhile.
  const auto scope = tasks_.ref();
  std::exception_ptr failure;
  try {
    co_await apiClient->unarchiveConversation(*url, *conversation);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "unarchive");
    failure = std::current_exception();
  }
  if (!failure) co_await client->setArchived(false, *conversation, vm);
  if (!scope.isActive()) co_return;
  if (selection_.conversationID().peek() == conversation) {
    if (failure) {
      selection_.setError("Couldn't unarchive: " + errorDescription(failure));
    } else {
      selection_.isArchived.set(false);
    }
  }
  selection_.isUnarchiving.set(false);
}

QCoro::Task<void> ChannelViewModel::registerConversationHook(std::shared_ptr<APIClient> api, std::string drevanURL,
                                                             std::string conversationID) {
  // A build whose hook URL is unusable hands agents nothing (the start-up check said why).
  if (!checkConversationHookBaseURL()) {
    RemoteLog::warn("register conversation hook failed: the hook base URL of this build is unusable",
                    RemoteLog::Attributes{{"conversation_id", conversationID}});
    co_return;
  }
  try {
    co_await api->registerConversationHook(drevanURL, conversationID, conversationHookBaseURL());
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "registerConversationHook");
    RemoteLog::warn("register conversation hook failed: " + errorDescription(std::current_exception()),
                    RemoteLog::Attributes{{"conversation_id", conversationID}});
  }
}

}  // namespace orvek
