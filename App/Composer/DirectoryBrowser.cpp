#include "App/Composer/DirectoryBrowser.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/Cancellation.h"

namespace orvek {

DirectoryBrowser::DirectoryBrowser(Lister lister) : lister_(std::move(lister)) {}

std::shared_ptr<DirectoryBrowser> DirectoryBrowser::onAgent(std::shared_ptr<APIClient> api, std::string drevanURL,
                                                            std::optional<std::string> conversationID) {
  return std::make_shared<DirectoryBrowser>(
      [api = std::move(api), url = std::move(drevanURL), id = std::move(conversationID)](
          std::optional<std::string> path) { return api->listDirectory(url, std::move(path), id); });
}

std::optional<std::string> DirectoryBrowser::fallbackFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/" || trimmed.empty()) return std::nullopt;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string up = trimmed.substr(0, slash);
  return up.empty() ? std::string("/") : up;
}

QCoro::Task<DirectoryBrowser::Outcome> DirectoryBrowser::load(std::optional<std::string> path, bool fallback) {
  // A browser its owners share lives until its listing ends, even when they go first (a picker closed meanwhile).
  const auto alive = weak_from_this().lock();
  const std::uint64_t mine = ++generation_;
  isLoading.set(true);
  const std::optional<std::string> requested = path;
  std::optional<std::string> trying = std::move(path);
  bool fellBack = false;
  Outcome outcome;
  ListDirectoryResponse reply;
  while (true) {
    std::optional<std::string> thrown;
    try {
      reply = co_await lister_(trying);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      thrown = ChannelViewModel::errorDescription(std::current_exception());
    }
    if (generation_ != mine) co_return Outcome{Outcome::superseded, {}};
    if (thrown) {
      if (fallback) error.set(*thrown);
      isLoading.set(false);
      co_return Outcome{Outcome::failed, *thrown};
    }
    if (reply.error && !reply.error->empty()) {
      const std::optional<std::string> next =
          trying && !trying->empty() ? fallbackFolder(*trying) : std::optional<std::string>();
      const bool canFallBack = fallback && trying && !trying->empty();
      if (canFallBack) {
        trying = next;  // none: the agent's default folder
        fellBack = true;
        continue;
      }
      if (fallback) error.set(*reply.error);
      isLoading.set(false);
      co_return Outcome{Outcome::failed, *reply.error};
    }
    break;
  }
  error.set(std::nullopt);
  currentPath.set(reply.path.value_or(""));
  parent.set(reply.parent.value_or(""));
  entries.set(reply.entries.value_or(std::vector<DirectoryEntry>{}));
  gitRepoRoot.set(reply.gitRepoRoot);
  gitWorktreeRoot.set(reply.gitWorktreeRoot);
  // Only a listing that named no folder at all is the home folder; an empty path is a folder the caller asked for.
  if (!trying && reply.path && !reply.path->empty()) homeDir.set(reply.path);
  if (fellBack && requested && !requested->empty()) {
    fallbackNotice.set(*requested + " is no longer available — showing " + currentPath.peek() + " instead.");
  } else {
    fallbackNotice.set(std::nullopt);
  }
  isLoading.set(false);
  co_return outcome;
}

void DirectoryBrowser::recordBack(const std::string& previous) {
  if (previous.empty() || previous == currentPath.peek()) return;
  auto back = backStack.peek();
  back.push_back(previous);
  backStack.set(std::move(back));
  forwardStack.set({});
}

QCoro::Task<void> DirectoryBrowser::goBack() {
  const auto alive = weak_from_this().lock();
  auto back = backStack.peek();
  if (back.empty()) co_return;
  const std::string target = back.back();
  back.pop_back();
  backStack.set(std::move(back));
  const std::string remembered = currentPath.peek();
  const Outcome outcome = co_await load(target, true);
  if (outcome.kind == Outcome::loaded && !remembered.empty() && remembered != currentPath.peek()) {
    auto forward = forwardStack.peek();
    forward.push_back(remembered);
    forwardStack.set(std::move(forward));
  }
}

QCoro::Task<void> DirectoryBrowser::goForward() {
  const auto alive = weak_from_this().lock();
  auto forward = forwardStack.peek();
  if (forward.empty()) co_return;
  const std::string target = forward.back();
  forward.pop_back();
  forwardStack.set(std::move(forward));
  const std::string remembered = currentPath.peek();
  const Outcome outcome = co_await load(target, true);
  if (outcome.kind == Outcome::loaded && !remembered.empty() && remembered != currentPath.peek()) {
    auto back = backStack.peek();
    back.push_back(remembered);
    backStack.set(std::move(back));
  }
}

std::string DirectoryBrowser::childPath(const std::string& name) const {
  const std::string& current = currentPath.peek();
  if (!current.empty() && current.back() == '/') return current + name;
  return current + "/" + name;
}

}  // namespace orvek
