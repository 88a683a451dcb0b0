/*
 * Loads the recent conversations, narrows them to one VM on request and keeps their cards from
 * jumping about while activity changes. reload() fills `items` and then has refreshStableOrder()
 * either rank the cards at once or put that off; orderedItems() sorts by the stored ranks. Opening
 * the drawer shows the stored list first, refreshes it from the running VMs, loads it again and
 * then fetches messages for the first cards. The service calls come in as functions: the
 * refreshing ones log their failures and carry on, while rename lets them through to be shown to
 * the user.
 */
#include "App/VM/Screen/RecentConversationsDrawer.h"

#include "App/Markdown/MarkdownPreview.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "Platform/ErrorText.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// The log of the feed's loads, which the drawer's lists are.
const platform::Logger& drawerLog() {
  static const platform::Logger log("feed");
  return log;
}

// A missing text and an empty one count the same throughout the drawer.
bool drawerHasText(const std::optional<std::string>& s) { return s && !s->empty(); }

// Newest activity first; equal times keep their order.
void sortByActivity(std::vector<RecentConversation>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const RecentConversation& a, const RecentConversation& b) { return a.updatedAt > b.updatedAt; });
}

// Saves of these kinds do not make the drawer reload; see handleStoreSave.
bool isStreamSaveKind(const std::string& kind) {
  return kind == "streamConnection" || kind == "streamProgress" || kind == "streamHydrationComplete" ||
         kind == "streamDelta";
}

// Strips ASCII white space only, so a non-breaking space stays. For a text of nothing but spaces
// the first loop runs to the end and the result is empty, which rename() takes as no name.
std::string trimmedName(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Each function holds its own share of the engine or the client, so these live at least as long as
// the services do.
RecentDrawerServices RecentDrawerServices::of(std::shared_ptr<DrevanKitEngine> engine, std::shared_ptr<APIClient> api) {
  RecentDrawerServices s;
  // Failures are not caught here: one ends reload() before it sets `items`, so the cards already
  // shown stay.
  s.recentConversations = [engine](std::int64_t limit) -> QCoro::Task<std::vector<RecentConversation>> {
    auto list = co_await engine->recentConversations(limit);
    co_return list;
  };
  s.refreshRunningVMLists = [engine]() -> QCoro::Task<void> {
    try {
      (void)co_await engine->client()->refreshRunningVMLists();
    } catch (...) {
      // A cancellation has to pass on as one; caught here it would be logged as a failure and the
      // caller would carry on.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(drawerLog(), "refreshRunningVMLists");
    }
  };
  s.refreshConversationList = [engine](std::string agentURL, std::string vmName) -> QCoro::Task<void> {
    try {
      co_await engine->client()->refreshConversationList(std::move(agentURL), std::move(vmName));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(drawerLog(), "refreshConversationList");
    }
  };
  s.hydrate = [engine](std::string conversationID, std::string vmName) -> QCoro::Task<void> {
    try {
      (void)co_await engine->client()->hydrate(std::move(conversationID), std::move(vmName));
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(drawerLog(), "hydrate");
    }
  };
  // Errors pass through, because the caller picks its message by the kind of APIError.
  s.rename = [api](std::string agentURL, std::string conversationID, std::string name) -> QCoro::Task<std::string> {
    auto slug = co_await api->renameConversation(std::move(agentURL), std::move(conversationID), std::move(name));
    co_return slug;
  };
  return s;
}

RecentDrawerModel::RecentDrawerModel(Inputs inputs) : in_(std::move(inputs)) {
  assert(in_.defaults && in_.scheduler && "the drawer needs the app's settings and clock");
  // The saved filter is read before any load, since it decides how many conversations reload()
  // asks for.
  thisVMOnly.set(defaults().boolForKey(kThisVMOnlyKey));
}

RecentDrawerModel::~RecentDrawerModel() = default;

platform::UserDefaults& RecentDrawerModel::defaults() const {
  return *in_.defaults;
}

std::string RecentDrawerModel::cardTitle(const RecentConversation& conv) {
  return drawerHasText(conv.title) ? *conv.title : std::string("Untitled");
}

std::string RecentDrawerModel::cardSnippet(const RecentConversation& conv) {
  // The agent writes its messages in Markdown: the card reads their text, as the sidebar's rows do.
  const std::string text = conv.snippet ? markdownSnippetText(*conv.snippet) : std::string();
  // Covers both a missing snippet and one whose Markdown leaves no text; the card gets a space and
  // never an empty string.
  return text.empty() ? std::string(" ") : text;
}

std::optional<std::string> RecentDrawerModel::cardModelName(const RecentConversation& conv) const {
  if (!drawerHasText(conv.model)) return std::nullopt;
  // Looks only in the cached catalog for the conversation's own URL. A model that is not listed
  // there, or has no display name, gives no name at all instead of its raw identifier.
  const auto entry = catalogModel(conv.model, cachedModelCatalog(conv.drevanURL, defaults()));
  if (!entry || !drawerHasText(entry->displayName)) return std::nullopt;
  return entry->displayName;
}

bool RecentDrawerModel::isActive(const RecentConversation& conv) const {
  return in_.activeConversationID && *in_.activeConversationID == conv.conversationID;
}

// ---- Loading -------------------------------------------------------------------------------------------------------

QCoro::Task<void> RecentDrawerModel::reload() {
  if (!in_.services.recentConversations) co_return;
  // The fetch covers every VM and the filter is applied afterwards, so the filtered view has a
  // limit of its own.
  const std::int64_t limit = thisVMOnly.peek() ? in_.maxCardsThisVM : in_.maxCards;
  auto list = co_await tasks_.guard(in_.services.recentConversations(limit));
  // Set before the ranking, which reads the new list back through filteredItems().
  items.set(std::move(list));
  refreshStableOrder();
}

void RecentDrawerModel::start() {
  // Ends an earlier load first, so calling start() twice does not leave two running.
  stop();
  appearance_ = std::make_unique<platform::TaskScope>();
  appearance_->start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await initialLoad(token);
  });
}

// Ends the opening load only; reloads and renames started through tasks_ are not touched.
void RecentDrawerModel::stop() { appearance_.reset(); }

QCoro::Task<void> RecentDrawerModel::initialLoad(platform::CancellationToken token) {
  co_await reload();
  // Checked after each wait, so a drawer closed in the meantime starts no further requests.
  if (token.isCancelled()) co_return;
  if (in_.services.refreshRunningVMLists) co_await tasks_.guard(in_.services.refreshRunningVMLists());
  if (token.isCancelled()) co_return;
  co_await reload();
  // Warm the cache: the first cards' messages, one conversation at a time.
  auto first = shownItems();
  // With the filter on, the list may be longer than maxCards, but no more than that many
  // conversations are fetched.
  if (static_cast<std::int64_t>(first.size()) > in_.maxCards) first.resize(static_cast<std::size_t>(in_.maxCards));
  for (const auto& conv : first) {
    if (token.isCancelled()) co_return;
    // Skips the conversation that is already open and those without a URL; without a hydrate
    // service nothing is fetched.
    if (isActive(conv) || !conv.drevanURL || !in_.services.hydrate) continue;
    co_await tasks_.guard(in_.services.hydrate(conv.conversationID, conv.vmName));
  }
}

// With the filter on, only the current VM is asked, at the URL of its first conversation in the
// list. If that conversation has no URL, or the VM has none listed, all running VMs are refreshed
// instead.
QCoro::Task<void> RecentDrawerModel::refresh() {
  std::optional<std::string> ownURL;
  if (thisVMOnly.peek() && in_.currentVMName) {
    for (const auto& conv : items.peek()) {
      if (conv.vmName != *in_.currentVMName) continue;
      ownURL = conv.drevanURL;
      break;
    }
  }
  if (ownURL && in_.services.refreshConversationList) {
    co_await tasks_.guard(in_.services.refreshConversationList(*ownURL, *in_.currentVMName));
  } else if (in_.services.refreshRunningVMLists) {
    co_await tasks_.guard(in_.services.refreshRunningVMLists());
  }
  co_await reload();
}

void RecentDrawerModel::handleStoreSave(const std::optional<std::string>& kind) {
  // Reloading on every save of a streaming reply would fetch the list over and over. A save
  // without a kind does reload, as nothing tells what it changed.
  if (kind && isStreamSaveKind(*kind)) return;
  tasks_.start([this]() -> QCoro::Task<void> { co_await reload(); });
}

void RecentDrawerModel::setThisVMOnly(bool on) {
  if (on == thisVMOnly.peek()) return;
  thisVMOnly.set(on);
  defaults().set(kThisVMOnlyKey, on);
  // Orders the conversations already at hand so that the switch shows at once; the reload then
  // follows with the limit for the new setting.
  refreshStableOrder();
  tasks_.start([this]() -> QCoro::Task<void> { co_await reload(); });
}

// ---- Order ---------------------------------------------------------------------------------------------------------

std::vector<RecentConversation> RecentDrawerModel::filteredItems() const {
  const auto& all = items.peek();
  // Without a current VM the filter has no effect, even when it is switched on.
  if (!thisVMOnly.peek() || !in_.currentVMName) return all;
  std::vector<RecentConversation> out;
  for (const auto& conv : all) {
    // Takes the first matches in the order of `items` and stops at the limit, so what is cut off
    // depends on the order the service returned.
    if (static_cast<std::int64_t>(out.size()) >= in_.maxCardsThisVM) break;
    if (conv.vmName == *in_.currentVMName) out.push_back(conv);
  }
  return out;
}

// Conversations without a rank go on top, newest first, and the ranked ones follow in their kept
// order. With ranks A 0 and B 1, the list B, C, A, D, where D is newer than C, becomes D, C, A, B.
std::vector<RecentConversation> RecentDrawerModel::orderedItems(const std::vector<RecentConversation>& list) const {
  std::vector<RecentConversation> unranked;
  std::vector<RecentConversation> ranked;
  for (const auto& conv : list) (stableRank_.contains(conv.conversationID) ? ranked : unranked).push_back(conv);
  sortByActivity(unranked);
  std::stable_sort(ranked.begin(), ranked.end(), [this](const RecentConversation& a, const RecentConversation& b) {
    return stableRank_.at(a.conversationID) < stableRank_.at(b.conversationID);
  });
  unranked.insert(unranked.end(), ranked.begin(), ranked.end());
  return unranked;
}

// Ranks at once when there is no ranking yet, when the set of conversations has changed or when
// the last ranking is old enough. Otherwise only the activity can have changed, and the cards keep
// their places until the rest of the interval has passed: were it 5 s with 2 s gone, the new
// ranking would come 3 s later.
void RecentDrawerModel::refreshStableOrder() {
  const auto visible = filteredItems();
  const auto now = clock().now();
  const double elapsed = platform::toSeconds(now - stableRankAt_);
  std::set<std::string> keys;
  for (const auto& [id, rank] : stableRank_) keys.insert(id);
  std::set<std::string> ids;
  for (const auto& conv : visible) ids.insert(conv.conversationID);
  if (stableRank_.empty() || !ranked_ || keys != ids || elapsed >= kOrderDebounceSeconds) {
    recomputeStableRank(visible);
    return;
  }
  // One postponed ranking is enough: it is not pushed back by further changes, and it reads the
  // list afresh when it runs, so it includes them.
  if (rankDebounce_) return;
  rankDebounce_ = std::make_unique<platform::TaskScope>();
  platform::postToMainAfter(platform::seconds(std::max(0.0, kOrderDebounceSeconds - elapsed)),
                            rankDebounce_->bind([this] {
                              rankDebounce_.reset();
                              recomputeStableRank(filteredItems());
                            }));
}

void RecentDrawerModel::recomputeStableRank(const std::vector<RecentConversation>& list) {
  auto sorted = list;
  sortByActivity(sorted);
  std::map<std::string, std::int64_t> rank;
  // Rank 0 is the newest conversation.
  for (std::size_t i = 0; i < sorted.size(); ++i) rank[sorted[i].conversationID] = static_cast<std::int64_t>(i);
  stableRank_ = std::move(rank);
  stableRankAt_ = clock().now();
  ranked_ = true;
  // A ranking made now calls off one that is still waiting.
  rankDebounce_.reset();
  // The ranks themselves are not observed, so this counter is what tells observers that the order
  // has changed.
  orderVersion.set(orderVersion.peek() + 1);
}

// ---- Menu and rename -----------------------------------------------------------------------------------------------

std::vector<RecentCardMenuEntry> RecentDrawerModel::contextMenu(const RecentConversation& conv) {
  std::vector<RecentCardMenuEntry> out;
  const auto& h = in_.handlers;
  const std::string& id = conv.conversationID;
  // Handler and conversation are copied into the action, so it still works after a reload has
  // replaced the list the card came from.
  auto call = [conv](const std::function<void(const RecentConversation&)>& handler) {
    return [handler, conv] { handler(conv); };
  };
  out.push_back({"Open", "arrow.up.forward.app", "recent-ctx-open-" + id, false,
                 [this, conv] { if (in_.handlers.onSelect) in_.handlers.onSelect(conv); }});
  if (h.onMarkAsRead) out.push_back({"Mark as Read", "checkmark.circle", "recent-ctx-mark-read-" + id, false, call(h.onMarkAsRead)});
  if (h.onCopyLink) out.push_back({"Copy Link", "link", "recent-ctx-copy-link-" + id, false, call(h.onCopyLink)});
  if (h.onCopyName && drawerHasText(conv.title)) {
    out.push_back({"Copy Name", "doc.on.doc", "recent-ctx-copy-name-" + id, false, call(h.onCopyName)});
  }
  // Renaming is a request to the conversation's URL, so without one, or for a draft, it is not
  // offered.
  if (!conv.isDraft && drawerHasText(conv.drevanURL)) {
    out.push_back({"Rename", "pencil", "recent-ctx-rename-" + id, false, [this, conv] { beginRename(conv); }});
  }
  out.push_back({});
  if (h.onDistill) {
    out.push_back({"Compact", "arrow.down.right.and.arrow.up.left", "recent-ctx-distill-" + id, false, call(h.onDistill)});
  }
  if (h.onOpenDiffViewer) {
    out.push_back({"Diff Viewer", "plus.forwardslash.minus", "recent-ctx-diff-" + id, false, call(h.onOpenDiffViewer)});
  }
  if (h.onOpenGitGraph) {
    out.push_back({"Git Graph", "custom.git.graph", "recent-ctx-git-graph-" + id, false,
                   call(h.onOpenGitGraph)});
  }
  if (h.onArchive) {
    out.push_back({});
    out.push_back({"Archive", "archivebox", "recent-ctx-archive-" + id, true, call(h.onArchive)});
  }
  return out;
}

void RecentDrawerModel::beginRename(const RecentConversation& conv) {
  // The text is set first, so that whoever reacts to `renaming` already finds the right title in
  // it.
  renameText.set(cardTitle(conv));
  renaming.set(conv);
}

void RecentDrawerModel::commitRename() {
  const auto conv = renaming.peek();
  // Cleared before the request starts, so a second commit finds no conversation and sends nothing.
  renaming.set(std::nullopt);
  if (!conv) return;
  tasks_.start([this, conv = *conv]() -> QCoro::Task<void> { co_await rename(conv); });
}

QCoro::Task<void> RecentDrawerModel::rename(RecentConversation conv) {
  const std::string name = trimmedName(renameText.peek());
  if (!drawerHasText(conv.drevanURL) || name.empty() || !in_.services.rename) co_return;
  // An unchanged title sends no request: " Plan " for "Plan", or "Untitled" left as it was on a
  // conversation without a title.
  if (name == cardTitle(conv)) co_return;
  // Kept in a flag so that the refresh runs outside the try block, where a failure of it is not
  // reported as a failed rename.
  bool renamed = false;
  try {
    (void)co_await tasks_.guard(in_.services.rename(*conv.drevanURL, conv.conversationID, name));
    renamed = true;
  } catch (const DrevanKit::APIError& error) {
    // The VM answers but does not know this request, so the message asks for an upgrade instead of
    // showing the bare error.
    if (error.kind() == DrevanKit::APIError::Kind::drevanEndpointMissing) {
      renameError.set("Drevan on " + conv.vmName + " is too old to rename conversations. Upgrade it and try again.");
    } else {
      renameError.set(platform::errorText(error));
    }
  } catch (const std::exception& error) {
    // A cancelled rename goes on as a cancellation and shows no error.
    platform::rethrowIfCancelled();
    renameError.set(platform::errorText(error));
  }
  if (renamed && in_.services.refreshConversationList) {
    // The name returned by the service is not used; the list is fetched from the VM again instead.
    co_await tasks_.guard(in_.services.refreshConversationList(*conv.drevanURL, conv.vmName));
  }
}

}  // namespace orvek
