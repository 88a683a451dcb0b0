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
// Keys while the diff holds the keyboard: "." and "," next and previous change, ">" and "<" next and previous file,
// "v" marks the file viewed (with viewed marks on), Ctrl+\ toggles the file list. Main thread only.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/DiffViewer/TolverDiffViewerModel.h"
#include "Platform/NotificationCenter.h"

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace orvek {

class DiffDisplayOptionsBar;
class DiffDraftBadge;
class DiffFileListPane;
class ViewerEntryPane;

// The range picker: the working changes and the commits of a directory, one commit alone or through the newest
// state, with a refresh. It calls onPick with the picked id and range end, onCancel when closed without a pick.
class TolverRangePickerView : public QFrame {
  Q_OBJECT
 public:
  enum class Mode { single, throughNow };
  TolverRangePickerView(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                        Mode mode, bool refreshing, QWidget* parent = nullptr);

  std::function<void(const std::string&, std::optional<std::string>)> onPick;
  std::function<void()> onCancel;
  std::function<void()> onRefresh;

  QListWidget* list() const { return list_; }
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  // Picks the row (0 = first listed).
  void pickRow(int row);

 private:
  std::vector<GitDiffInfo> diffs_;
  Mode mode_;
  QListWidget* list_ = nullptr;
  QToolButton* single_ = nullptr;
  QToolButton* through_ = nullptr;
};

class TolverDiffViewerView : public QWidget {
  Q_OBJECT
 public:
  TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings, std::shared_ptr<NDVSnapshotCache> cache,
                       QWidget* parent = nullptr);
  ~TolverDiffViewerView() override;

  TolverDiffViewerModel& model() { return *model_; }
  void perform(DiffNavCommand command) { model_->perform(command); }

  // Parts for tests and pictures.
  QLabel* titleLabel() const { return title_; }
  QToolButton* titleButton() const { return titleButton_; }
  QStackedWidget* content() const { return content_; }
  DiffFileListPane* fileListPane() const { return fileList_; }
  QLabel* counterLabel() const { return counter_; }
  QMenu* optionsMenu() const { return optionsMenu_; }
  TolverRangePickerView* rangePicker() const { return rangePicker_; }
  QWidget* fileListSheet() const { return fileListSheet_; }
  QWidget* currentPage() const;
  // The entry panes shown in continuous mode, in order.
  std::vector<ViewerEntryPane*> shownPanes() const;
  QScrollArea* continuousScroll() const { return scroll_; }
  // Runs a render now (tests; the screen renders one main-queue turn after each change).
  void renderNow();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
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
  void scrollTo(const std::string& anchorID);
  void trackScroll();
  ViewerEntryPane* paneFor(const NDVEntry& entry, QWidget* parent);
  void updatePane(ViewerEntryPane* pane, const NDVEntry& entry);

  std::unique_ptr<TolverDiffViewerModel> model_;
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
  QToolButton* refresh_ = nullptr;
  QToolButton* directory_ = nullptr;
  QWidget* navGroup_ = nullptr;
  QToolButton* prevChange_ = nullptr;
  QToolButton* nextChange_ = nullptr;
  QToolButton* prevFile_ = nullptr;
  QToolButton* nextFile_ = nullptr;
  QLabel* counter_ = nullptr;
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
  std::string pageKey_;
  QWidget* continuousPage_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  std::vector<ViewerEntryPane*> panes_;
  std::string continuousKey_;
  QWidget* footer_ = nullptr;
  QLabel* footerText_ = nullptr;
  QPushButton* showNext_ = nullptr;
  QPushButton* showAll_ = nullptr;

  TolverRangePickerView* rangePicker_ = nullptr;
  QWidget* fileListSheet_ = nullptr;
  std::optional<platform::ObserverToken> settingsObserver_;
};

}  // namespace orvek
