/*
 * Holds the state of a git diff viewer and fills it in stages: the diff list of a directory, the
 * entries of one range, then the diffs of the files near what is shown. The loads are coroutines
 * in tasks_ that compare generation counters after waiting, so a late reply does not overwrite a
 * newer choice. entriesChanged() follows every replacement of entries_ and renews the lookups
 * built from it, while the anchors used for navigation are rebuilt separately as contents arrive.
 * State changes are announced through changed(), which updates the mode bridge before calling the
 * observer.
 */
#include "App/DiffViewer/TolverDiffViewerModel.h"


#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/GitLoadFailure.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"
#include "DrevanKit/APIError.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/ErrorText.h"
#include "Platform/ReleaseOffMain.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

constexpr const char* kShowFileListKey = "TolverDiffViewer.showFileList";

// Looks for the stored object first, so a key that was never written gives the fallback and not a
// plain false. showFileList() depends on this to start out as true.
bool storedFlag(const platform::UserDefaults& store, const char* key, bool fallback) {
  if (!store.object(key)) return fallback;
  return store.boolForKey(key);
}

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

bool startsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}


}  // namespace

// ---- Values ----

std::string NDVEntry::id() const {
  // The two prefixes keep a file whose path looks like a hash apart from a commit message. The id
  // is the key of the content, hash and peek maps, and chunk anchor ids are built by appending to
  // it.
  if (const auto* f = file()) return "file:" + f->path;
  return "commit-message:" + message()->hash;
}

// The pointer leads into the map and holds until store() replaces or evicts that key. Reading does
// not move the key in recent_, so eviction goes by the last store, not the last use.
const NDVSnapshot* NDVSnapshotCache::snapshot(const std::string& key) const {
  auto it = snapshots_.find(key);
  return it == snapshots_.end() ? nullptr : &it->second;
}

// recent_ lists each stored key once, oldest store first, which is why the key is erased before it
// is appended. With a limit of 2, storing A, B, A, C leaves B, A, C for a moment; B is then
// evicted.
void NDVSnapshotCache::store(NDVSnapshot snapshot, const std::string& key) {
  snapshots_[key] = std::move(snapshot);
  std::erase(recent_, key);
  recent_.push_back(key);
  while (recent_.size() > limit_) {
    snapshots_.erase(recent_.front());
    recent_.erase(recent_.begin());
  }
}

// With 50 entries and 10 visible, 40 remain: the next step is the smaller of 40 and revealStep,
// and the last flag is true because 40 is at least 31. No footer is given once everything is
// visible, even if the visible count exceeds the entry count.
std::optional<RevealFooter> revealFooter(int entryCount, int visibleEntryCount) {
  const int remaining = std::max(entryCount - visibleEntryCount, 0);
  if (remaining == 0) return std::nullopt;
  return RevealFooter{remaining, std::min(remaining, TolverDiffViewerModel::revealStep), remaining >= 31};
}

DiffFileListItem fileListItem(const NDVEntry& entry,
                              const std::map<std::string, std::vector<CommitHighlights::Highlight>>& byFile,
                              const std::optional<std::string>& selectedDiff) {
  DiffFileListItem item;
  item.entryID = entry.id();
  if (const auto* file = entry.file()) {
    item.path = file->path;
    // An old path wins over the status that came with the file, so a moved file is listed as
    // renamed whatever its status says.
    item.status = file->oldPath ? std::string("renamed") : file->status;
    item.additions = file->additions;
    item.deletions = file->deletions;
    auto it = byFile.find(file->path);
    item.highlightCount = it == byFile.end() ? 0 : std::int64_t(it->second.size());
    // Only a file newly added in the working changes can be ignored; the same file in a commit
    // range cannot.
    item.ignorable = selectedDiff == std::string(DiffRange::workingID) && file->status == "added";
  } else {
    const auto* message = entry.message();
    // A commit without a subject is listed by the first eight characters of its hash.
    item.path = message->subject.empty() ? prefix(message->hash, 8) : message->subject;
  }
  return item;
}

// Puts the commit messages before the files, orders the files by the highlights when there are
// any, then applies the order that DiffFileTree::fileOrder gives for the matching list items. It
// works on its arguments alone, which lets loadEntries() run it off the main thread.
std::vector<NDVEntry> assembleEntries(const std::vector<GitFileInfo>& files,
                                      const std::vector<GitCommitMessage>& messages,
                                      const std::optional<CommitHighlights>& highlights,
                                      const std::map<std::string, std::vector<CommitHighlights::Highlight>>& byFile,
                                      const std::optional<std::string>& selectedDiff) {
  std::vector<NDVEntry> flat;
  flat.reserve(messages.size() + files.size());
  for (const auto& message : messages) flat.push_back({message});
  const auto ordered = highlights ? highlights->ordered(files, [](const GitFileInfo& f) { return f.path; }) : files;
  for (const auto& file : ordered) flat.push_back({file});

  // The pointers lead into flat, which must not grow or move from here until the result is built.
  std::unordered_map<std::string, const NDVEntry*> byID;
  std::vector<DiffFileListItem> items;
  items.reserve(flat.size());
  for (const auto& entry : flat) {
    byID.try_emplace(entry.id(), &entry);
    items.push_back(fileListItem(entry, byFile, selectedDiff));
  }
  std::vector<NDVEntry> result;
  result.reserve(flat.size());
  for (const auto& id : DiffFileTree::fileOrder(items, highlights.has_value())) {
    auto it = byID.find(id);
    if (it != byID.end()) result.push_back(*it->second);
  }
  // If fileOrder left out an id or gave one that is not known, the counts differ, and the plain
  // order is returned so that no entry is lost.
  if (result.size() != flat.size()) return flat;
  return result;
}

// Either side may be the abbreviated one: commit "abc1234" matches id "abc1234def" and the other
// way round. The first match in list order wins.
std::optional<GitDiffInfo> diffMatching(const std::string& commit, const std::vector<GitDiffInfo>& diffs) {
  if (commit.empty()) return std::nullopt;
  for (const auto& diff : diffs) {
    // An empty id has to be skipped here because an empty prefix matches every commit.
    if (diff.id == DiffRange::workingID || diff.id.empty()) continue;
    if (startsWith(commit, diff.id) || startsWith(diff.id, commit)) return diff;
  }
  return std::nullopt;
}

// For working changes with 3 files followed by commits c1, c2, c3, selecting c3 with no end gives
// position 2, so a count of 3 and the end label "Now". With the self-only end it gives a single
// chip whose flag is false, as c3 is not the first commit. A selection that is not in the list
// keeps its eight-character label and counts as 1.
RangeChip rangeChip(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                    const std::optional<std::string>& to) {
  if (!selectedDiff) return {RangeChip::Kind::placeholder, "Diff"};
  if (*selectedDiff == DiffRange::workingID) return {RangeChip::Kind::working};
  std::string label = prefix(*selectedDiff, 8);
  std::int64_t position = 0;
  bool found = false;
  std::int64_t index = 0;
  for (const auto& diff : diffs) {
    if (diff.id == DiffRange::workingID) continue;
    if (diff.id == *selectedDiff) {
      label = diff.message;
      position = index;
      found = true;
      break;
    }
    ++index;
  }
  if (to == std::string(DiffRange::selfOnly)) {
    return {RangeChip::Kind::single, label, found && position == 0};
  }
  // The range is said to end at HEAD unless the working entry holds changed files; a working entry
  // with none leaves "HEAD" in place.
  std::string end = "HEAD";
  for (const auto& diff : diffs) {
    if (diff.id == DiffRange::workingID) {
      if (diff.filesCount > 0) end = "Now";
      break;
    }
  }
  return {RangeChip::Kind::range, label, false, end, found ? position + 1 : 1};
}

std::string rangeTitle(const RangeChip& chip) {
  switch (chip.kind) {
    case RangeChip::Kind::placeholder: return chip.label;
    case RangeChip::Kind::single: return chip.label;
    case RangeChip::Kind::working: return "Working Changes";
    case RangeChip::Kind::range:
      return std::to_string(chip.count) + " commit" + (chip.count == 1 ? "" : "s") + " from " + chip.label +
             " through " + chip.endLabel;
  }
  return chip.label;
}

// One id stands for a run of adjacent change blocks. A hunk of context, change, change, context,
// change gives "#chunk-0" and "#chunk-1", and the numbers go on in the next hunk, so they are
// unique within the entry.
std::vector<std::string> chunkIDs(const TolverDiffs::FileDiffMetadata& meta, const std::string& entryID) {
  std::vector<std::string> ids;
  bool inRun = false;
  for (const auto& hunk : meta.hunks) {
    inRun = false;  // the folded lines between hunks end a run
    for (const auto& block : hunk.hunkContent) {
      const bool change = TolverDiffs::tagOf(block) == TolverDiffs::HunkContentTag::change;
      if (change && !inRun) ids.push_back(entryID + "#chunk-" + std::to_string(ids.size()));
      inRun = change;
    }
  }
  return ids;
}

// "/home/work/app/" gives "app". Stripping stops at one character, so "/" survives and is returned
// as it is instead of as an empty name.
std::string directoryName(const std::string& cwd) {
  if (cwd.empty()) return "Pick a directory";
  std::string trimmed = cwd;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return "/";
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

double effectiveDiffFontSize(double raw, double textScale) { return DiffFontSize::effective(raw) * textScale; }

// Encodes the path piece by piece, so its slashes stay separators in the request and are not
// encoded themselves: "src/a.txt" adds two segments. One piece that cannot be encoded voids the
// whole path, which loadFileDiff() shows as an error of that file.
std::optional<std::string> fileDiffPath(const std::string& diffID, const std::string& path) {
  auto id = PathSegment::encoded(diffID);
  if (!id) return std::nullopt;
  std::string out = "/api/git/file-diff/" + *id;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    auto segment = PathSegment::encoded(std::string_view(path).substr(start, slash == std::string::npos
                                                                                  ? std::string::npos
                                                                                  : slash - start));
    if (!segment) return std::nullopt;
    out += "/" + *segment;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// ---- The model ----

TolverDiffViewerModel::TolverDiffViewerModel(Inputs inputs, platform::UserDefaults& settings,
                                             std::shared_ptr<NDVSnapshotCache> cache)
    : in_(std::move(inputs)), settings_(settings), cache_(std::move(cache)) {
  // Remembers the layout on screen, so settingsChanged() can tell a real switch of page mode from
  // other changes of the store.
  shownPageMode_ = pageMode();
  cwd_ = in_.initialCwd.value_or("");
  to_ = in_.initialTo;
  viewedState_ = DiffViewedState::load(settings_);
  // A snapshot overrides the initial directory and range end. Its anchors are not stored:
  // entriesChanged() leaves anchorStarts_ empty, which makes the refresh that start() launches
  // rebuild them. The fields read here must match those written by saveSnapshot().
  if (in_.snapshotKey && cache_) {
    if (const auto* snap = cache_->snapshot(*in_.snapshotKey)) {
      cwd_ = snap->cwd;
      to_ = snap->to;
      diffs_ = snap->diffs;
      gitRoot_ = snap->gitRoot;
      selectedDiff_ = snap->selectedDiff;
      entries_ = snap->entries;
      entriesChanged();
      highlights_ = snap->highlights;
      fileContents_ = snap->fileContents;
      contentHashes_ = snap->contentHashes;
      currentPageIndex_ = snap->currentPageIndex;
      visibleEntryCount_ = snap->visibleEntryCount;
      expandedSeparators_ = snap->expandedSeparators;
      collapsedFolders_ = snap->collapsedFolders;
      peeked_ = snap->peeked;
      followsDefault_ = snap->followsDefault;
      if (highlights_) highlightsByFile_ = CommitHighlights::groupedByFile(*highlights_);
      restoredSnapshot_ = true;
      didLoad_ = true;
    }
  }
  if (in_.draftTarget && in_.draftTarget->read) draftText_ = in_.draftTarget->read();
}

TolverDiffViewerModel::~TolverDiffViewerModel() {
  // The watch goes first, so a bridge request cannot start another task in a scope that is ending.
  // The tasks capture this and must be over before the members go.
  bridgeWatch_.cancel();
  tasks_.end();
}

void TolverDiffViewerModel::changed() {
  publishStatus();
  if (onChange_) onChange_();
}

void TolverDiffViewerModel::publishStatus() {
  // Before start() nothing is published, so building a model does not alter the status on the
  // bridge.
  if (!started_ || !in_.modeBridge) return;
  in_.modeBridge->status.set(bridgeStatus());
}

void TolverDiffViewerModel::watchBridge() {
  if (!in_.modeBridge) return;
  auto& b = *in_.modeBridge;
  // The first function reads the four counters so that they are tracked; a change of one of them
  // leads to bridgeRequestsChanged(), which sets up the next watch.
  bridgeWatch_ = platform::trackObservation(
      [&b] {
        (void)b.fileListRequests.get();
        (void)b.rangeRequests.get();
        (void)b.directoryRequests.get();
        (void)b.refreshRequests.get();
      },
      [this] { bridgeRequestsChanged(); });
}

// The bridge asks by raising counters, and what counts is that a number differs, not by how much:
// a refresh counter going from 2 to 4 between two calls starts one refresh.
void TolverDiffViewerModel::bridgeRequestsChanged() {
  auto& b = *in_.modeBridge;
  const std::array<std::int64_t, 4> now{b.fileListRequests.peek(), b.rangeRequests.peek(), b.directoryRequests.peek(),
                                        b.refreshRequests.peek()};
  const auto seen = bridgeSeen_;
  // The new counts are stored and the watch is set again before acting, so a request raised by one
  // of the actions is compared with up-to-date numbers.
  bridgeSeen_ = now;
  watchBridge();
  if (now[0] != seen[0]) fileListToggle();
  if (now[1] != seen[1]) setShowRangePicker(true);
  if (now[2] != seen[2]) setShowCwdPicker(true);
  if (now[3] != seen[3]) startRefresh();
}

void TolverDiffViewerModel::sceneBecameActive() {
  // With a bridge, refreshes come through its refresh counter, so becoming active does nothing
  // here.
  if (!in_.modeBridge && started_) startRefresh();
}

// These getters read the store on each call and keep no copy, so a value written elsewhere is seen
// at the next read. settingsChanged() has to be called for such a write to change the layout on
// screen.
bool TolverDiffViewerModel::pageMode() const { return DiffDisplaySettings::pageMode(settings_); }
bool TolverDiffViewerModel::collapseUnchanged() const { return DiffDisplaySettings::collapseUnchanged(settings_); }
bool TolverDiffViewerModel::showFileList() const { return storedFlag(settings_, kShowFileListKey, true); }
bool TolverDiffViewerModel::showViewed() const { return DiffViewedOption::isEnabled(settings_); }
TolverDiffLayout TolverDiffViewerModel::layoutChoice() const { return TolverDiffLayouts::stored(settings_); }
double TolverDiffViewerModel::diffFontSizeRaw() const { return settings_.doubleForKey(DiffFontSize::storageKey); }

void TolverDiffViewerModel::setPageMode(bool on) {
  if (on == pageMode()) return;
  settings_.set(DiffDisplaySettings::pageModeKey, on);
  // Takes the same path as a change made outside the model, so the loading and the carrying over
  // of the place exist once.
  settingsChanged();
}

void TolverDiffViewerModel::settingsChanged() {
  const bool page = pageMode();
  if (page == shownPageMode_) return;
  shownPageMode_ = page;
  if (entries_.empty()) {
    changed();
    return;
  }
  // The layout now shown loads what it shows (the page and its neighbours, or the revealed files), then the place
  // is carried over.
  if (page) {
    loadPageNeighbourhood();
    // loadPageNeighbourhood() does not touch the anchors, unlike loadVisibleEntries() in the other
    // branch, hence the extra call.
    rebuildAnchors();
  } else {
    loadVisibleEntries();
  }
  modeDidChange(page);
}

bool TolverDiffViewerModel::hasFileList() const { return !error_ && !cwd_.empty() && !entries_.empty(); }

bool TolverDiffViewerModel::fileListBeside() const {
  return showFileList() && viewerWidth_ >= besideWidth && hasFileList();
}

bool TolverDiffViewerModel::splitFits() const { return TolverDiffLayouts::splitFits(diffWidth_); }

// A stored choice of split is kept while the width is too small; the view falls back until
// splitFits() is true again.
bool TolverDiffViewerModel::usesSplitLayout() const {
  return layoutChoice() == TolverDiffLayout::split && splitFits();
}

// The order of the tests is the precedence. An error hides entries that are still held, and
// loading shows only while there are no entries, so reloading a filled view does not blank it.
ViewerContent TolverDiffViewerModel::content() const {
  if (error_) return ViewerContent::error;
  if (cwd_.empty()) return ViewerContent::chooseDirectory;
  if (loadingList_ && entries_.empty()) return ViewerContent::loading;
  if (!entries_.empty()) return pageMode() ? ViewerContent::pages : ViewerContent::continuous;
  return ViewerContent::empty;
}

RangeChip TolverDiffViewerModel::rangeChip() const { return orvek::rangeChip(diffs_, selectedDiff_, to_); }
std::string TolverDiffViewerModel::rangeTitle() const { return orvek::rangeTitle(rangeChip()); }
std::string TolverDiffViewerModel::directoryName() const { return orvek::directoryName(cwd_); }

DiffModeBridgeStatus TolverDiffViewerModel::bridgeStatus() const {
  DiffModeBridgeStatus status;
  status.hasFileList = hasFileList();
  // Here fileListBeside is the width test alone; the result of the method of that name, which also
  // needs the setting and a list, goes into showsFileListPane.
  status.fileListBeside = viewerWidth_ >= besideWidth;
  status.showsFileListPane = fileListBeside();
  status.directoryLabel = cwd_.empty() ? "Change directory\u2026" : "Directory: " + directoryName();
  status.splitFits = splitFits();
  return status;
}

std::vector<DiffFileListItem> TolverDiffViewerModel::fileListItems() const {
  std::vector<DiffFileListItem> items;
  items.reserve(entries_.size());
  for (const auto& entry : entries_) items.push_back(fileListItem(entry, highlightsByFile_, selectedDiff_));
  return items;
}

TolverDiffViewerModel::FileRowsKey TolverDiffViewerModel::fileRowsKey() const {
  // entriesVersion_ stands for the whole entry list, so comparing keys needs no walk over the
  // entries. Code that replaces entries_ without entriesChanged() would leave old rows in place.
  return {entriesVersion_, collapsedFolders_, highlights_.has_value(), highlightsByFile_.size(), selectedDiff_};
}

// Rebuilds the rows only when the key differs, and hands out a reference to the cached vector. A
// later call or takeEntries() may replace its contents, so callers should not hold on to it.
const std::vector<DiffFileTree::Row>& TolverDiffViewerModel::fileListRows() const {
  auto key = fileRowsKey();
  if (fileRowsKey_ != key) {
    fileRows_ = DiffFileTree::rows(fileListItems(), collapsedFolders_, highlights_.has_value());
    fileRowsKey_ = std::move(key);
  }
  return fileRows_;
}

// Call applyHighlights() first: the row key includes the highlights, and a key taken too early
// would not match the rows.
void TolverDiffViewerModel::takeEntries(LoadedEntries& loaded) {
  // The entries shown before go back into the load, which its caller frees.
  std::swap(entries_, loaded.entries);
  entriesChanged();
  // The rows were made with the folders collapsed at the time of the request. If the user has
  // toggled one since, they are left in the load and fileListRows() makes new ones.
  if (loaded.fileRowsFolders == collapsedFolders_) {
    std::swap(fileRows_, loaded.fileRows);
    fileRowsKey_ = fileRowsKey();
  }
}

std::int64_t TolverDiffViewerModel::fileCount() const {
  return std::count_if(entries_.begin(), entries_.end(), [](const NDVEntry& e) { return e.isFile(); });
}

// Compares the stored mark with the file's status and line counts, and with its content hash once
// the diff has been loaded. Commit messages are not files and are never viewed.
bool TolverDiffViewerModel::isMarkedViewed(const NDVEntry& entry) const {
  const auto* file = entry.file();
  if (!file || !showViewed()) return false;
  auto hash = contentHashes_.find(entry.id());
  return viewedState_.isViewed(cwd_, file->path,
                               DiffViewedState::fingerprint(file->status, file->additions, file->deletions),
                               hash == contentHashes_.end() ? std::nullopt : std::optional<std::string>(hash->second));
}

std::set<std::string> TolverDiffViewerModel::viewedEntryIDs() const {
  std::set<std::string> ids;
  if (!showViewed()) return ids;
  for (const auto& entry : entries_) {
    if (isMarkedViewed(entry)) ids.insert(entry.id());
  }
  return ids;
}

// Leaves out viewed files the user has opened for a peek, which viewedEntryIDs() still contains.
std::vector<std::string> TolverDiffViewerModel::collapsedViewedIDs() const {
  std::vector<std::string> ids;
  if (!showViewed()) return ids;
  for (const auto& entry : entries_) {
    if (collapsedAsViewed(entry)) ids.push_back(entry.id());
  }
  return ids;
}

// Keeps nav_.entries in step with entries_, index for index. refresh() and anchorsOfEntry() read
// an entry's id from nav_.entries at the same position instead of building the string again.
void TolverDiffViewerModel::entriesChanged() {
  entryIndex_.clear();
  entryIndex_.reserve(entries_.size());
  nav_.entries.clear();
  nav_.entries.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto id = entries_[i].id();
    // If two entries share an id, the first keeps the index.
    entryIndex_.try_emplace(id, i);
    nav_.entries.push_back({std::move(id), entries_[i].isFile()});
  }
  // The anchors follow at the next rebuild; until then no run matches.
  anchorStarts_.clear();
  ++entriesVersion_;
}

std::optional<std::size_t> TolverDiffViewerModel::indexOfEntry(const std::string& id) const {
  auto it = entryIndex_.find(id);
  if (it == entryIndex_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into entries_ and is void once the list is replaced. Work that waits has to
// take a copy, as startLoad() does.
const NDVEntry* TolverDiffViewerModel::entry(const std::string& id) const {
  const auto at = indexOfEntry(id);
  return at ? &entries_[*at] : nullptr;
}

const NDVEntry* TolverDiffViewerModel::currentPageEntry() const {
  if (entries_.empty()) return nullptr;
  // The stored index may be out of range after the list got shorter, so it is clamped at each use.
  const int index = std::clamp(currentPageIndex_, 0, int(entries_.size()) - 1);
  return &entries_[std::size_t(index)];
}

// In page mode the page decides. In the continuous layout the file at the top comes first, then
// the entry of the active anchor, then the first entry.
std::optional<std::string> TolverDiffViewerModel::currentEntryID() const {
  if (pageMode()) {
    if (const auto* e = currentPageEntry()) return e->id();
    return std::nullopt;
  }
  if (topFileID_) return topFileID_;
  if (activeAnchor_) {
    for (const auto& anchor : nav_.anchors) {
      if (anchor.id == *activeAnchor_) return anchor.entryID;
    }
  }
  if (!entries_.empty()) return entries_.front().id();
  return std::nullopt;
}

// The cursor is copied from activeAnchor_ at each call. Next and previous must be asked through
// this method, as nav_ on its own may hold an older cursor.
const DiffNavigator& TolverDiffViewerModel::navigator() const {
  nav_.cursor = activeAnchor_;
  return nav_;
}

// Counts the chunks that have anchors, so files not loaded or folded as viewed add nothing. For
// anchors a, a#chunk-0, a#chunk-1, b, b#chunk-0 with the last one active the result is 3 of 3;
// with b active it is 0 of 3.
std::pair<int, int> TolverDiffViewerModel::chunkCounter() const {
  int total = 0;
  int position = 0;
  for (const auto& anchor : nav_.anchors) {
    if (anchor.kind != DiffNavAnchor::Kind::chunk) continue;
    ++total;
    if (activeAnchor_ && anchor.id == *activeAnchor_) position = total;
  }
  return {position, total};
}

// Commit messages are left out of both numbers: with a message, file a and file b, standing on b
// gives 2 of 2 and standing on the message gives 0 of 2.
std::pair<int, int> TolverDiffViewerModel::fileCounter() const {
  const auto current = currentEntryID();
  int total = 0;
  int position = 0;
  const auto at = current ? indexOfEntry(*current) : std::nullopt;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].isFile()) continue;
    ++total;
    if (at && i == *at) position = total;
  }
  return {position, total};
}

// Parses the draft at each call. A file comment needs the exact path, while a commit comment may
// name the commit by an abbreviated hash.
std::vector<DiffDraftComment> TolverDiffViewerModel::draftComments(const NDVEntry& e) const {
  std::vector<DiffDraftComment> out;
  if (draftText_.empty()) return out;
  for (auto& comment : DiffDraftText::parse(draftText_)) {
    const auto& subject = comment.subject;
    if (const auto* file = e.file()) {
      if (subject.kind == DiffDraftComment::Subject::Kind::file && subject.name == file->path) out.push_back(std::move(comment));
    } else if (const auto* message = e.message()) {
      if (subject.kind == DiffDraftComment::Subject::Kind::commit && message->hash.starts_with(subject.name)) {
        out.push_back(std::move(comment));
      }
    }
  }
  return out;
}

// Follows the precedence of currentEntryID() but gives a usable position: an id no longer in the
// list falls through to the next choice or to 0. An empty list also gives 0, so check for entries
// before indexing.
int TolverDiffViewerModel::currentEntryIndex() const {
  if (entries_.empty()) return 0;
  const int count = int(entries_.size());
  if (pageMode()) return std::clamp(currentPageIndex_, 0, count - 1);
  auto indexOf = [&](const std::string& id) -> std::optional<int> {
    if (auto at = indexOfEntry(id)) return int(*at);
    return std::nullopt;
  };
  if (topFileID_) {
    if (auto i = indexOf(*topFileID_)) return *i;
  }
  if (activeAnchor_) {
    for (const auto& anchor : nav_.anchors) {
      if (anchor.id == *activeAnchor_) return indexOf(anchor.entryID).value_or(0);
    }
    return 0;
  }
  return 0;
}

// ---- Loading ----

void TolverDiffViewerModel::start() {
  if (started_) return;
  started_ = true;
  if (in_.modeBridge) {
    const auto& b = *in_.modeBridge;
    // Takes the present counts as already seen, so requests raised before start() are not acted
    // on.
    bridgeSeen_ = {b.fileListRequests.peek(), b.rangeRequests.peek(), b.directoryRequests.peek(),
                   b.refreshRequests.peek()};
    publishStatus();
    watchBridge();
  }
  // A restored view already has something to show and is brought up to date in place; without a
  // snapshot the list is loaded from nothing. With no directory either, the model waits for
  // pickDirectory().
  if (restoredSnapshot_) {
    restoredSnapshot_ = false;
    startRefresh();
  } else if (!cwd_.empty()) {
    startLoadDiffList();
  }
}

void TolverDiffViewerModel::startRefresh() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await refresh(); });
}

void TolverDiffViewerModel::startLoadDiffList() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await loadDiffList(); });
}

// Loads the diff list of the directory and lets applyDiffList() choose a range. Of overlapping
// calls the newest owns loadingList_ and error_; an older one only counts itself as dropped.
QCoro::Task<void> TolverDiffViewerModel::loadDiffList() {
  if (cwd_.empty() || !in_.api) co_return;
  const std::uint64_t generation = ++listGeneration_;
  // Copied because pickDirectory() may change cwd_ during the requests, and the error text has to
  // name the directory that was asked for.
  const std::string cwd = cwd_;
  loadingList_ = true;
  error_.reset();
  changed();
  const bool hasCommit = in_.initialCommit && !in_.initialCommit->empty();
  std::optional<GitDiffsResponse> response;
  std::optional<std::string> failure;
  try {
    response = co_await tasks_.guard(in_.api->fetchGitDiffs(in_.drevanURL, cwd, in_.initialCommit, in_.conversationID));
  } catch (const DrevanKit::APIError& e) {
    // Called first in the handlers of this class, so a cancelled task unwinds and is not shown as
    // a failed request.
    platform::rethrowIfCancelled();
    // Status 400 for a request that carried a commit leaves failure empty. That state, no response
    // and no failure, is what leads to the second request below.
    if (!(hasCommit && e.kind() == DrevanKit::APIError::Kind::badStatus && e.statusCode() == 400)) {
      failure = gitFailureReason("diff list");
    }
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    failure = gitFailureReason("diff list");
  }
  if (!response && !failure && generation == listGeneration_) {
    // The agent refused the commit: ask once more for the plain list.
    try {
      response = co_await tasks_.guard(in_.api->fetchGitDiffs(in_.drevanURL, cwd, std::nullopt, in_.conversationID));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      failure = gitFailureReason("diff list");
    }
  }
  if (generation != listGeneration_) {  // a newer load owns the flags
    ++droppedReplies_;
    co_return;
  }
  if (response) {
    co_await applyDiffList(std::move(*response));
  } else {
    error_ = failure.value_or("") + "\n\nIs `" + cwd + "` a git repository?";
  }
  // applyDiffList() waits as well, so a newer load may have begun in the meantime and the flags
  // may no longer belong to this one.
  if (generation != listGeneration_) co_return;
  loadingList_ = false;
  didLoad_ = true;
  changed();
}

QCoro::Task<void> TolverDiffViewerModel::applyDiffList(GitDiffsResponse response) {
  diffs_ = std::move(response.diffs);
  gitRoot_ = std::move(response.gitRoot);
  changed();
  if (in_.initialCommit && !in_.initialCommit->empty()) {
    // The plain list asked for after a refusal may lack the commit. The error then ends the load
    // with no range selected.
    auto match = diffMatching(*in_.initialCommit, diffs_);
    if (!match) {
      error_ = "Couldn't find commit " + prefix(*in_.initialCommit, 12) + " in " + cwd_ + ".";
      co_return;
    }
    // A commit given from outside stays selected: refresh() moves to another default range only
    // while this flag is set.
    followsDefault_ = false;
    co_await selectRange(match->id, to_);
    co_return;
  }
  if (auto range = DiffRange::initial(diffs_)) {
    followsDefault_ = true;
    co_await selectRange(range->id, range->to);
  }
}

// Empties everything that belongs to the earlier range before the first wait, so its contents do
// not appear under the new title. Raising selectionGeneration_ makes file loads still running for
// that range drop their replies.
QCoro::Task<void> TolverDiffViewerModel::selectRange(std::string id, std::optional<std::string> to) {
  const std::uint64_t generation = ++selectionGeneration_;
  selectedDiff_ = id;
  to_ = to;
  entries_.clear();
  entriesChanged();
  if (highlights_) {
    highlights_.reset();
    highlightsByFile_.clear();
  }
  fileContents_.clear();
  ++contentsVersion_;
  contentHashes_.clear();
  peeked_.clear();
  // The new range can contain the same paths. An old mark left here would make startLoad() believe
  // the file is on its way and skip it.
  loadingFiles_.clear();
  activeAnchor_.reset();
  nav_.anchors.clear();
  pendingChunkJump_.reset();
  topFileID_.reset();
  currentPageIndex_ = 0;
  visibleEntryCount_ = revealStep;
  loadingList_ = true;
  changed();
  std::optional<LoadedEntries> loaded;
  std::optional<std::string> failure;
  try {
    loaded = co_await loadEntries(id, to);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    failure = gitFailureReason("files of " + id);
  }
  if (generation == selectionGeneration_) {
    if (loaded) {
      // Highlights before entries, because takeEntries() records a row key that depends on them.
      applyHighlights(loaded->highlights);
      takeEntries(*loaded);
    } else {
      error_ = failure;
    }
    loadingList_ = false;
    if (pageMode()) syncPage();
    else loadVisibleEntries();
    changed();
  } else {
    ++droppedReplies_;
  }
}

// Fetches the parts of a range and returns them without changing what is shown, so selectRange()
// and refresh() can each check that the range is still wanted before taking the result.
QCoro::Task<TolverDiffViewerModel::LoadedEntries> TolverDiffViewerModel::loadEntries(std::string id,
                                                                                     std::optional<std::string> to) {
  const std::string cwd = cwd_;
  auto api = in_.api;
  // The three requests run at once; the file list decides success.
  // Thousands of files: handed over by pointer (a task's result is copied to its awaiter).
  using Files = std::shared_ptr<std::vector<GitFileInfo>>;
  auto filesTask = tasks_.start([=, this]() -> QCoro::Task<Files> {
    co_return std::make_shared<std::vector<GitFileInfo>>(
        co_await api->fetchGitDiffFiles(in_.drevanURL, id, cwd, to, in_.conversationID));
  });
  std::optional<platform::TaskHandle<std::vector<GitCommitMessage>>> messagesTask;
  // Uncommitted changes have no commit messages to ask for. When messages are asked for and the
  // request fails, an empty list stands in and the files still show.
  if (id != DiffRange::workingID) {
    messagesTask = tasks_.start([=, this]() -> QCoro::Task<std::vector<GitCommitMessage>> {
      try {
        co_return co_await api->fetchGitCommitMessages(in_.drevanURL, cwd, id, to, in_.conversationID);
      } catch (const std::exception&) {
        platform::rethrowIfCancelled();
        co_return std::vector<GitCommitMessage>{};
      }
    });
  }
  // Highlights are requested only for a commit shown on its own whose list entry says that it has
  // them; a failed request counts as none.
  bool wantsHighlights = false;
  if (to == std::string(DiffRange::selfOnly)) {
    for (const auto& diff : diffs_) {
      if (diff.id == id) {
        wantsHighlights = diff.hasHighlights.value_or(false);
        break;
      }
    }
  }
  std::optional<platform::TaskHandle<std::optional<CommitHighlights>>> highlightsTask;
  if (wantsHighlights) {
    highlightsTask = tasks_.start([=, this]() -> QCoro::Task<std::optional<CommitHighlights>> {
      try {
        co_return co_await api->fetchGitHighlights(in_.drevanURL, cwd, id, in_.conversationID);
      } catch (const std::exception&) {
        platform::rethrowIfCancelled();
        co_return std::nullopt;
      }
    });
  }
  Files files;
  try {
    files = co_await filesTask;
  } catch (...) {
    if (messagesTask) messagesTask->cancel();
    if (highlightsTask) highlightsTask->cancel();
    throw;
  }
  std::vector<GitCommitMessage> messages;
  if (messagesTask) messages = co_await *messagesTask;
  std::optional<CommitHighlights> highlights;
  if (highlightsTask) highlights = co_await *highlightsTask;
  // The tree order of thousands of files and the file list's rows are worked out off the main thread; the inputs
  // are plain values, and the replies are freed there too.
  auto result = std::make_shared<LoadedEntries>();
  result->highlights = highlights;
  // Stored with the result so takeEntries() can see whether the folders were toggled while the
  // rows were being made.
  result->fileRowsFolders = collapsedFolders_;
  auto replies = std::make_shared<std::pair<Files, std::vector<GitCommitMessage>>>(std::move(files), std::move(messages));
  // The work holds shared pointers and a copy of the id, not this, so it does not reach into a
  // model that has ended while it runs.
  std::function<void()> work = [result, replies, id] {
    const auto byFile = result->highlights ? CommitHighlights::groupedByFile(*result->highlights)
                                           : std::map<std::string, std::vector<CommitHighlights::Highlight>>{};
    result->entries = assembleEntries(*replies->first, replies->second, result->highlights, byFile, id);
    std::vector<DiffFileListItem> items;
    items.reserve(result->entries.size());
    for (const auto& entry : result->entries) items.push_back(fileListItem(entry, byFile, id));
    result->fileRows = DiffFileTree::rows(items, result->fileRowsFolders, result->highlights.has_value());
    *replies->first = {};
    replies->second = {};
  };
  co_await tasks_.guard(APIClient::runOffMain(std::move(work)));
  co_return std::move(*result);
}

void TolverDiffViewerModel::applyHighlights(const std::optional<CommitHighlights>& highlights) {
  // Equal highlights leave the grouped map as it is. The map is derived from highlights_, and the
  // two have to change together.
  if (highlights == highlights_) return;
  highlights_ = highlights;
  highlightsByFile_ = highlights ? CommitHighlights::groupedByFile(*highlights)
                                 : std::map<std::string, std::vector<CommitHighlights::Highlight>>{};
}

// Two missing selections do not count as equal: with no range selected nothing is current.
bool TolverDiffViewerModel::isCurrent(const std::string& cwd, const std::optional<std::string>& selectedDiff,
                                      const std::optional<std::string>& to) const {
  return cwd_ == cwd && selectedDiff_ && selectedDiff_ == selectedDiff && to_ == to;
}

// In page mode these are the page and its direct neighbours: page 4 of a long list gives 3, 4 and
// 5, page 0 gives 0 and 1. Otherwise they are the first visibleEntryCount_ entries.
std::set<std::string> TolverDiffViewerModel::visibleIDs() const {
  std::set<std::string> ids;
  if (entries_.empty()) return ids;
  if (pageMode()) {
    const int p = std::clamp(currentPageIndex_, 0, int(entries_.size()) - 1);
    for (int i = std::max(p - 1, 0); i <= std::min(p + 1, int(entries_.size()) - 1); ++i) {
      ids.insert(entries_[std::size_t(i)].id());
    }
  } else {
    for (int i = 0; i < std::min(visibleEntryCount_, int(entries_.size())); ++i) ids.insert(entries_[std::size_t(i)].id());
  }
  return ids;
}

// Brings the shown range up to date without emptying the view first. It does nothing while another
// refresh or a list load runs, and each return after refreshing_ is set clears it again, since a
// flag left behind would block later refreshes.
QCoro::Task<void> TolverDiffViewerModel::refresh() {
  if (cwd_.empty() || refreshing_ || loadingList_ || !in_.api) co_return;
  refreshing_ = true;
  changed();
  // With an error or no selection there is nothing to update in place, so the list is loaded
  // again, provided a first load has finished.
  if (error_ || !selectedDiff_) {
    if (didLoad_) co_await loadDiffList();
    refreshing_ = false;
    changed();
    co_return;
  }
  const std::string cwd = cwd_;
  const auto selected = selectedDiff_;
  const auto to = to_;
  const std::uint64_t selection = selectionGeneration_;
  const std::uint64_t list = listGeneration_;
  auto stillCurrent = [&] {
    // The counters catch what the values cannot: going from range A to B and back to A gives equal
    // values but a newer selection.
    return selection == selectionGeneration_ && list == listGeneration_ && isCurrent(cwd, selected, to);
  };
  std::optional<GitDiffsResponse> response;
  try {
    response = co_await tasks_.guard(in_.api->fetchGitDiffs(in_.drevanURL, cwd, in_.initialCommit, in_.conversationID));
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
  }
  // A failed refresh leaves the present view as it is and sets no error.
  if (!response || !stillCurrent()) {
    refreshing_ = false;
    changed();
    co_return;
  }
  diffs_ = std::move(response->diffs);
  gitRoot_ = std::move(response->gitRoot);
  // While the range was chosen by default, a default that has moved is followed, for instance when
  // DiffRange::initial() picks another entry from the new list. A range picked by the user is left
  // alone.
  if (followsDefault_) {
    auto range = DiffRange::initial(diffs_);
    if (range && (range->id != *selected || range->to != to)) {
      co_await selectRange(range->id, range->to);
      refreshing_ = false;
      changed();
      co_return;
    }
  }
  std::optional<LoadedEntries> loaded;
  try {
    loaded = co_await loadEntries(*selected, to);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
  }
  if (!loaded) {
    // The entries could not be loaded. If the range is gone from the new list the view starts
    // over; otherwise the old entries stay.
    const bool vanished = std::none_of(diffs_.begin(), diffs_.end(), [&](const GitDiffInfo& d) { return d.id == *selected; });
    if (stillCurrent() && vanished) co_await loadDiffList();
    refreshing_ = false;
    changed();
    co_return;
  }
  if (!stillCurrent()) {
    refreshing_ = false;
    changed();
    co_return;
  }
  applyHighlights(loaded->highlights);
  // The states kept without a refetch: a single commit's unchanged entries (a working range refetches what is
  // shown); an unchanged list keeps them all.
  const bool single = to == std::string(DiffRange::selfOnly);
  const bool sameEntries = loaded->entries == entries_;
  std::set<std::string> keep;
  if (!sameEntries) {
    std::optional<std::string> pageID;
    // The page is remembered by id, taken before the list is replaced. If a file is inserted ahead
    // of page 2, the reader is moved to page 3 and keeps the same file; if the file is gone, the
    // index stays.
    if (currentPageIndex_ >= 0 && currentPageIndex_ < int(entries_.size())) pageID = nav_.entries[std::size_t(currentPageIndex_)].id;
    for (const auto& e : loaded->entries) {
      const auto id = e.id();
      // entry() looks in the list still shown, so this comparison has to be finished before
      // takeEntries() swaps it.
      const auto* before = entry(id);
      if (before && *before == e) keep.insert(id);
    }
    // The hash of a changed entry no longer describes its contents, and isMarkedViewed() would
    // compare the viewed mark with it.
    std::erase_if(contentHashes_, [&](const auto& kv) { return !keep.contains(kv.first); });
    takeEntries(*loaded);
    if (pageID) {
      if (auto at = indexOfEntry(*pageID)) currentPageIndex_ = int(*at);
    }
  }
  // An unchanged list (the usual refresh) leaves thousands of values behind: they are freed off the main thread.
  platform::releaseOffMain(std::make_shared<const std::decay_t<decltype(*loaded)>>(std::move(*loaded)));
  loaded.reset();
  const bool keepAll = single && sameEntries;
  // Equal status and line counts do not prove equal contents outside a single commit, so nothing
  // is kept on that ground: contents out of view are dropped, and visible ones stay on screen
  // while they are fetched again.
  if (!single) keep.clear();
  const auto visible = visibleIDs();
  const auto dropped = keepAll ? 0 : std::erase_if(fileContents_, [&](const auto& kv) {
    return !keep.contains(kv.first) && !visible.contains(kv.first);
  });
  if (dropped > 0) ++contentsVersion_;
  std::vector<platform::TaskHandle<void>> reloads;
  if (!keepAll) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& id = nav_.entries[i].id;
      // Only files that already have contents are reloaded here. startLoad() passes over those,
      // and the calls further down use it for the files that have none.
      if (entries_[i].isFile() && visible.contains(id) && !keep.contains(id) && fileContents_.contains(id)) {
        reloads.push_back(tasks_.start([this, e = entries_[i]]() -> QCoro::Task<void> { co_await loadFileDiff(e); }));
      }
    }
  }
  if (pageMode()) loadPageNeighbourhood();
  else {
    for (int i = 0; i < std::min(visibleEntryCount_, int(entries_.size())); ++i) startLoad(entries_[std::size_t(i)]);
  }
  changed();
  for (auto& reload : reloads) co_await reload;
  // Each reload placed its own anchors; a new list or dropped states need them all again.
  if (!sameEntries || dropped > 0 || anchorStarts_.size() != entries_.size() + 1) rebuildAnchors();
  refreshing_ = false;
  changed();
}

// Fetches, checks and diffs one file, then stores its state under the entry id. The entry is taken
// by value because entries_ may be replaced while this waits.
QCoro::Task<void> TolverDiffViewerModel::loadFileDiff(NDVEntry entry) {
  const auto* file = entry.file();
  if (!file || !selectedDiff_ || !in_.api) co_return;
  const std::string id = entry.id();
  // One load per file at a time; a second call returns at once and leaves the result to the first.
  if (loadingFiles_.contains(id)) co_return;
  loadingFiles_.insert(id);
  changed();
  const std::string selected = *selectedDiff_;
  const std::uint64_t selection = selectionGeneration_;
  const std::uint64_t list = listGeneration_;
  const std::string path = file->path;
  APIClient::QueryItems query;
  query.push_back({"cwd", cwd_});
  if (to_) query.push_back({"to", *to_});
  APIClient::appendConversationIDQueryItem(query, in_.conversationID);
  auto current = [&] { return selection == selectionGeneration_ && list == listGeneration_ && selectedDiff_ == selected; };

  struct Analysed {
    std::string hash;
    std::optional<DiffSkipReason> skip;
    std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta;
  };
  std::optional<Analysed> analysed;
  std::optional<std::string> failure;
  const auto urlPath = fileDiffPath(selected, path);
  if (!urlPath) {
    failure = "The file path \u201c" + path + "\u201d cannot be requested.";
  } else {
    try {
      ++fileRequests_;
      auto body = co_await tasks_.guard(in_.api->fetchGitReply(in_.drevanURL, *urlPath, query, false));
      auto content = std::make_shared<GitFileDiffContent>(
          co_await tasks_.guard(APIClient::decodeResponse<GitFileDiffContent>(std::move(*body))));
      auto result = std::make_shared<Analysed>();
      // Hash, skip check and the file diff off the main thread.
      std::function<void()> work = [result, content, path] {
        result->hash = DiffViewedState::contentHash(*content);
        result->skip = content->skipReason();
        if (!result->skip) {
          result->meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(
              makeFileDiffMetadata(path, content->oldContent, content->newContent));
        }
      };
      co_await tasks_.guard(APIClient::runOffMain(std::move(work)));
      analysed = std::move(*result);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      failure = gitFailureReason("file diff of " + path);
    }
  }
  // If only the list was reloaded, the loading mark is still this call's and is removed. After a
  // new selection the same id may already mark a load of the new range, so it stays.
  if (!current()) {
    // The reply belongs to a range no longer shown; the new range owns the maps.
    if (selection == selectionGeneration_) loadingFiles_.erase(id);
    ++droppedReplies_;
    changed();
    co_return;
  }
  loadingFiles_.erase(id);
  if (analysed && !analysed->skip) {
    // The same contents again (a refresh of the working changes): the diff shown stays, drawn as it is.
    const auto held = fileContents_.find(id);
    const auto hash = contentHashes_.find(id);
    // Needs both a diff that is held and an equal hash; a file showing an error or a skip reason
    // takes the new result. Returning here leaves contentsVersion_ and the anchors untouched.
    if (held != fileContents_.end() && held->second.meta() && hash != contentHashes_.end() && hash->second == analysed->hash) {
      changed();
      co_return;
    }
  }
  if (analysed) {
    contentHashes_[id] = analysed->hash;
    if (analysed->skip) fileContents_.insert_or_assign(id, NDVFileState::skipped(*analysed->skip));
    else fileContents_.insert_or_assign(id, NDVFileState::loaded(analysed->meta));
  } else {
    // The error is stored as contents too, so startLoad() does not repeat the request whenever the
    // file comes near the view.
    fileContents_.insert_or_assign(id, NDVFileState::error("Couldn't load the changes of this file: " + failure.value_or("")));
  }
  ++contentsVersion_;
  updateAnchorsOf(id);
  changed();
}

// Can be called freely for whatever is on screen: commit messages, files with contents and files
// being loaded are passed over.
void TolverDiffViewerModel::startLoad(const NDVEntry& e) {
  if (!e.isFile()) return;
  const auto id = e.id();
  if (fileContents_.contains(id) || loadingFiles_.contains(id)) return;
  tasks_.start([this, e]() -> QCoro::Task<void> { co_await loadFileDiff(e); });
}

void TolverDiffViewerModel::loadPageNeighbourhood() {
  if (entries_.empty()) return;
  const int p = std::clamp(currentPageIndex_, 0, int(entries_.size()) - 1);
  // The page first, then its neighbours.
  startLoad(entries_[std::size_t(p)]);
  if (p + 1 < int(entries_.size())) startLoad(entries_[std::size_t(p + 1)]);
  if (p > 0) startLoad(entries_[std::size_t(p - 1)]);
}

void TolverDiffViewerModel::loadVisibleEntries() {
  for (int i = 0; i < std::min(visibleEntryCount_, int(entries_.size())); ++i) startLoad(entries_[std::size_t(i)]);
  rebuildAnchors();
}

void TolverDiffViewerModel::ensureLoaded(const std::string& entryID) {
  if (const auto* e = entry(entryID)) startLoad(*e);
}

void TolverDiffViewerModel::syncPage() {
  // A new list may be shorter than the old one, so the index is brought into range before the
  // page's neighbours are loaded.
  currentPageIndex_ = entries_.empty() ? 0 : std::clamp(currentPageIndex_, 0, int(entries_.size()) - 1);
  loadPageNeighbourhood();
  rebuildAnchors();
  if (const auto* page = currentPageEntry()) {
    // The page's diff may not have arrived, in which case the entry id, which is also the id of
    // its header anchor, serves as the cursor.
    activeAnchor_ = firstAnchorID(page->id()).value_or(page->id());
  } else {
    activeAnchor_.reset();
  }
  changed();
}

// An index out of range goes to the nearest page. Setting the present page again returns early and
// so leaves the cursor inside that page where it is.
void TolverDiffViewerModel::setPage(int index) {
  if (entries_.empty()) return;
  index = std::clamp(index, 0, int(entries_.size()) - 1);
  if (index == currentPageIndex_) return;
  currentPageIndex_ = index;
  loadPageNeighbourhood();
  if (const auto* page = currentPageEntry()) activeAnchor_ = firstAnchorID(page->id()).value_or(page->id());
  changed();
}

// Appends one entry's run: a header whose anchor id is the entry id, then its chunks. A commit
// message gets one chunk of its own, so stepping through changes can stop at it; a collapsed or
// unloaded file has the header alone.
void TolverDiffViewerModel::anchorsOfEntry(std::size_t index, bool collapsed, std::vector<DiffNavAnchor>& out) {
  const auto& e = entries_[index];
  const std::string& id = nav_.entries[index].id;
  out.push_back({id, id, DiffNavAnchor::Kind::fileHeader});
  if (!e.isFile()) {
    out.push_back({id + "#chunk-0", id, DiffNavAnchor::Kind::chunk});
    return;
  }
  if (collapsed) return;
  auto it = fileContents_.find(id);
  if (it == fileContents_.end()) return;
  if (const auto* meta = it->second.meta()) {
    // A file's chunk ids are worked out once per diff.
    auto& cached = chunkIDCache_[id];
    const auto& held = std::get<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(it->second.value);
    // The cache holds the diff it was made from, so comparing pointers is enough: a new diff
    // cannot turn up at the same address while the old one is still held.
    if (cached.first != held) cached = {held, chunkIDs(*meta, id)};
    for (const auto& chunk : cached.second) out.push_back({chunk, id, DiffNavAnchor::Kind::chunk});
  }
}

bool TolverDiffViewerModel::collapsedAsViewed(const NDVEntry& e) const {
  return isMarkedViewed(e) && !peeked_.contains(e.id());
}

void TolverDiffViewerModel::rebuildAnchors() {
  std::vector<DiffNavAnchor> anchors;
  anchors.reserve(nav_.anchors.size());
  // Entry i owns the anchors from starts[i] up to starts[i + 1], so there is one more start than
  // there are entries. Runs of 3, 1 and 2 anchors give 0, 3, 4, 6.
  std::vector<std::size_t> starts;
  starts.reserve(entries_.size() + 1);
  const bool viewedOn = showViewed();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    starts.push_back(anchors.size());
    anchorsOfEntry(i, viewedOn && collapsedAsViewed(entries_[i]), anchors);
  }
  starts.push_back(anchors.size());
  const bool differs = anchors != nav_.anchors;
  nav_.anchors = std::move(anchors);
  anchorStarts_ = std::move(starts);
  // The chunk cache is swept only after it has outgrown the contents: with 10 files held, the
  // sweep begins at 85 cached entries and removes those without contents.
  if (chunkIDCache_.size() > 2 * fileContents_.size() + 64) {
    for (auto it = chunkIDCache_.begin(); it != chunkIDCache_.end();) {
      it = fileContents_.contains(it->first) ? std::next(it) : chunkIDCache_.erase(it);
    }
  }
  anchorsDidChange(differs);
}

// Replaces the run of a single entry, so a file that arrives does not cost a pass over all the
// others. When the starts do not fit the present entries, everything is rebuilt.
void TolverDiffViewerModel::updateAnchorsOf(const std::string& entryID) {
  const auto at = indexOfEntry(entryID);
  if (!at || anchorStarts_.size() != entries_.size() + 1) {
    rebuildAnchors();
    return;
  }
  std::vector<DiffNavAnchor> block;
  anchorsOfEntry(*at, showViewed() && collapsedAsViewed(entries_[*at]), block);
  const auto from = std::ptrdiff_t(anchorStarts_[*at]);
  const auto to = std::ptrdiff_t(anchorStarts_[*at + 1]);
  auto& anchors = nav_.anchors;
  if (std::equal(anchors.begin() + from, anchors.begin() + to, block.begin(), block.end())) {
    anchorsDidChange(false);
    return;
  }
  // Only this entry's run of anchors moves; the runs after it shift by the difference.
  anchors.erase(anchors.begin() + from, anchors.begin() + to);
  anchors.insert(anchors.begin() + from, std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
  // With starts 0, 3, 4, 6, a middle entry growing from 1 anchor to 3 gives a difference of 2, and
  // the starts become 0, 3, 6, 8.
  const auto delta = std::ptrdiff_t(block.size()) - (to - from);
  for (std::size_t i = *at + 1; i < anchorStarts_.size(); ++i) {
    anchorStarts_[i] = std::size_t(std::ptrdiff_t(anchorStarts_[i]) + delta);
  }
  anchorsDidChange(true);
}

void TolverDiffViewerModel::anchorsDidChange(bool differs) {
  // Gives the cursor a first place once there are entries; a cursor that is already set stays,
  // even if its anchor has gone.
  if (!activeAnchor_ && !entries_.empty()) {
    const auto& first = nav_.entries.front().id;
    activeAnchor_ = firstAnchorID(first).value_or(first);
  }
  if (differs) resolvePendingChunkJump();
}

std::optional<std::string> TolverDiffViewerModel::firstAnchorID(const std::string& entryID) const {
  return navigator().anchorID(entryID);
}

// Finishes a jump into a file whose chunks were not known when it was asked for. As long as the
// file has no chunk anchors the wish stays pending and is tried again when the anchors change.
void TolverDiffViewerModel::resolvePendingChunkJump() {
  if (!pendingChunkJump_) return;
  std::vector<const DiffNavAnchor*> chunks;
  for (const auto& anchor : nav_.anchors) {
    if (anchor.kind == DiffNavAnchor::Kind::chunk && anchor.entryID == pendingChunkJump_->entryID) chunks.push_back(&anchor);
  }
  if (chunks.empty()) return;
  const auto target = pendingChunkJump_->position == PendingChunkJump::Position::first ? chunks.front()->id
                                                                                        : chunks.back()->id;
  // Cleared before jumping, because the jump can reveal entries and rebuild the anchors, which
  // leads back into this method.
  pendingChunkJump_.reset();
  jumpToAnchor(target);
}

// Moves the cursor and makes sure that its entry is shown. An id without an anchor is taken as an
// entry id, so a jump to a header works before the anchors exist.
void TolverDiffViewerModel::scrollToAnchor(const std::string& anchorID, bool flash) {
  const DiffNavAnchor* anchor = nullptr;
  for (const auto& a : nav_.anchors) {
    if (a.id == anchorID) anchor = &a;
  }
  activeAnchor_ = anchorID;
  // Stays set until userScrolled(), so modeDidChange() can tell a place that was jumped to from
  // one that was scrolled to.
  scrollIsProgrammatic_ = true;
  const bool isChunk = anchor && anchor->kind == DiffNavAnchor::Kind::chunk;
  if (isChunk && flash) {
    flashChunkID_ = anchorID;
    // The number goes up each time, so flashing the same chunk twice still shows as a change.
    ++flashNonce_;
  }
  // Page mode turns to the anchor's page.
  const std::string entryID = anchor ? anchor->entryID : anchorID;
  // Turning a page or revealing more entries jumps; a move within what is shown glides.
  scrollAnimates_ = true;
  const auto at = indexOfEntry(entryID);
  if (pageMode()) {
    if (at && int(*at) != currentPageIndex_) {
      currentPageIndex_ = int(*at);
      scrollAnimates_ = false;
      loadPageNeighbourhood();
    }
  } else if (at && int(*at) >= visibleEntryCount_) {
    // Reveals just far enough: a jump to index 24 makes 25 entries visible.
    visibleEntryCount_ = int(*at) + 1;
    scrollAnimates_ = false;
    loadVisibleEntries();
  }
  changed();
  // Comes after changed(), so the observer has heard of the new page or the newly revealed entries
  // before it is asked to scroll there.
  if (onScrollToAnchor) onScrollToAnchor(anchorID, isChunk && flash);
}

void TolverDiffViewerModel::jumpToAnchor(const std::string& anchorID) { scrollToAnchor(anchorID, true); }

void TolverDiffViewerModel::jumpToEntry(const std::string& entryID) {
  const auto* e = entry(entryID);
  if (!e) return;
  // An explicit jump cancels the pending one; otherwise a file arriving late would pull the view
  // away from the entry just chosen.
  pendingChunkJump_.reset();
  startLoad(*e);
  scrollToAnchor(entryID, true);
}

// An anchor target is known and is gone to directly. An entry target goes to the file's header
// while its diff loads and then to its first or last chunk; the final call covers a file whose
// chunks are already there.
void TolverDiffViewerModel::apply(const std::optional<DiffNavTarget>& target) {
  if (!target) return;
  if (const auto* anchor = std::get_if<DiffNavTarget::Anchor>(&target->value)) {
    scrollToAnchor(anchor->id, true);
    return;
  }
  const auto& wanted = std::get<DiffNavTarget::Entry>(target->value);
  const auto* e = entry(wanted.id);
  if (!e) return;
  pendingChunkJump_ = PendingChunkJump{wanted.id, wanted.lastChange ? PendingChunkJump::Position::last
                                                                    : PendingChunkJump::Position::first};
  startLoad(*e);
  scrollToAnchor(wanted.id, true);
  resolvePendingChunkJump();
}

// Refreshing and toggling the file list also work with no entries, so they are handled before the
// check; the remaining commands move within the list or mark a file in it.
void TolverDiffViewerModel::perform(DiffNavCommand command) {
  switch (command) {
    case DiffNavCommand::refresh: startRefresh(); return;
    case DiffNavCommand::toggleFileList:
      settings_.set(kShowFileListKey, !showFileList());
      changed();
      return;
    default: break;
  }
  if (entries_.empty()) return;
  const auto& nav = navigator();
  switch (command) {
    case DiffNavCommand::nextChange: apply(nav.nextChange()); break;
    case DiffNavCommand::previousChange: apply(nav.previousChange()); break;
    case DiffNavCommand::nextFile:
      if (auto id = nav.nextFile()) jumpToEntry(*id);
      break;
    case DiffNavCommand::previousFile:
      if (auto id = nav.previousFile()) jumpToEntry(*id);
      break;
    case DiffNavCommand::toggleViewed: markCurrentViewedAndAdvance(); break;
    default: break;
  }
}

// ---- User actions ----

void TolverDiffViewerModel::pickRange(std::string id, std::optional<std::string> to) {
  showRangePicker_ = false;
  // From here on the range is the user's, and refresh() no longer swaps it for the default one.
  followsDefault_ = false;
  changed();
  tasks_.start([this, id = std::move(id), to = std::move(to)]() -> QCoro::Task<void> { co_await selectRange(id, to); });
}

void TolverDiffViewerModel::setShowRangePicker(bool shown) {
  if (shown == showRangePicker_) return;
  showRangePicker_ = shown;
  changed();
}

void TolverDiffViewerModel::setShowCwdPicker(bool shown) {
  if (shown == showCwdPicker_) return;
  showCwdPicker_ = shown;
  changed();
}

// Trailing slashes are stripped on both sides before comparing, so "/work/app/" is the same
// directory as "/work/app" and only closes the picker. An empty path does the same.
void TolverDiffViewerModel::pickDirectory(const std::string& path) {
  showCwdPicker_ = false;
  std::string normalized = path;
  while (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
  std::string current = cwd_;
  while (current.size() > 1 && current.back() == '/') current.pop_back();
  if (normalized.empty() || normalized == current) {
    changed();
    return;
  }
  cwd_ = normalized;
  // A new directory shows nothing of the old one until its own list arrives.
  selectedDiff_.reset();
  // Makes entry and file loads of the old directory stale at once, before the new list load raises
  // its own counter.
  ++selectionGeneration_;
  entries_.clear();
  entriesChanged();
  fileContents_.clear();
  ++contentsVersion_;
  contentHashes_.clear();
  loadingFiles_.clear();
  nav_.anchors.clear();
  activeAnchor_.reset();
  diffs_.clear();
  gitRoot_.reset();
  changed();
  startLoadDiffList();
}

void TolverDiffViewerModel::setViewed(bool viewed, const std::string& entryID) {
  const auto* e = entry(entryID);
  if (!e || !e->isFile()) return;
  const auto* file = e->file();
  // Read from the store again, not from viewedState_, so marks saved there since the last read are
  // not overwritten by an older copy.
  auto state = DiffViewedState::load(settings_);
  auto hash = contentHashes_.find(entryID);
  state.setViewed(viewed, cwd_, file->path, DiffViewedState::fingerprint(file->status, file->additions, file->deletions),
                  hash == contentHashes_.end() ? std::nullopt : std::optional<std::string>(hash->second),
                  platform::WallClock::now());
  state.prune(DiffViewedState::maxRepos, DiffViewedState::maxFilesPerRepo);
  state.save(settings_);
  viewedState_ = std::move(state);
  // A file marked again should fold, and an old peek would keep it open.
  peeked_.erase(entryID);
  if (viewed && activeAnchor_) {
    for (const auto& anchor : nav_.anchors) {
      if (anchor.id == *activeAnchor_ && anchor.entryID == entryID) {
        // Folding takes away the file's chunk anchors, so a cursor on one of them moves to the
        // header before the rebuild.
        activeAnchor_ = entryID;
        break;
      }
    }
  }
  rebuildAnchors();
  changed();
}

void TolverDiffViewerModel::toggleViewed(const std::string& entryID) {
  const auto* e = entry(entryID);
  if (!e) return;
  setViewed(!isMarkedViewed(*e), entryID);
}

void TolverDiffViewerModel::togglePeek(const std::string& entryID) {
  // Erasing reports whether the id was there; only an absent one is inserted. The folder and
  // separator toggles work the same way.
  if (!peeked_.erase(entryID)) peeked_.insert(entryID);
  rebuildAnchors();
  changed();
}

void TolverDiffViewerModel::toggleFolder(const std::string& key) {
  // No rows are rebuilt here: the set is part of the row key, so the next fileListRows() notices
  // the change.
  if (!collapsedFolders_.erase(key)) collapsedFolders_.insert(key);
  changed();
}

void TolverDiffViewerModel::toggleSeparator(const std::string& id) {
  if (!expandedSeparators_.erase(id)) expandedSeparators_.insert(id);
  changed();
}

// Moves on only when the file has just been marked. Taking a mark away keeps the reader on the
// file.
void TolverDiffViewerModel::markCurrentViewedAndAdvance() {
  if (!showViewed()) return;
  const auto current = currentEntryID();
  if (!current) return;
  const auto* e = entry(*current);
  if (!e || !e->isFile()) return;
  const bool wasViewed = isMarkedViewed(*e);
  const std::string id = *current;
  setViewed(!wasViewed, id);
  if (wasViewed) return;
  // Collected after setViewed(), so the file just marked is no longer a candidate.
  const auto viewed = viewedEntryIDs();
  std::vector<std::string> files;
  for (const auto& f : entries_) {
    if (f.isFile()) files.push_back(f.id());
  }
  if (auto next = DiffViewedState::nextUnviewed(id, files, [&](const std::string& x) { return viewed.contains(x); })) {
    jumpToEntry(*next);
  }
}

void TolverDiffViewerModel::fileListToggle() {
  // A narrow viewer has no room for the pane, so the sheet opens and the stored pane setting is
  // left alone.
  if (viewerWidth_ >= besideWidth) perform(DiffNavCommand::toggleFileList);
  else setShowFileListSheet(true);
}

void TolverDiffViewerModel::setShowFileListSheet(bool shown) {
  if (shown == showFileListSheet_) return;
  showFileListSheet_ = shown;
  changed();
}

void TolverDiffViewerModel::ignore(const std::string& pattern) {
  tasks_.start([this, pattern]() -> QCoro::Task<void> { co_await addToGitignore(pattern); });
}

// Adds a pattern to the .gitignore at the repository root and refreshes if something was written.
// Without a known root it does nothing; a failure is kept in ignoreError_ until
// clearIgnoreError().
QCoro::Task<void> TolverDiffViewerModel::addToGitignore(std::string pattern) {
  if (!gitRoot_ || gitRoot_->empty() || !in_.api) co_return;
  const std::string path = *gitRoot_ + "/.gitignore";
  auto api = in_.api;
  const std::string url = in_.drevanURL;
  bool written = false;
  try {
    // Both functions capture the client, address and path by value and not this, so the shared
    // writer can hold them without depending on this model.
    GitIgnoreWriter::Read read = [api, url, path]() -> QCoro::Task<std::optional<std::string>> {
      auto text = co_await api->readFile(url, path);
      co_return text;
    };
    GitIgnoreWriter::Write write = [api, url, path](std::string text) -> QCoro::Task<void> {
      co_await api->writeFile(url, path, std::move(text));
    };
    // The server is part of the key, so equal root paths on two servers are not taken for one
    // repository.
    std::string repository = url + "|" + *gitRoot_;
    written = co_await tasks_.guard(
        GitIgnoreWriter::shared().append(std::move(repository), pattern, std::move(read), std::move(write)));
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    ignoreError_ = platform::currentErrorText();
    changed();
    co_return;
  }
  if (written) co_await refresh();
}

void TolverDiffViewerModel::clearIgnoreError() {
  if (!ignoreError_) return;
  ignoreError_.reset();
  changed();
}

void TolverDiffViewerModel::showNextFiles() {
  const auto f = footer();
  if (!f) return;
  visibleEntryCount_ += f->next;
  loadVisibleEntries();
  changed();
}

void TolverDiffViewerModel::showAllFiles() {
  // The larger of the two is kept, so the visible count does not shrink when it is already above
  // the number of entries.
  visibleEntryCount_ = std::max(visibleEntryCount_, int(entries_.size()));
  loadVisibleEntries();
  changed();
}

void TolverDiffViewerModel::setWidths(double viewerWidth, double diffWidth) {
  // Equal widths are ignored, so a layout pass that reports the same size does not cause another
  // notification.
  if (viewerWidth == viewerWidth_ && diffWidth == diffWidth_) return;
  viewerWidth_ = viewerWidth;
  diffWidth_ = diffWidth;
  changed();
}

// Picks the file whose top lies at or above the viewport's edge and closest to it: offsets of
// -300, -20 and 150 select the second. If no file qualifies the top file is cleared, and
// currentEntryID() turns to the active anchor.
void TolverDiffViewerModel::updateTopFile(const std::vector<std::pair<std::string, double>>& offsets) {
  std::optional<std::pair<std::string, double>> best;
  for (const auto& [id, y] : offsets) {
    if (y > 0) continue;
    const auto* e = entry(id);
    if (!e || !e->isFile()) continue;
    if (!best || y > best->second) best = {id, y};
  }
  std::optional<std::string> top;
  if (best) top = best->first;
  if (top == topFileID_) return;
  topFileID_ = top;
  changed();
}

// Ends the programmatic state even when no anchor is near the top; the cursor then stays where it
// was.
void TolverDiffViewerModel::userScrolled(const std::optional<std::string>& anchorNearTop) {
  scrollIsProgrammatic_ = false;
  if (anchorNearTop && anchorNearTop != activeAnchor_) {
    activeAnchor_ = anchorNearTop;
    changed();
  }
}

// Carries the place over to the other layout. A place reached by a jump keeps its exact anchor,
// without a flash; after scrolling by hand the page, or the file at the top, is the best known
// place.
void TolverDiffViewerModel::modeDidChange(bool toPageMode) {
  if (activeAnchor_ && scrollIsProgrammatic_) {
    scrollToAnchor(*activeAnchor_, false);
    return;
  }
  if (toPageMode) {
    if (const auto* page = currentPageEntry()) jumpToEntry(page->id());
    else changed();
  } else if (topFileID_) {
    jumpToEntry(*topFileID_);
  } else if (!entries_.empty()) {
    jumpToEntry(entries_.front().id());
  } else {
    changed();
  }
}

bool TolverDiffViewerModel::takesComments() const { return in_.draftTarget && in_.draftTarget->append; }

// Returns whether the draft took the comment. The text is read back only then, so draftComments()
// includes it at the next call.
bool TolverDiffViewerModel::addComment(const DiffCommentTarget& target, const std::string& text) {
  if (!takesComments()) return false;
  const bool kept = in_.draftTarget->append(target.message(text));
  if (kept && in_.draftTarget->read) draftText_ = in_.draftTarget->read();
  changed();
  return kept;
}

void TolverDiffViewerModel::saveSnapshot() {
  // Failed, unselected or empty states are not stored, so an earlier good snapshot under the same
  // key stays available.
  if (!cache_ || !in_.snapshotKey || error_ || !selectedDiff_ || entries_.empty()) return;
  NDVSnapshot snap;
  snap.cwd = cwd_;
  snap.to = to_;
  snap.diffs = diffs_;
  snap.gitRoot = gitRoot_;
  snap.selectedDiff = selectedDiff_;
  snap.entries = entries_;
  // The grouping by file is not stored beside the highlights; the constructor derives it again.
  snap.highlights = highlights_;
  snap.fileContents = fileContents_;
  snap.contentHashes = contentHashes_;
  snap.currentPageIndex = currentPageIndex_;
  snap.visibleEntryCount = visibleEntryCount_;
  snap.expandedSeparators = expandedSeparators_;
  snap.collapsedFolders = collapsedFolders_;
  snap.peeked = peeked_;
  snap.followsDefault = followsDefault_;
  cache_->store(std::move(snap), *in_.snapshotKey);
}

}  // namespace orvek
