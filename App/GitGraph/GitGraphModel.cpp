/*
 * Keeps the state of the graph screen: the loaded commits, the selection, the detail sheet, the
 * inline expansion and the diff to open. State changes are followed by changed(), and fetches run
 * as tasks in tasks_. Since the state can move on while a fetch is pending, each result is
 * compared with loads_, detailSheet_ or expandedHash_ before it is shown. The selection is one
 * string in two forms, a commit hash or an inlineFileKey(), and handleKey() tells them apart by
 * the '\x01'. Commit details go into detailCache_, which the sheet and the inline expansion share.
 */
#include "App/GitGraph/GitGraphModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QUrl>

#include <cmath>
#include <unordered_map>
#include <utility>

#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/GitLoadFailure.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIClientGit.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/Net.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Scheduler.h"

namespace orvek {

// The lambdas are coroutines whose captures live in the closure, not in the coroutine frame, so
// the source must outlive the calls it started. Their arguments are taken by value and therefore
// survive suspension.
GitGraphSource GitGraphSource::agent(std::shared_ptr<const APIClient> api, std::string drevanURL,
                                     std::optional<std::string> conversationID) {
  GitGraphSource source;
  source.graph = [api, drevanURL, conversationID](std::string cwd, int limit,
                                                   bool currentOnly) -> QCoro::Task<GitGraphResponse> {
    co_return co_await api->fetchGitGraph<GitGraphResponse>(drevanURL, std::move(cwd), limit, currentOnly,
                                                            conversationID);
  };
  source.detail = [api, drevanURL, conversationID](std::string cwd, std::string hash) -> QCoro::Task<GitCommitDetail> {
    co_return co_await api->fetchGitCommitDetail<GitCommitDetail>(drevanURL, std::move(cwd), std::move(hash),
                                                                  conversationID);
  };
  source.fileDiff = [api, drevanURL, conversationID](std::string cwd, std::string hash,
                                                     std::string path) -> QCoro::Task<GitFileDiffContent> {
    const QUrl url = gitFileDiffURL(drevanURL, hash, path, cwd, conversationID);
    auto reply = co_await api->send(api->makeRequest(url), std::string("git file diff"));
    // Checked before decoding, so that an error reply is not read as file content.
    APIClient::checkStatus(reply.response);
    co_return co_await APIClient::decodeResponse<GitFileDiffContent>(std::move(reply.data));
  };
  // Without a net, nowUnix stays empty and GitGraphModel::nowUnix() falls back to the system
  // clock.
  if (api && api->net()) {
    source.nowUnix = [net = api->net()] { return net->platform.scheduler().nowWall().unixSeconds(); };
  }
  return source;
}

// Encodes the path piece by piece so its slashes remain separators: "src/a b.cpp" becomes the
// segments "src" and "a b.cpp".
QUrl gitFileDiffURL(const std::string& drevanURL, const std::string& hash, const std::string& path,
                    const std::string& cwd, const std::optional<std::string>& conversationID) {
  std::string route = "/api/git/file-diff/" + PathSegment::encode(hash);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // At the last piece `slash` is npos, and substr() cuts the oversized length to what is left.
    route += "/" + PathSegment::encode(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  APIClient::QueryItems query{{"cwd", cwd}, {"to", std::string("self")}};
  APIClient::appendConversationIDQueryItem(query, conversationID);
  return APIClient::agentURL(drevanURL, route, query);
}

// Divisions round down: an age of 5400 seconds is 1.5 hours and reads "1h ago". A timestamp in the
// future gives a negative age and reads "just now". From 30 days on, the local date is shown.
std::string relativeCommitTime(std::int64_t timestamp, double nowUnix) {
  const double d = nowUnix - static_cast<double>(timestamp);
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(static_cast<std::int64_t>(d / 60)) + "m ago";
  if (d < 86400) return std::to_string(static_cast<std::int64_t>(d / 3600)) + "h ago";
  if (d < 2592000) return std::to_string(static_cast<std::int64_t>(d / 86400)) + "d ago";
  const QDate date = QDateTime::fromSecsSinceEpoch(timestamp).toLocalTime().date();
  return QLocale::system().toString(date, QLocale::ShortFormat).toStdString();
}

// The result serves both as the selection of a file row and as the key in collapsedFiles_, so the
// format must stay the same for both.
std::string inlineFileKey(const std::string& hash, const std::string& path) {
  return hash + '\x01' + path;
}

// No `to` means the diff runs to the working state: "1a2b..working", as against "1a2b..self" for
// the commit alone.
std::string DiffPick::id() const { return from + ".." + to.value_or("working"); }

namespace {

// Without a separator find() returns npos and the whole string comes back, so a bare hash is its
// own prefix.
std::string prefixOf(const std::string& selection) { return selection.substr(0, selection.find('\x01')); }

}  // namespace

GitGraphModel::GitGraphModel(Inputs inputs) : in_(std::move(inputs)), cwd_(in_.cwd) {}

// ---- loading and scope ----

QCoro::Task<void> GitGraphModel::load() {
  if (!hasDirectory()) co_return;
  // Numbers this load. If another starts while this one waits, the numbers differ below and the
  // older answer is dropped.
  const int gen = ++loads_;
  loading_ = true;
  errorText_.reset();
  changed();
  std::optional<GitGraphResponse> response;
  std::optional<std::string> failure;
  try {
    response = co_await tasks_.guard(
        in_.source.graph(*cwd_, limit_, branchScope_ == BranchScope::currentBranch));
  } catch (const std::exception&) {
    // A cancelled load must end here rather than be reported as a failure.
    platform::rethrowIfCancelled();
    failure = gitFailureReason("git graph");
  }
  // Leaves loading_ set, because the newer load is still running and will clear it.
  if (loads_ != gen) co_return;
  if (response) {
    data_ = std::move(response);
    // Picks a commit only if nothing is selected, so a reload keeps the user's choice. HEAD is
    // preferred, then the first commit.
    if (!selected_ && data_->commits && !data_->commits->empty()) {
      const auto& commits = *data_->commits;
      auto head = std::find_if(commits.begin(), commits.end(), [](const GitGraphCommit& c) { return c.isHead; });
      selected_ = head != commits.end() ? head->hash : commits.front().hash;
    }
  } else if (!data_) {
    // The error is kept only when there is nothing to show; after a failed refresh the old list
    // stays.
    errorText_ = failure;
  }
  loading_ = false;
  changed();
}

void GitGraphModel::startLoad() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await load(); });
}

// Raises the limit and fetches the list again from its start; there is no request for just the
// additional commits.
void GitGraphModel::loadMore() {
  limit_ += kMorePage;
  changed();
  startLoad();
}

void GitGraphModel::setBranchScope(BranchScope scope) {
  if (scope == branchScope_) return;
  branchScope_ = scope;
  // Dropping the data keeps commits of the old scope from showing meanwhile, and lets a failed
  // load set errorText_.
  data_.reset();
  changed();
  startLoad();
}

// directoryChosen runs last, when the new directory is in place and its load has been started.
void GitGraphModel::chooseDirectory(const std::string& path) {
  cwd_ = path;
  data_.reset();
  changed();
  startLoad();
  if (in_.directoryChosen) in_.directoryChosen(path);
}

// Choosing the directory already in use does nothing, so its data is not thrown away and reloaded.
void GitGraphModel::selectRecentDirectory(const std::string& path, const std::optional<std::string>& normalizedCwd) {
  if (normalizedCwd && path == *normalizedCwd) return;
  if (in_.saveRecent) in_.saveRecent(path);
  chooseDirectory(path);
}

double GitGraphModel::nowUnix() const {
  if (in_.source.nowUnix) return in_.source.nowUnix();
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Refreshes a list that has been loaded; without data, no load is started from here.
void GitGraphModel::appBecameActive() {
  if (data_) startLoad();
}

// A full answer suggests there is more: with a limit of 500, 500 commits offer the button and 499
// do not.
bool GitGraphModel::offersLoadMore() const {
  const std::size_t count = data_ && data_->commits ? data_->commits->size() : 0;
  return data_ && count >= static_cast<std::size_t>(limit_);
}

// Follows parent links from HEAD with an explicit stack, so long histories do not deepen the call
// stack. Empty when the data marks no commit as HEAD.
std::unordered_set<std::string> GitGraphModel::headReachableHashes() const {
  std::unordered_set<std::string> result;
  if (!data_ || !data_->commits) return result;
  const auto& commits = *data_->commits;
  std::unordered_map<std::string, const GitGraphCommit*> index;
  index.reserve(commits.size());
  for (const auto& c : commits) index.try_emplace(c.hash, &c);  // a repeated hash keeps its first commit
  auto head = std::find_if(commits.begin(), commits.end(), [](const GitGraphCommit& c) { return c.isHead; });
  if (head == commits.end()) return result;
  std::vector<std::string> stack{head->hash};
  while (!stack.empty()) {
    std::string hash = std::move(stack.back());
    stack.pop_back();
    if (!result.insert(hash).second) continue;  // each hash is expanded once, so cycles end
    auto it = index.find(hash);
    // A parent beyond the loaded commits counts as reachable but cannot be followed further.
    if (it == index.end() || !it->second->parents) continue;
    for (const auto& parent : *it->second->parents) {
      // Merely saves pushes; a hash can still be on the stack twice, which the insert above
      // catches.
      if (!result.count(parent)) stack.push_back(parent);
    }
  }
  return result;
}

std::vector<GitGraphCommit> GitGraphModel::displayedCommits() const {
  if (!data_ || !data_->commits) return {};
  if (branchScope_ != BranchScope::currentBranch) return *data_->commits;
  const auto reachable = headReachableHashes();
  // With no HEAD to start from, filtering would leave an empty list, so the commits are shown
  // unfiltered.
  if (reachable.empty()) return *data_->commits;
  std::vector<GitGraphCommit> shown;
  for (const auto& c : *data_->commits) {
    if (reachable.count(c.hash)) shown.push_back(c);
  }
  return shown;
}

std::string GitGraphModel::navigationTitle() const {
  if (in_.pickMode) return "Pick a commit";
  if (data_ && data_->currentBranch && !data_->currentBranch->empty()) return "git: " + *data_->currentBranch;
  return "Git Graph";
}

// Searches the filtered list, so a commit outside the branch scope is not found. Returns a copy,
// as the searched list is a temporary.
std::optional<GitGraphCommit> GitGraphModel::displayedCommit(const std::string& hash) const {
  for (auto& c : displayedCommits()) {
    if (c.hash == hash) return c;
  }
  return std::nullopt;
}

// ---- selection, actions and picks ----

void GitGraphModel::select(std::optional<std::string> value) {
  // An unchanged value stops here, without a changed() call.
  if (selected_ == value) return;
  selected_ = std::move(value);
  changed();
}

// The isHead test comes first and spares HEAD the walk over the history.
bool GitGraphModel::canDiffThrough(const GitGraphCommit& commit) const {
  return commit.isHead || headReachableHashes().count(commit.hash) > 0;
}

std::vector<CommitMenuItem> GitGraphModel::contextMenu(const GitGraphCommit& commit) const {
  std::vector<CommitMenuItem> items;
  items.push_back({CommitMenuItem::Action::single, "View single commit diff", "circle.fill",
                   "git-graph-ctx-single-" + commit.hash});
  if (canDiffThrough(commit)) {
    items.push_back({CommitMenuItem::Action::through, "Diff from here to now", "circle.dotted",
                     "git-graph-ctx-through-" + commit.hash});
  }
  items.push_back({CommitMenuItem::Action::copySHA, "Copy SHA", "doc.on.doc", "git-graph-ctx-copy-sha-" + commit.hash});
  return items;
}

// The two diff actions differ in the end point: "self" limits the diff to the commit, no value
// runs it up to the working state.
void GitGraphModel::runMenuItem(const GitGraphCommit& commit, CommitMenuItem::Action action) {
  switch (action) {
    case CommitMenuItem::Action::single: pickDiff(commit, std::string("self")); break;
    case CommitMenuItem::Action::through: pickDiff(commit, std::nullopt); break;
    case CommitMenuItem::Action::copySHA:
      if (in_.copyToClipboard) in_.copyToClipboard(commit.hash);
      break;
  }
}

// In pick mode the choice goes to the onPick callback, and no diff is opened here.
void GitGraphModel::pickDiff(const GitGraphCommit& commit, const std::optional<std::string>& to) {
  if (in_.pickMode && in_.onPick) {
    in_.onPick(commit.hash, to);
    return;
  }
  presentDiff(commit.hash, to);
}

// Takes one of three ways: hand over to openDiff if it is set, open the cover at once if no sheet
// is up, or close the sheet and open the cover after a delay.
void GitGraphModel::presentDiff(const std::string& from, const std::optional<std::string>& to) {
  if (in_.openDiff) {
    detailSheet_.reset();
    changed();
    in_.openDiff(cwd_, from, to);
    return;
  }
  if (!detailSheet_) {
    diffCover_ = DiffPick{from, to};
    changed();
    return;
  }
  detailSheet_.reset();
  changed();
  // The detail sheet closes first; the diff opens once it is gone.
  DiffPick pick{from, to};
  // Captures the pick by value, since `from` and `to` are references that may be gone when the
  // task resumes.
  tasks_.start([this, pick]() -> QCoro::Task<void> {
    try {
      co_await platform::sleep(platform::seconds(0.35), tasks_.token());
    } catch (const std::exception&) {
      // Cancellation stops the task before the cover opens; another failure of the wait falls
      // through and opens it.
      platform::rethrowIfCancelled();
    }
    diffCover_ = pick;
    changed();
  });
}

// Fixes the diff to the commit alone, with no question about the end point; askDiffChoice() is the
// path that leaves the choice pending.
void GitGraphModel::pickRow(const GitGraphCommit& commit) {
  selected_ = commit.hash;
  pendingChoice_.reset();
  changed();
  if (in_.onPick) {
    in_.onPick(commit.hash, std::string("self"));
  } else {
    presentDiff(commit.hash, std::string("self"));
  }
}

void GitGraphModel::askDiffChoice(const GitGraphCommit& commit) {
  selected_ = commit.hash;
  pendingChoice_ = commit;
  changed();
}

void GitGraphModel::clearPendingChoice() {
  if (!pendingChoice_) return;
  pendingChoice_.reset();
  changed();
}

void GitGraphModel::closeDiffCover() {
  if (!diffCover_) return;
  diffCover_.reset();
  changed();
}

// ---- detail sheet ----

void GitGraphModel::openDetailSheet(const GitGraphCommit& commit) {
  detailSheet_ = commit.hash;
  // A cached detail is shown at once. The loading flag is cleared too, as a fetch for another
  // commit may have set it.
  if (auto it = detailCache_.find(commit.hash); it != detailCache_.end()) {
    detail_ = it->second;
    detailLoading_ = false;
    changed();
    return;
  }
  detail_.reset();
  if (!hasDirectory()) {
    changed();
    return;
  }
  detailLoading_ = true;
  changed();
  const std::string hash = commit.hash;
  tasks_.start([this, hash]() -> QCoro::Task<void> {
    std::optional<GitCommitDetail> fetched;
    try {
      fetched = co_await tasks_.guard(in_.source.detail(*cwd_, hash));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
    }
    // Stored even if the sheet has moved on, so the fetch is not wasted. A failure is not stored,
    // and opening the sheet again retries.
    if (fetched) detailCache_[hash] = *fetched;
    // If the sheet was closed or shows another commit by now, detail_ is not this task's to
    // change.
    if (detailSheet_ == hash) {
      detail_ = std::move(fetched);
      detailLoading_ = false;
      changed();
    }
  });
}

void GitGraphModel::closeDetailSheet() {
  if (!detailSheet_) return;
  detailSheet_.reset();
  changed();
}

// Looks the hash up afresh, so the result is empty once a reload or scope change drops the commit
// from the list.
std::optional<GitGraphCommit> GitGraphModel::detailSheetCommit() const {
  if (!detailSheet_) return std::nullopt;
  return displayedCommit(*detailSheet_);
}

// ---- inline file diffs ----

const GitCommitDetail* GitGraphModel::cachedDetail(const std::string& hash) const {
  auto it = detailCache_.find(hash);
  return it == detailCache_.end() ? nullptr : &it->second;
}

void GitGraphModel::activateRow(const GitGraphCommit& commit) {
  if (in_.pickMode) {
    pickRow(commit);
    return;
  }
  // Activating the expanded row a second time folds it.
  if (expandedHash_ == commit.hash) {
    collapseInline();
    return;
  }
  selected_ = commit.hash;
  expandInline(commit);
}

// Replaces whatever was expanded, since one commit is open at a time. collapsedFiles_ is left
// alone; its keys contain the hash, so entries of another commit do not match.
void GitGraphModel::expandInline(const GitGraphCommit& commit) {
  expandedHash_ = commit.hash;
  // Unset means still loading; an empty list means the files are known to be none or could not be
  // loaded.
  expandedFiles_.reset();
  expandedFileContents_.clear();
  expandedTooBig_ = false;
  changed();
  tasks_.start([this, commit]() -> QCoro::Task<void> { co_await loadInlineFiles(commit); });
}

void GitGraphModel::collapseInline() {
  expandedHash_.reset();
  expandedFiles_.reset();
  expandedFileContents_.clear();
  expandedTooBig_ = false;
  collapsedFiles_.clear();
  changed();
}

void GitGraphModel::toggleInlineFile(const std::string& hash, const std::string& path) {
  const std::string key = inlineFileKey(hash, path);
  // The set holds the folded files, so a file starts unfolded. erase() returns 0 if the key was
  // absent, and then it is added.
  if (!collapsedFiles_.erase(key)) collapsedFiles_.insert(key);
  changed();
}

// Takes the commit by value, because a reload during the wait may replace the list it came from.
QCoro::Task<void> GitGraphModel::loadInlineFiles(GitGraphCommit commit) {
  if (!hasDirectory()) co_return;
  std::optional<GitCommitDetail> detail;
  if (const GitCommitDetail* cached = cachedDetail(commit.hash)) {
    detail = *cached;
  } else {
    try {
      detail = co_await tasks_.guard(in_.source.detail(*cwd_, commit.hash));
      detailCache_[commit.hash] = *detail;
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      detail.reset();
    }
  }
  // The row was folded or another expanded meanwhile; the detail stays cached, but the view is
  // left as it is.
  if (expandedHash_ != commit.hash) co_return;
  if (!detail) {
    expandedFiles_ = std::vector<GitCommitDetailFile>{};
    changed();
    co_return;
  }
  // Reaching a limit already counts as too big. The files are still listed, but their diffs are
  // not fetched.
  if (detail->files.size() >= kInlineFileLimit || detail->insTotal + detail->delTotal >= kInlineLineLimit) {
    expandedTooBig_ = true;
    expandedFiles_ = detail->files;
    changed();
    co_return;
  }
  expandedFiles_ = detail->files;
  changed();
  for (const auto& file : detail->files) {
    if (file.binary) continue;
    // One task per text file, so a slow diff does not hold up the others. The file is copied into
    // the lambda, as `detail` ends with this coroutine.
    tasks_.start([this, hash = commit.hash, file]() -> QCoro::Task<void> { co_await loadInlineFileDiff(hash, file); });
  }
}

QCoro::Task<void> GitGraphModel::loadInlineFileDiff(std::string hash, GitCommitDetailFile file) {
  if (!hasDirectory()) co_return;
  if (expandedFileContents_.count(file.path)) co_return;
  // This placeholder marks the file as being loaded, so a second call for the same path stops at
  // the test above. Paths suffice as keys because the map is cleared whenever a commit is expanded
  // or collapsed.
  expandedFileContents_[file.path] = GraphInlineFileState{};
  changed();
  std::optional<GitFileDiffContent> content;
  std::string failure;
  try {
    content = co_await tasks_.guard(in_.source.fileDiff(*cwd_, hash, file.path));
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    failure = "Couldn't load the changes of this file: " + gitFailureReason("file diff of " + file.path);
  }
  if (expandedHash_ != hash) co_return;
  GraphInlineFileState state;
  if (!content) {
    state.kind = GraphInlineFileState::Kind::error;
    state.message = failure;
  } else {
    state.info = GitFileInfo{file.path, "M", file.additions, file.deletions, false, std::nullopt};
    // A skipped file keeps its line counts but gets no diff metadata.
    if (content->skipReason()) {
      state.kind = GraphInlineFileState::Kind::skipped;
    } else {
      state.kind = GraphInlineFileState::Kind::loaded;
      state.meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(
          makeFileDiffMetadata(file.path, content->oldContent, content->newContent));
    }
  }
  expandedFileContents_[file.path] = std::move(state);
  changed();
}

// Returns whether the key was used; false leaves it to the caller.
bool GitGraphModel::handleKey(GraphKey key) {
  const bool isFile = selected_ && selected_->find('\x01') != std::string::npos;
  const std::string prefix = selected_ ? prefixOf(*selected_) : std::string();
  switch (key) {
    case GraphKey::returnKey: {
      if (!selected_) return false;
      if (isFile) {
        toggleInlineFile(prefix, selected_->substr(prefix.size() + 1));
        return true;
      }
      auto commit = displayedCommit(*selected_);
      if (!commit) return false;
      activateRow(*commit);
      return true;
    }
    case GraphKey::right: {
      if (!selected_) return false;
      if (isFile) {
        // The selection of a file row has the form of an inlineFileKey(), so it can be erased
        // directly.
        collapsedFiles_.erase(*selected_);
        changed();
        return true;
      }
      auto commit = displayedCommit(*selected_);
      if (!commit) return false;
      if (expandedHash_ == commit->hash) {
        // While the files are loading, or if there are none, the selection stays put but the key
        // still counts as used.
        if (expandedFiles_ && !expandedFiles_->empty()) {
          selected_ = inlineFileKey(commit->hash, expandedFiles_->front().path);
          changed();
        }
        return true;
      }
      selected_ = commit->hash;
      expandInline(*commit);
      return true;
    }
    case GraphKey::left:
      // Works from the expanded commit's row as well as from one of its file rows, since both have
      // the same prefix.
      if (!selected_ || expandedHash_ != prefix) return false;
      collapseInline();
      // The file rows disappear with the expansion, so the selection goes back to the commit.
      selected_ = prefix;
      changed();
      return true;
    case GraphKey::escape:
      if (!expandedHash_) return false;
      // Set before collapsing, so the changed() inside collapseInline() already sees the new
      // selection.
      if (selected_) selected_ = prefix;
      collapseInline();
      return true;
  }
  return false;
}

}  // namespace orvek
