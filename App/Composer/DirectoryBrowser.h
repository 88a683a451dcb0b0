#pragma once

// The folders of one VM, listed one folder at a time through its agent, with browser-like Back and Forward. A
// listing that asked for a folder that is gone may fall back to the nearest listable ancestor (then the agent's
// default folder) and says so in `fallbackNotice`; only the newest listing changes anything.
//
//   auto browser = DirectoryBrowser::onAgent(api, drevanURL, conversationID);
//   auto outcome = co_await browser->load("/home/u/src", /*fallback=*/true);
//   if (outcome.kind == DirectoryBrowser::Outcome::loaded) browser->recordBack(previous);

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class DirectoryBrowser : public std::enable_shared_from_this<DirectoryBrowser> {
 public:
  // Lists a folder (none: the agent's default folder); throws when the request fails.
  using Lister = std::function<QCoro::Task<ListDirectoryResponse>(std::optional<std::string> path)>;

  explicit DirectoryBrowser(Lister lister);
  static std::shared_ptr<DirectoryBrowser> onAgent(std::shared_ptr<APIClient> api, std::string drevanURL,
                                                   std::optional<std::string> conversationID);

  platform::Observed<std::string> currentPath;
  platform::Observed<std::string> parent;
  platform::Observed<std::vector<DirectoryEntry>> entries;
  platform::Observed<std::optional<std::string>> gitRepoRoot;
  platform::Observed<std::optional<std::string>> gitWorktreeRoot;
  platform::Observed<bool> isLoading{false};
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<std::optional<std::string>> fallbackNotice;
  platform::Observed<std::optional<std::string>> homeDir;
  platform::Observed<std::vector<std::string>> backStack;
  platform::Observed<std::vector<std::string>> forwardStack;

  struct Outcome {
    enum Kind { loaded, superseded, failed };
    Kind kind = loaded;
    std::string message;  // failed
  };

  void setHomeDir(std::optional<std::string> home) { homeDir.set(std::move(home)); }
  QCoro::Task<Outcome> load(std::optional<std::string> path, bool fallback);
  void recordBack(const std::string& previous);
  QCoro::Task<void> goBack();
  QCoro::Task<void> goForward();
  std::string childPath(const std::string& name) const;

  // Where a listing that failed for `path` tries next: its enclosing folder ("/" at the top), or the agent's
  // default folder (none) for "/", an empty text or a text without "/".
  static std::optional<std::string> fallbackFolder(const std::string& path);

 private:
  Lister lister_;
  std::uint64_t generation_ = 0;
};

}  // namespace orvek
