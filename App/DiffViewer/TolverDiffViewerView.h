#pragma once

// The diff viewer screen: a header bar (back link and draft badge, file-list toggle, the title that opens the range
// picker, refresh, directory menu, change and file navigation, display options), the file list beside the diff from
// 640 wide (a sheet when narrower), and the content: one file per page or a continuous list revealed thirty at a
// time, or the error, no-directory, loading and empty states. The screen's state and every decision live in
// TolverDiffViewerModel; this widget draws it and hands clicks and keys back.
//
//   auto* viewer = new TolverDiffViewerView({.api = api, .drevanURL = url, .initialCwd = cwd, .embeddedInWindow = true,
//                                            .snapshotKey = key}, settings, snapshots);
//
// The screen embedded in a main window takes the window's plain diff keys while that window is active and no text
// field has the keyboard: "." and "," next and previous change, ">" and "<" next and previous file, "v" marks the
// file viewed (with viewed marks on), Ctrl+\ toggles the file list. A screen of its own (a sheet) has the floating
// navigation bar instead. Main thread only.

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/MinimapModel.h"
#include "App/DiffViewer/PullToRefresh.h"
#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Widgets/AppEventMonitors.h"

class QAbstractScrollArea;
class QDialog;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QScrollBar;
class QTimer;
class QVariantAnimation;

namespace orvek {

class DiffDisplayOptionsBar;
class DiffDraftBadge;
class ContinuousEntryList;
class MinimapStrip;
class DiffFileListPane;
class ViewerEntryPane;

// What the screen's host lends it. Every field may be left empty.
struct TolverDiffViewerHost {
  // Presents the working-directory picker over `parent`, starting at `initial`, and returns it (it deletes itself
  // when closed); none: a path field.
  std::function<QWidget*(QWidget* parent, std::optional<std::string> initial,
                         std::function<void(const std::string&)> onSelect)>
      pickDirectory;
  // The VM's recent working directories, newest first, and the record of one picked.
  std::function<std::vector<std::string>()> recentDirectories;
  std::function<void(const std::string&)> saveRecentDirectory;
  // The app's event monitors: an embedded screen takes its window's plain diff keys through them.
  platform::AppEventMonitors* eventMonitors = nullptr;
};

// The directory menu: the current directory (without trailing "/") first, then the recent ones, capped at ten
// after merging, without repeats.
std::vector<std::string> directoryMenuChoices(const std::string& cwd, const std::vector<std::string>& recents);
// The bar's counter: "File 2 of 3" or "Commit 1 of 2"; empty without entries.
std::string navCounterText(const std::vector<NDVEntry>& entries, int currentIndex, bool compact = false);
// The floating bar's counter: "3/12".
std::string compactCounterText(std::size_t entryCount, int currentIndex);

// The range picker ("Change Range"): the working changes and the commits of a directory, one commit alone or from
// a commit through now. A click only chooses a row; Apply (Return) hands the choice to onPick, Cancel (Escape) calls
// onCancel; the picker never closes itself. While the viewer's range changes under an untouched picker, the choice
// follows it.
class TolverRangePickerView : public QFrame {
  Q_OBJECT
 public:
  enum class Mode { single, throughNow };
  // `single` for the working changes and for "self", else `throughNow`.
  static Mode modeFor(const std::optional<std::string>& selectedDiff, const std::optional<std::string>& to);
  // The rows: the first working entry, then the commits above the merge base, it and ten after it (at most 60), or
  // the first 30 without a merge base.
  static std::vector<GitDiffInfo> visibleDiffs(const std::vector<GitDiffInfo>& diffs);
  // The commits after the merge base (drawn dimmed), over the whole list.
  static std::set<std::string> idsBelowMergeBase(const std::vector<GitDiffInfo>& diffs);
  // Whether a row is lit as part of the pending range.
  static bool isInRange(const std::vector<GitDiffInfo>& visible, const std::optional<std::string>& pending, Mode mode,
                        const std::string& rowID);
  // What Apply hands over: ("working", none) for the working changes, else (id, "self") or (id, none).
  static std::optional<std::pair<std::string, std::optional<std::string>>> choice(const std::optional<std::string>& pending,
                                                                                  Mode mode);

  TolverRangePickerView(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                        const std::optional<std::string>& to, bool refreshing, QWidget* parent = nullptr);

  std::function<void(const std::string&, std::optional<std::string>)> onPick;
  std::function<void()> onCancel;
  std::function<void()> onRefresh;

  QListWidget* list() const { return list_; }
  Mode mode() const { return mode_; }
  const std::optional<std::string>& pending() const { return pending_; }
  void setMode(Mode mode);
  // Chooses the row (0 = first listed) without applying it.
  void selectRow(int row);
  // Chooses the row and applies it.
  void pickRow(int row);
  void apply();
  // The viewer's list, range and refresh state now.
  void update(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
              const std::optional<std::string>& to, bool refreshing);

 private:
  void fill();

  std::vector<GitDiffInfo> diffs_;
  std::vector<GitDiffInfo> visible_;
  std::set<std::string> dimmed_;
  std::optional<std::string> selectedDiff_;
  std::optional<std::string> to_;
  std::optional<std::string> pending_;
  Mode mode_;
  QListWidget* list_ = nullptr;
  QToolButton* single_ = nullptr;
  QToolButton* through_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QPushButton* apply_ = nullptr;
};

class TolverDiffViewerView : public QWidget {
  Q_OBJECT
 public:
  TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings, std::shared_ptr<NDVSnapshotCache> cache,
                       QWidget* parent = nullptr);
  TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings, std::shared_ptr<NDVSnapshotCache> cache,
                       TolverDiffViewerHost host, QWidget* parent = nullptr);
  ~TolverDiffViewerView() override;

  TolverDiffViewerModel& model() { return *model_; }
  void perform(DiffNavCommand command) { model_->perform(command); }

  // Parts for tests and pictures.
  QLabel* titleLabel() const { return title_; }
  QToolButton* titleButton() const { return titleButton_; }
  QStackedWidget* content() const { return content_; }
  DiffFileListPane* fileListPane() const { return fileList_; }
  QMenu* optionsMenu() const { return optionsMenu_; }
  TolverRangePickerView* rangePicker() const { return rangePicker_; }
  QWidget* currentPage() const;
  // The entry panes alive in continuous mode (those around the visible strip), in order.
  std::vector<QWidget*> shownPanes() const;
  QAbstractScrollArea* continuousScroll() const;
  // How many entry panes the continuous list has made so far, and the deepest its layout passes ever nested (one
  // pass inside another is a layout that re-entered itself).
  std::size_t continuousPanesMade() const;
  int continuousLayoutDepth() const;
  // Nothing waits for a later turn of the event loop: no render or list layout is queued and no file is loading.
  bool atRest() const;
  // The header pinned over the continuous list for the file at its top (none: no file there).
  QWidget* stickyHeader() const;
  // The minimap strip beside a file page's rows (none on a commit message page).
  QWidget* minimapStrip() const;
  // The floating navigation bar of a screen that is not embedded.
  QWidget* floatingBar() const { return floating_; }
  // Whether the window's plain diff keys reach this screen now.
  bool takesWindowKeys() const;
  // The refresh button of the bar (a spinner turns in it while a refresh runs).
  QToolButton* refreshButton() const { return refresh_; }
  // The indicator over the top of the content while the reader pulls past the top, and while the refresh it started
  // runs.
  QWidget* pullIndicator() const { return pullIndicator_; }
  const PullToRefresh& pull() const { return pull_; }
  // A wheel or touchpad scroll of `dy` pixels toward the top over the shown list (what the list's wheel events
  // feed; tests call it directly). True when it started a refresh.
  bool pullScrolled(double dy);
  // The glide of the last move to an anchor within what is shown (0.22 s, ease in and out); none when idle.
  QVariantAnimation* scrollAnimation() const;
  // Runs a render now (tests; the screen renders one main-queue turn after each change).
  void renderNow();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Shortens the bar's counter and back button, then hides its optional controls least needed first, while the bar
  // cannot give the title a readable width.
  void fitHeader();
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build(platform::UserDefaults& settings);
  bool handleKey(QKeyEvent* event);
  void renderFloatingBar();
  void renderSticky();
  void placeFloatingBar();
  void flashPending();
  // Hands a comment being written when the panes were made again to the new pane of its entry, once it shows rows.
  void reopenPendingComment(ViewerEntryPane* pane);
  // Continuous mode: scrolls the list so that a comment editor just opened in `rows` (its frame `box` in the rows'
  // coordinates) lies in view, looking again on up to `tries` more turns while the list settles.
  void revealEditor(DiffRowList* rows, QRect box, int tries = 5);
  void pinToActiveAnchor();
  // Where the continuous list scrolls to show an anchor at its top (none: not among the revealed entries).
  std::optional<int> anchorY(const std::string& anchorID);
  // The navigation anchor at the top of the continuous list: the last chunk begun at or above the top edge in the
  // file there, else that file's header.
  std::optional<std::string> anchorAtTop() const;
  void scheduleRender();
  void render();
  void renderHeader();
  void renderContent();
  void renderPage();
  void renderContinuous();
  void fillOptionsMenu();
  void fillDirectoryMenu(QMenu* menu);
  void openRangePicker();
  void openFileListSheet();
  void chooseDirectory();
  void showIgnoreAlert();
  void scrollTo(const std::string& anchorID, bool animated);
  void glide(QScrollBar* bar, int target, std::function<void(int)> set, std::function<void()> done);
  void renderRefreshSpinner();
  void renderPull();
  QAbstractScrollArea* shownScrollArea() const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void trackScroll();
  ViewerEntryPane* paneFor(const NDVEntry& entry, QWidget* parent);
  // Points a pane's callbacks at an entry.
  void bindPane(ViewerEntryPane* pane, const NDVEntry& entry);
  void updatePane(ViewerEntryPane* pane, const NDVEntry& entry);

  std::unique_ptr<TolverDiffViewerModel> model_;
  TolverDiffViewerHost host_;
  platform::AppEventMonitorRegistration keys_;
  bool renderQueued_ = false;
  bool started_ = false;
  bool alertUp_ = false;

  QWidget* header_ = nullptr;
  QWidget* rule_ = nullptr;
  QToolButton* back_ = nullptr;
  DiffDraftBadge* badge_ = nullptr;
  QToolButton* toggle_ = nullptr;
  QToolButton* titleButton_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* titleChevron_ = nullptr;
  QLabel* titleArrow_ = nullptr;
  QLabel* titleEnd_ = nullptr;
  QLabel* titleCount_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QToolButton* directory_ = nullptr;
  QTimer* spinTimer_ = nullptr;
  int spinStep_ = 0;
  std::optional<bool> iconsDark_;
  // The colours the state pages' symbols were drawn in (warning, secondary).
  std::optional<std::pair<unsigned, unsigned>> stateSymbolColors_;
  QWidget* pullIndicator_ = nullptr;
  QLabel* pullText_ = nullptr;
  QLabel* pullIcon_ = nullptr;
  QTimer* pullIdle_ = nullptr;
  PullToRefresh pull_;
  // The refresh a pull started: asked for, then running; the indicator stays until it ends.
  enum class PullRefresh { none, asked, running };
  PullRefresh pullRefresh_ = PullRefresh::none;
  QElapsedTimer pullClock_;
  QPointer<QVariantAnimation> scrollAnimation_;
  // What the continuous list's items were made from last.
  std::tuple<std::uint64_t, std::uint64_t, int, std::string, std::set<std::string>, std::set<std::string>, std::set<std::string>>
      itemsKey_;
  bool itemsKeySet_ = false;
  QWidget* navGroup_ = nullptr;
  QToolButton* prevChange_ = nullptr;
  QToolButton* nextChange_ = nullptr;
  QToolButton* prevFile_ = nullptr;
  QToolButton* nextFile_ = nullptr;
  QLabel* counter_ = nullptr;
  QString counterText_;
  QString counterCompactText_;
  QWidget* optionsDivider_ = nullptr;
  DiffDisplayOptionsBar* optionsBar_ = nullptr;
  QToolButton* options_ = nullptr;
  QMenu* optionsMenu_ = nullptr;

  DiffFileListPane* fileList_ = nullptr;
  QWidget* fileListDivider_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QLabel* errorText_ = nullptr;
  QWidget* chooseDirPage_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QPushButton* emptyRefresh_ = nullptr;
  QWidget* pagePage_ = nullptr;
  QVBoxLayout* pageLayout_ = nullptr;
  ViewerEntryPane* pagePane_ = nullptr;
  // A comment that was being written in a pane made again (a new colour scheme): its entry and the comment.
  std::optional<std::pair<std::string, DiffRowList::OpenComment>> pendingComment_;
  MinimapModel minimap_;
  MinimapStrip* pageStrip_ = nullptr;
  std::string pageKey_;
  QWidget* continuousPage_ = nullptr;
  ContinuousEntryList* list_ = nullptr;
  ViewerEntryPane* sticky_ = nullptr;
  std::string stickyKey_;
  // A programmatic place the continuous list keeps while content grows, until the reader scrolls.
  std::optional<std::string> pinnedAnchor_;
  // Pinning scrolls, and a scroll can lay the list out again, which pins again: the inner pin stands aside.
  bool pinning_ = false;
  // The chunk last asked to flash (entry id, chunk) and since when: rows shown within 0.6 s join the flash.
  std::optional<std::pair<std::string, std::int64_t>> pendingFlash_;
  QElapsedTimer flashClock_;
  // The file list's rows, made again only when what they are made of changed.
  std::uint64_t rowsEntries_ = ~std::uint64_t(0);
  std::set<std::string> rowsFolders_;
  bool rowsByImportance_ = false;
  std::optional<std::string> rowsSelected_;
  std::size_t rowsHighlighted_ = 0;
  std::uint64_t rowsVersion_ = 0;
  std::uint64_t shownRowsVersion_ = ~std::uint64_t(0);
  QFrame* floating_ = nullptr;
  QToolButton* floatPrevFile_ = nullptr;
  QToolButton* floatPrevChange_ = nullptr;
  QToolButton* floatNextChange_ = nullptr;
  QToolButton* floatNextFile_ = nullptr;
  QLabel* floatCounter_ = nullptr;
  QWidget* footer_ = nullptr;
  QLabel* footerText_ = nullptr;
  QPushButton* showNext_ = nullptr;
  QPushButton* showAll_ = nullptr;

  QPointer<TolverRangePickerView> rangePicker_;
  QPointer<QWidget> fileListSheet_;
  QPointer<QWidget> directorySheet_;
  std::optional<platform::ObserverToken> settingsObserver_;
};

}  // namespace orvek
