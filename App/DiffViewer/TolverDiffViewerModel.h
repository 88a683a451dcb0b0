#pragma once

// The state and operations of the diff viewer screen: what changed in one git working directory on a VM (the
// working changes, one commit, or a run of commits through the newest state), loaded from the agent's git endpoints
// and laid out one file per page or as one continuous list.
//
//   TolverDiffViewerModel model({.api = api, .drevanURL = url, .initialCwd = "/repo"}, settings);
//   model.start();                       // loads the diff list and shows the commit asked for, else the default range
//   model.perform(DiffNavCommand::nextFile);
//
// Every load is guarded by a generation: a late reply of a directory, range or listing that is no longer shown never
// lands. Replies are decoded, hashed, checked for skipping and turned into file diffs off the main thread; the rest
// runs on the main thread. The view draws from the state and calls the operations; it holds no state of its own but
// its measured widths.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <QCoroTask>

#include "App/DiffViewer/DiffComments.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/NDVFileState.h"
#include "AppCore/Git/DiffFileTree.h"
#include "AppCore/Git/DiffNavigation.h"
#include "AppCore/Git/DiffRange.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "AppCore/Git/DiffViewedState.h"
#include "AppCore/Git/DiffViewerPreferences.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "TolverDiffs/DiffModel.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class APIClient;

// One entry of the viewer: a commit message or a changed file.
struct NDVEntry {
  std::variant<GitCommitMessage, GitFileInfo> kind;

  // "file:" + path, or "commit-message:" + hash.
  std::string id() const;
  bool isFile() const { return std::holds_alternative<GitFileInfo>(kind); }
  const GitFileInfo* file() const { return std::get_if<GitFileInfo>(&kind); }
  const GitCommitMessage* message() const { return std::get_if<GitCommitMessage>(&kind); }

  friend bool operator==(const NDVEntry&, const NDVEntry&) = default;
};

struct PendingChunkJump {
  enum class Position { first, last };
  std::string entryID;
  Position position = Position::first;
  friend bool operator==(const PendingChunkJump&, const PendingChunkJump&) = default;
};

// What two viewers with the same key carry over while the process lives.
struct NDVSnapshot {
  std::string cwd;
  std::optional<std::string> to;
  std::vector<GitDiffInfo> diffs;
  std::optional<std::string> gitRoot;
  std::optional<std::string> selectedDiff;
  std::vector<NDVEntry> entries;
  std::optional<CommitHighlights> highlights;
  std::map<std::string, NDVFileState> fileContents;
  std::map<std::string, std::string> contentHashes;
  int currentPageIndex = 0;
  int visibleEntryCount = 30;
  std::set<std::string> expandedSeparators;
  std::set<std::string> collapsedFolders;
  std::set<std::string> peeked;
  bool followsDefault = false;
};

// The whole-screen snapshots of the four keys stored most recently. Main thread only; nothing is written to disk.
class NDVSnapshotCache {
 public:
  explicit NDVSnapshotCache(std::size_t limit = 4) : limit_(limit) {}
  // A lookup does not count as a use.
  const NDVSnapshot* snapshot(const std::string& key) const;
  // Stores (replacing), moves the key to the newest place, then evicts the oldest keys beyond the limit.
  void store(NDVSnapshot snapshot, const std::string& key);
  const std::vector<std::string>& recent() const { return recent_; }

 private:
  std::size_t limit_;
  std::map<std::string, NDVSnapshot> snapshots_;
  std::vector<std::string> recent_;
};

// What the title says about the range shown.
struct RangeChip {
  enum class Kind { placeholder, single, range, working };
  Kind kind = Kind::placeholder;
  std::string label;     // placeholder: its text; single and range: the commit's label
  bool newest = false;   // single: the newest commit
  std::string endLabel;  // range: "HEAD" or "Now"
  std::int64_t count = 0;
  friend bool operator==(const RangeChip&, const RangeChip&) = default;
};

// The state a host toolbar shows for a viewer it drives.
struct DiffModeBridgeStatus {
  bool hasFileList = false;
  bool fileListBeside = false;
  bool showsFileListPane = false;
  bool fileListToggleInBar = false;
  std::string directoryLabel;
  bool splitFits = true;
  friend bool operator==(const DiffModeBridgeStatus&, const DiffModeBridgeStatus&) = default;
};

// Lets a host window drive a viewer from its own toolbar: the viewer writes its status (only when it differs), the
// host bumps a counter to ask for an action. Only a change of a counter counts; the values present when the viewer
// starts are not replayed. Main thread only.
class DiffModeBridge {
 public:
  platform::Observed<DiffModeBridgeStatus> status;
  platform::Observed<std::int64_t> fileListRequests{0};
  platform::Observed<std::int64_t> rangeRequests{0};
  platform::Observed<std::int64_t> directoryRequests{0};
  platform::Observed<std::int64_t> refreshRequests{0};

  void requestFileList() { fileListRequests.set(fileListRequests.peek() + 1); }
  void requestRange() { rangeRequests.set(rangeRequests.peek() + 1); }
  void requestDirectory() { directoryRequests.set(directoryRequests.peek() + 1); }
  void requestRefresh() { refreshRequests.set(refreshRequests.peek() + 1); }
};

// What the content area shows, in the order the tests run.
enum class ViewerContent { error, chooseDirectory, loading, pages, continuous, empty };

// The footer under the continuous list: how many entries stay hidden and what its two buttons reveal.
struct RevealFooter {
  int remaining = 0;
  int next = 0;
  bool offersAll = false;
  friend bool operator==(const RevealFooter&, const RevealFooter&) = default;
};
std::optional<RevealFooter> revealFooter(int entryCount, int visibleEntryCount);

// Entry assembly: commit messages, then files by highlight rank, then in file-tree order.
std::vector<NDVEntry> assembleEntries(const std::vector<GitFileInfo>& files,
                                      const std::vector<GitCommitMessage>& messages,
                                      const std::optional<CommitHighlights>& highlights,
                                      const std::map<std::string, std::vector<CommitHighlights::Highlight>>& byFile,
                                      const std::optional<std::string>& selectedDiff);
DiffFileListItem fileListItem(const NDVEntry& entry,
                              const std::map<std::string, std::vector<CommitHighlights::Highlight>>& byFile,
                              const std::optional<std::string>& selectedDiff);
// The first list entry (never "working") whose id is a prefix of the commit or has it as a prefix.
std::optional<GitDiffInfo> diffMatching(const std::string& commit, const std::vector<GitDiffInfo>& diffs);
RangeChip rangeChip(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                    const std::optional<std::string>& to);
std::string rangeTitle(const RangeChip& chip);
// entry id + "#chunk-" + k for each run of changed lines of a file diff.
std::vector<std::string> chunkIDs(const TolverDiffs::FileDiffMetadata& meta, const std::string& entryID);
// "Pick a directory" for an empty path, else its last component ("/" for "/").
std::string directoryName(const std::string& cwd);
// The diff font size in effect, times the text scale.
double effectiveDiffFontSize(double raw, double textScale);
// The agent path of one file's diff, each component one encoded segment; none when a component is empty, "." or
// "..", since such a path could aim the request at another endpoint.
std::optional<std::string> fileDiffPath(const std::string& diffID, const std::string& path);

class TolverDiffViewerModel {
 public:
  struct Inputs {
    std::shared_ptr<APIClient> api;
    std::string drevanURL;
    std::optional<std::string> initialCwd;
    std::optional<std::string> initialCommit;
    std::optional<std::string> initialTo;
    std::optional<std::string> conversationID;
    std::optional<DiffDraftTarget> draftTarget;
    bool embeddedInWindow = false;
    // A host toolbar that drives the viewer; none of the app's openers passes one.
    std::shared_ptr<DiffModeBridge> modeBridge;
    std::optional<std::string> snapshotKey;
    // The app's finished diff rows (AppServices::conversations.diffRows); none: each file keeps only its own.
    std::shared_ptr<RowCache> rowCache;
  };

  static constexpr int revealStep = 30;
  static constexpr double besideWidth = 640;

  // Restores the snapshot of `snapshotKey` from `cache` (none: no snapshots) when one is there.
  TolverDiffViewerModel(Inputs inputs, platform::UserDefaults& settings, std::shared_ptr<NDVSnapshotCache> cache);
  ~TolverDiffViewerModel();
  TolverDiffViewerModel(const TolverDiffViewerModel&) = delete;
  TolverDiffViewerModel& operator=(const TolverDiffViewerModel&) = delete;

  // Called after every change of the state.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Raised after a navigation asks to show an anchor: the anchor id and whether a chunk flash goes with it.
  std::function<void(const std::string&, bool)> onScrollToAnchor;

  const Inputs& inputs() const { return in_; }
  platform::UserDefaults& settings() const { return settings_; }

  // ---- State ----
  const std::string& cwd() const { return cwd_; }
  const std::optional<std::string>& to() const { return to_; }
  const std::vector<GitDiffInfo>& diffs() const { return diffs_; }
  const std::optional<std::string>& gitRoot() const { return gitRoot_; }
  const std::optional<std::string>& ignoreError() const { return ignoreError_; }
  const std::optional<std::string>& selectedDiff() const { return selectedDiff_; }
  const std::vector<NDVEntry>& entries() const { return entries_; }
  const std::optional<CommitHighlights>& highlights() const { return highlights_; }
  const std::map<std::string, std::vector<CommitHighlights::Highlight>>& highlightsByFile() const {
    return highlightsByFile_;
  }
  const std::map<std::string, NDVFileState>& fileContents() const { return fileContents_; }
  const std::set<std::string>& loadingFiles() const { return loadingFiles_; }
  bool loadingList() const { return loadingList_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<DiffNavAnchor>& anchors() const { return nav_.anchors; }
  const std::optional<std::string>& activeAnchor() const { return activeAnchor_; }
  const std::optional<std::string>& topFileID() const { return topFileID_; }
  int currentPageIndex() const { return currentPageIndex_; }
  const std::set<std::string>& collapsedFolders() const { return collapsedFolders_; }
  const std::map<std::string, std::string>& contentHashes() const { return contentHashes_; }
  const std::set<std::string>& peeked() const { return peeked_; }
  bool showFileListSheet() const { return showFileListSheet_; }
  double viewerWidth() const { return viewerWidth_; }
  double diffWidth() const { return diffWidth_; }
  const std::optional<PendingChunkJump>& pendingChunkJump() const { return pendingChunkJump_; }
  int visibleEntryCount() const { return visibleEntryCount_; }
  const std::set<std::string>& expandedSeparators() const { return expandedSeparators_; }
  const std::string& draftText() const { return draftText_; }
  bool restoredSnapshot() const { return restoredSnapshot_; }
  bool followsDefault() const { return followsDefault_; }
  bool refreshing() const { return refreshing_; }
  bool didLoad() const { return didLoad_; }
  bool showRangePicker() const { return showRangePicker_; }
  bool showCwdPicker() const { return showCwdPicker_; }

  // ---- Stored settings ----
  bool pageMode() const;
  bool collapseUnchanged() const;
  bool showFileList() const;
  bool showViewed() const;
  TolverDiffLayout layoutChoice() const;
  double diffFontSizeRaw() const;
  void setPageMode(bool on);
  // The stored settings changed (this screen's menu, another screen's, or the model's own setters): a switch of the
  // page mode loads what the other layout shows and carries the place over.
  void settingsChanged();

  // ---- Derived ----
  bool hasFileList() const;
  // The file list sits beside the diff: the setting on, the screen at least 640 wide and something to list.
  bool fileListBeside() const;
  bool usesSplitLayout() const;
  bool splitFits() const;
  ViewerContent content() const;
  RangeChip rangeChip() const;
  std::string rangeTitle() const;
  std::string directoryName() const;
  DiffModeBridgeStatus bridgeStatus() const;
  std::vector<DiffFileListItem> fileListItems() const;
  // The file list's rows; worked out off the main thread with the entries of each load, made again here only when
  // the folded folders, the highlights or the range changed since.
  const std::vector<DiffFileTree::Row>& fileListRows() const;
  std::int64_t fileCount() const;
  bool isMarkedViewed(const NDVEntry& entry) const;
  std::set<std::string> viewedEntryIDs() const;
  std::vector<std::string> collapsedViewedIDs() const;
  std::optional<std::string> currentEntryID() const;
  const NDVEntry* currentPageEntry() const;
  const NDVEntry* entry(const std::string& id) const;
  std::optional<RevealFooter> footer() const { return revealFooter(int(entries_.size()), visibleEntryCount_); }
  // The chunk counter of the navigation bar: the position of the active chunk among all chunks and their number.
  std::pair<int, int> chunkCounter() const;
  // The file counter: the position of the current file among the file entries and their number.
  std::pair<int, int> fileCounter() const;
  // The entries (as ids) and anchors in order, with the active anchor as cursor; kept up to date, not made per call.
  const DiffNavigator& navigator() const;
  // The index of the entry with this id.
  std::optional<std::size_t> indexOfEntry(const std::string& id) const;
  // Bumped by every change of `entries` and of `fileContents` by a file load (views cache what they derive).
  std::uint64_t entriesVersion() const { return entriesVersion_; }
  std::uint64_t contentsVersion() const { return contentsVersion_; }
  // Whether the last move to an anchor stays within what is shown (the view glides there) rather than turning the
  // page or revealing more entries (it jumps).
  bool scrollAnimates() const { return scrollAnimates_; }
  // The comments of the draft about one entry: a file's by its exact path, a commit's by a hash prefix it begins
  // with; in draft order.
  std::vector<DiffDraftComment> draftComments(const NDVEntry& entry) const;
  // The index of the current entry (0 without entries): the page, else the file at the top, else the active
  // anchor's entry.
  int currentEntryIndex() const;

  // ---- Loading ----
  // Starts the first load (a refresh in place for a restored snapshot) and, with a mode bridge, publishes the
  // status and starts following the host's requests.
  void start();
  // The window came to the front: a viewer without a mode bridge refreshes itself (a bridged one leaves it to the
  // host).
  void sceneBecameActive();
  QCoro::Task<void> loadDiffList();
  QCoro::Task<void> selectRange(std::string id, std::optional<std::string> to);
  QCoro::Task<void> refresh();
  QCoro::Task<void> loadFileDiff(NDVEntry entry);
  bool isCurrent(const std::string& cwd, const std::optional<std::string>& selectedDiff,
                 const std::optional<std::string>& to) const;
  void applyHighlights(const std::optional<CommitHighlights>& highlights);
  // Starts the refresh as a task of the screen.
  void startRefresh();
  void startLoadDiffList();

  // ---- User actions ----
  void pickRange(std::string id, std::optional<std::string> to);
  void setShowRangePicker(bool shown);
  void setShowCwdPicker(bool shown);
  // A directory picked in the menu or the picker: saved, then one load of its diff list.
  void pickDirectory(const std::string& path);
  void setViewed(bool viewed, const std::string& entryID);
  void toggleViewed(const std::string& entryID);
  void togglePeek(const std::string& entryID);
  void toggleFolder(const std::string& key);
  void toggleSeparator(const std::string& id);
  void markCurrentViewedAndAdvance();
  // The file-list toggle: flips the setting from 640 wide, else shows the sheet.
  void fileListToggle();
  void setShowFileListSheet(bool shown);
  void ignore(const std::string& pattern);
  QCoro::Task<void> addToGitignore(std::string pattern);
  void clearIgnoreError();
  void perform(DiffNavCommand command);
  void jumpToEntry(const std::string& entryID);
  void jumpToAnchor(const std::string& anchorID);
  void setPage(int index);
  void showNextFiles();
  void showAllFiles();
  void setWidths(double viewerWidth, double diffWidth);
  // Continuous mode: the header offsets of the rendered files (entry id → top relative to the visible area).
  void updateTopFile(const std::vector<std::pair<std::string, double>>& offsets);
  // The user scrolled: later content growth no longer re-pins the active anchor.
  void userScrolled(const std::optional<std::string>& anchorNearTop);
  void modeDidChange(bool pageMode);
  // Whether the screen has a conversation draft that takes review comments; without one no comment is offered.
  bool takesComments() const;
  // Appends the comment to the conversation draft; false when the draft could not take it (a send holds it), so the
  // caller keeps the comment.
  bool addComment(const DiffCommentTarget& target, const std::string& text);

  // ---- Layout helpers the view calls ----
  void syncPage();
  void loadVisibleEntries();
  void ensureLoaded(const std::string& entryID);
  void rebuildAnchors();
  // One entry's anchors again (its diff arrived), the others kept.
  void updateAnchorsOf(const std::string& entryID);
  std::optional<std::string> firstAnchorID(const std::string& entryID) const;
  // The saved state, stored when the snapshot rules allow.
  void saveSnapshot();

  // Test hook: how many per-file requests were sent.
  int fileRequests() const { return fileRequests_; }
  // Test hook: how many replies arrived for a directory, range or listing no longer shown and were dropped.
  int droppedReplies() const { return droppedReplies_; }

 private:
  struct LoadedEntries {
    std::optional<CommitHighlights> highlights;
    std::vector<NDVEntry> entries;
    // The file list's rows of these entries with the folders folded when the load started.
    std::vector<DiffFileTree::Row> fileRows;
    std::set<std::string> fileRowsFolders;
  };
  // What the file list's rows are made of besides the entries' version.
  struct FileRowsKey {
    std::uint64_t entriesVersion = 0;
    std::set<std::string> folders;
    bool byImportance = false;
    std::size_t highlightedFiles = 0;
    std::optional<std::string> selectedDiff;
    friend bool operator==(const FileRowsKey&, const FileRowsKey&) = default;
  };
  FileRowsKey fileRowsKey() const;
  // Takes a load's entries (and the file list's rows made with them when they still fit).
  void takeEntries(LoadedEntries& loaded);
  QCoro::Task<LoadedEntries> loadEntries(std::string id, std::optional<std::string> to);
  QCoro::Task<void> applyDiffList(GitDiffsResponse response);
  void loadPageNeighbourhood();
  void startLoad(const NDVEntry& entry);
  void scrollToAnchor(const std::string& anchorID, bool flash);
  void resolvePendingChunkJump();
  void apply(const std::optional<DiffNavTarget>& target);
  std::set<std::string> visibleIDs() const;
  void changed();
  void entriesChanged();
  void anchorsOfEntry(std::size_t index, bool collapsed, std::vector<DiffNavAnchor>& out);
  bool collapsedAsViewed(const NDVEntry& e) const;
  void anchorsDidChange(bool differs);
  void publishStatus();
  void watchBridge();
  void bridgeRequestsChanged();

  Inputs in_;
  platform::UserDefaults& settings_;
  std::shared_ptr<NDVSnapshotCache> cache_;
  std::function<void()> onChange_;

  std::string cwd_;
  std::optional<std::string> to_;
  std::vector<GitDiffInfo> diffs_;
  std::optional<std::string> gitRoot_;
  std::optional<std::string> ignoreError_;
  std::optional<std::string> selectedDiff_;
  std::vector<NDVEntry> entries_;
  std::optional<CommitHighlights> highlights_;
  std::map<std::string, std::vector<CommitHighlights::Highlight>> highlightsByFile_;
  std::map<std::string, NDVFileState> fileContents_;
  std::set<std::string> loadingFiles_;
  bool loadingList_ = false;
  std::optional<std::string> error_;
  bool showCwdPicker_ = false;
  bool showRangePicker_ = false;
  // The navigator's entries mirror `entries_`; its anchors are the screen's anchors, each entry's run starting at
  // `anchorStarts_[index]` (one more start closes the last run; empty until the first rebuild).
  mutable DiffNavigator nav_;
  std::vector<std::size_t> anchorStarts_;
  std::unordered_map<std::string, std::size_t> entryIndex_;
  mutable std::optional<FileRowsKey> fileRowsKey_;
  mutable std::vector<DiffFileTree::Row> fileRows_;
  std::uint64_t entriesVersion_ = 0;
  std::uint64_t contentsVersion_ = 0;
  bool scrollAnimates_ = false;
  // Each loaded file's chunk ids, with the diff they were worked out from.
  std::unordered_map<std::string, std::pair<std::shared_ptr<const TolverDiffs::FileDiffMetadata>, std::vector<std::string>>>
      chunkIDCache_;
  std::optional<std::string> activeAnchor_;
  std::optional<std::string> topFileID_;
  int currentPageIndex_ = 0;
  std::set<std::string> collapsedFolders_;
  DiffViewedState viewedState_;
  std::map<std::string, std::string> contentHashes_;
  std::set<std::string> peeked_;
  bool showFileListSheet_ = false;
  double viewerWidth_ = 0;
  double diffWidth_ = 0;
  std::optional<PendingChunkJump> pendingChunkJump_;
  bool scrollIsProgrammatic_ = false;
  // The page mode the screen last laid out for.
  bool shownPageMode_ = true;
  int visibleEntryCount_ = revealStep;
  std::set<std::string> expandedSeparators_;
  std::optional<std::string> flashChunkID_;
  std::uint64_t flashNonce_ = 0;
  std::string draftText_;
  bool restoredSnapshot_ = false;
  bool followsDefault_ = false;
  bool refreshing_ = false;
  bool didLoad_ = false;

  // One per list load and one per selection: a reply of an older one is dropped.
  std::uint64_t listGeneration_ = 0;
  std::uint64_t selectionGeneration_ = 0;
  int fileRequests_ = 0;
  int droppedReplies_ = 0;
  // The bridge's counters as last acted on, and the watch on them.
  std::array<std::int64_t, 4> bridgeSeen_{};
  platform::ObservationHandle bridgeWatch_;
  bool started_ = false;
  platform::TaskScope tasks_;
};

}  // namespace orvek
