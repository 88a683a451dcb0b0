#pragma once

// The state of the git graph screen of one VM working directory, widget-free and main-thread only: the loads of the
// graph (200 commits, then 500 more at a time) with their generation guard, the branch scope and its HEAD filter,
// the commit actions and diff picks, the inline file diffs of one open commit with their limits, the keyboard
// commands over commit and file rows, and the commit detail shown by the detail sheet.
//
//   GitGraphModel model({.source = GitGraphSource::agent(api, url, conversationID), .cwd = "/home/u/app"});
//   model.load();                      // started in the model's own task scope
//   model.displayedCommits();          // what the list shows
//   model.activateRow(commit);         // opens or closes the commit's files under its row
//
// Every change bumps `revision`, which the view observes. Loads may overlap: only the newest one changes the
// state. Inline results that arrive after their commit was closed are dropped. Subjects, refs and paths from the
// agent are plain text; a file path with a "." or ".." component is never sent to the agent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QCoro/QCoroTask>

#include "AppCore/Git/GitWire.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "TolverDiffs/DiffModel.h"

class QUrl;

namespace orvek {

class APIClient;

// Where the model gets its data; the agent's source goes through the API client, tests give their own.
struct GitGraphSource {
  std::function<QCoro::Task<GitGraphResponse>(std::string cwd, int limit, bool currentBranchOnly)> graph;
  std::function<QCoro::Task<GitCommitDetail>(std::string cwd, std::string hash)> detail;
  std::function<QCoro::Task<GitFileDiffContent>(std::string cwd, std::string hash, std::string path)> fileDiff;
  // The calendar time the ages are measured at, in seconds since 1970 (the app's clock); none: the system's.
  std::function<double()> nowUnix;

  static GitGraphSource agent(std::shared_ptr<const APIClient> api, std::string drevanURL,
                              std::optional<std::string> conversationID);
};

// GET drevanURL + "/api/git/file-diff/" + hash + "/" + path with "cwd", "to" = "self" and the conversation id: the
// hash and every path component go in as one encoded segment each. Throws APIError::serverMessage for an empty,
// "." or ".." component and APIError::badDrevanURL for a base URL the builder refuses.
QUrl gitFileDiffURL(const std::string& drevanURL, const std::string& hash, const std::string& path,
                    const std::string& cwd, const std::optional<std::string>& conversationID);

// The age of a commit `timestamp` (seconds since 1970) at `nowUnix`: "just now", "5m ago", "3h ago", "2d ago", then
// the short date in the user's locale and time zone.
std::string relativeCommitTime(std::int64_t timestamp, double nowUnix);

// The selection tag of a file row: hash, U+0001, path.
std::string inlineFileKey(const std::string& hash, const std::string& path);

enum class BranchScope { currentBranch, allBranches };

struct DiffPick {
  std::string from;
  std::optional<std::string> to;  // "self": the commit alone; none: through the working tree
  friend bool operator==(const DiffPick&, const DiffPick&) = default;
  // from + ".." + (to or "working")
  std::string id() const;
};

struct GraphInlineFileState {
  enum class Kind { loaded, error, loading, skipped };
  Kind kind = Kind::loading;
  GitFileInfo info;
  std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta;  // loaded only
  std::string message;                                      // error only: "Error: " follows in the view
};

// One entry of a commit's context menu.
struct CommitMenuItem {
  enum class Action { single, through, copySHA };
  Action action;
  std::string label;
  std::string symbol;
  std::string identifier;
};

enum class GraphKey { returnKey, right, left, escape };

class GitGraphModel {
 public:
  // Commits too big to open inline: this many files, or this many changed lines.
  static constexpr std::size_t kInlineFileLimit = 26;
  static constexpr std::int64_t kInlineLineLimit = 4001;
  static constexpr int kFirstPage = 200;
  static constexpr int kMorePage = 500;

  struct Inputs {
    GitGraphSource source;
    std::optional<std::string> cwd;
    bool pickMode = false;
    std::function<void(const std::string& from, const std::optional<std::string>& to)> onPick;
    std::function<void(const std::optional<std::string>& cwd, const std::string& from,
                       const std::optional<std::string>& to)>
        openDiff;
    std::function<void(const std::string&)> copyToClipboard;
    // Saves a directory picked from the recents menu.
    std::function<void(const std::string&)> saveRecent;
    // Told of each directory the user picks to show.
    std::function<void(const std::string&)> directoryChosen;
  };

  explicit GitGraphModel(Inputs inputs);

  platform::Observed<std::uint64_t> revision{0};

  // ---- loading and scope ----
  QCoro::Task<void> load();
  void startLoad();
  void loadMore();
  void setBranchScope(BranchScope scope);
  void chooseDirectory(const std::string& path);
  // `normalizedCwd`: the current directory less its trailing "/"; choosing it again does nothing.
  void selectRecentDirectory(const std::string& path, const std::optional<std::string>& normalizedCwd);
  void appBecameActive();

  const std::optional<std::string>& cwd() const { return cwd_; }
  bool hasDirectory() const { return cwd_ && !cwd_->empty(); }
  const std::optional<GitGraphResponse>& data() const { return data_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  int limit() const { return limit_; }
  int loads() const { return loads_; }
  BranchScope branchScope() const { return branchScope_; }
  bool pickMode() const { return in_.pickMode; }
  // Now, for the rows' ages.
  double nowUnix() const;
  // The number of commits in the response is at least the limit.
  bool offersLoadMore() const;

  std::vector<GitGraphCommit> displayedCommits() const;
  std::unordered_set<std::string> headReachableHashes() const;
  // "Pick a commit", "git: <branch>" or "Git Graph".
  std::string navigationTitle() const;

  // ---- selection, actions and picks ----
  const std::optional<std::string>& selected() const { return selected_; }
  void select(std::optional<std::string> value);
  bool canDiffThrough(const GitGraphCommit& commit) const;
  std::vector<CommitMenuItem> contextMenu(const GitGraphCommit& commit) const;
  void runMenuItem(const GitGraphCommit& commit, CommitMenuItem::Action action);
  void pickDiff(const GitGraphCommit& commit, const std::optional<std::string>& to);
  void presentDiff(const std::string& from, const std::optional<std::string>& to);
  void pickRow(const GitGraphCommit& commit);
  void askDiffChoice(const GitGraphCommit& commit);
  const std::optional<GitGraphCommit>& pendingChoice() const { return pendingChoice_; }
  void clearPendingChoice();
  const std::optional<DiffPick>& diffCover() const { return diffCover_; }
  void closeDiffCover();

  // ---- detail sheet ----
  // Shows the sheet of the commit, with its detail from the cache or fetched while `detailLoading` holds.
  void openDetailSheet(const GitGraphCommit& commit);
  void closeDetailSheet();
  const std::optional<std::string>& detailSheet() const { return detailSheet_; }
  const std::optional<GitCommitDetail>& detail() const { return detail_; }
  bool detailLoading() const { return detailLoading_; }
  // The displayed commit of the open sheet, or none.
  std::optional<GitGraphCommit> detailSheetCommit() const;

  // ---- inline file diffs ----
  void activateRow(const GitGraphCommit& commit);
  void expandInline(const GitGraphCommit& commit);
  void collapseInline();
  void toggleInlineFile(const std::string& hash, const std::string& path);
  // Answers whether the key was handled.
  bool handleKey(GraphKey key);

  const std::optional<std::string>& expandedHash() const { return expandedHash_; }
  const std::optional<std::vector<GitCommitDetailFile>>& expandedFiles() const { return expandedFiles_; }
  const std::map<std::string, GraphInlineFileState>& expandedFileContents() const { return expandedFileContents_; }
  bool expandedTooBig() const { return expandedTooBig_; }
  bool isFileCollapsed(const std::string& key) const { return collapsedFiles_.count(key) > 0; }
  const GitCommitDetail* cachedDetail(const std::string& hash) const;

  platform::TaskScope& tasks() { return tasks_; }

 private:
  void changed() { revision.increment(); }
  QCoro::Task<void> loadInlineFiles(GitGraphCommit commit);
  QCoro::Task<void> loadInlineFileDiff(std::string hash, GitCommitDetailFile file);
  std::optional<GitGraphCommit> displayedCommit(const std::string& hash) const;

  Inputs in_;
  std::optional<std::string> cwd_;
  int loads_ = 0;
  std::optional<GitGraphResponse> data_;
  bool loading_ = false;
  std::optional<std::string> errorText_;
  std::optional<std::string> selected_;
  std::optional<GitCommitDetail> detail_;
  bool detailLoading_ = false;
  std::map<std::string, GitCommitDetail> detailCache_;
  std::optional<std::string> detailSheet_;
  std::optional<DiffPick> diffCover_;
  int limit_ = kFirstPage;
  std::optional<std::string> expandedHash_;
  std::optional<std::vector<GitCommitDetailFile>> expandedFiles_;
  std::map<std::string, GraphInlineFileState> expandedFileContents_;
  bool expandedTooBig_ = false;
  std::set<std::string> collapsedFiles_;
  std::optional<GitGraphCommit> pendingChoice_;
  BranchScope branchScope_ = BranchScope::currentBranch;
  platform::TaskScope tasks_;
};

}  // namespace orvek
