#pragma once

// The working-directory picker: a keyboard-first dialog over a DirectoryBrowser. DirectoryPickerModel holds what
// the dialog shows and does (the sidebar places, the typed path, the selected child, Choose); DirectoryPickerView
// is the dialog's content (header with Back, Forward, Enclosing Folder and the path field; the places; the painted
// folder list; the footer with Cancel and Choose); DirectoryPickerSheet presents it and starts the first listing;
// DirectoryPickerPill is the compact button that shows a folder and opens the picker.

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QDialog>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/DirectoryBrowser.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QListWidget;
class QPainter;
class QPushButton;

namespace orvek {

class DirectoryPickerModel {
 public:
  struct Place {
    std::string section;  // "recent", "repo" or "location"
    std::string path;
    std::string title;
    std::string symbol;
    std::string id() const { return section + std::string(1, '\0') + path; }
    friend bool operator==(const Place&, const Place&) = default;
  };

  DirectoryPickerModel(std::shared_ptr<DirectoryBrowser> browser, std::vector<std::string> recents,
                          std::function<void()> onCancel, std::function<void(const std::string&)> onChoose);

  std::shared_ptr<DirectoryBrowser> browser;
  std::vector<std::string> recents;
  std::function<void()> onCancel;
  std::function<void(const std::string&)> onChoose;
  // Keyboard focus goes to the folder list (the view connects it).
  std::function<void()> focusTable;

  platform::Observed<std::optional<std::string>> selection;
  platform::Observed<std::optional<std::string>> sidebarSelection;
  platform::Observed<std::string> pathText;
  platform::Observed<std::optional<std::string>> pathError;
  platform::Observed<bool> pathFocused{false};

  // "/" for the root, else the last non-empty component (the whole path when there is none).
  static std::string displayName(const std::string& path);
  // A path as shown: "~" and "~/…" under the home folder.
  std::string displayed(const std::string& path) const;
  std::vector<Place> recentPlaces() const;
  std::vector<Place> repositoryPlaces() const;
  std::vector<Place> locationPlaces() const;
  std::vector<Place> places() const;
  std::string placeToolTip(const Place& place) const;
  std::string targetPath() const;
  bool isEditingPath() const;
  bool showsLatestCommit() const;

  // The footer's status line: an error or notice (with the warning symbol), the chosen folder, or nothing.
  struct Status {
    enum Kind { none, notice, chosen };
    Kind kind = none;
    std::string text;
  };
  Status status() const;

  QCoro::Task<void> navigate(std::string destination);
  QCoro::Task<void> goToEnclosingFolder();
  QCoro::Task<void> openChild(std::string name);
  QCoro::Task<bool> submitPath();
  QCoro::Task<void> choose();
  void chooseChild(const std::string& name);
  // The user picked a place: navigates there unless it is the current folder.
  QCoro::Task<void> followSidebarSelection(std::optional<std::string> id);
  // Runs when the browser's folder changes: the field, the selections and focus follow it.
  void syncToCurrentFolder();
  void pathFocusChanged(bool focused);

 private:
  std::string lastSynced_;
  // Its listings are awaited through the scope, so none comes back into a model that went meanwhile.
  platform::TaskScope tasks_;
};

class FolderListView;

class DirectoryPickerView : public QWidget {
  Q_OBJECT

 public:
  DirectoryPickerView(std::shared_ptr<DirectoryPickerModel> model, QWidget* parent = nullptr);

  DirectoryPickerModel& model() { return *model_; }
  FolderListView* folderList() const { return folders_; }
  LineField* pathField() const { return path_; }
  QListWidget* sidebar() const { return sidebar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void renderSidebar();
  void setHeaderIcons();
  void start(std::function<QCoro::Task<void>()> work);

  std::shared_ptr<DirectoryPickerModel> model_;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* up_ = nullptr;
  LineField* path_ = nullptr;
  QLabel* spinner_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  FolderListView* folders_ = nullptr;
  QLabel* overlay_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* choose_ = nullptr;
  std::vector<DirectoryPickerModel::Place> shownPlaces_;
  bool syncingSidebar_ = false;
  platform::TaskScope tasks_;
};

// The folder list: paints only the rows in view (name with the folder icon, and the latest commit subject when any
// entry has one); single selection follows the model; a double-click or Ctrl+Down opens a row.
class FolderListView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit FolderListView(QWidget* parent = nullptr);

  void setEntries(const std::vector<DirectoryEntry>* entries, bool showCommits);
  void setSelectedName(const std::optional<std::string>& name);
  int rowHeight() const { return rowHeight_; }
  int rowAt(int y) const;
  // Paints the rows in view into `painter` (the benchmark draws frames through it).
  void paintRows(QPainter& painter, const QRect& area);

  std::function<void(std::optional<std::string>)> onSelect;
  std::function<void(std::string)> onOpen;
  std::function<void(std::string)> onChoose;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void updateScrollRange();
  void scrollToRow(int row);
  int selectedRow() const;

  const std::vector<DirectoryEntry>* entries_ = nullptr;
  std::vector<DirectoryEntry> none_;
  std::optional<std::string> selected_;
  bool showCommits_ = false;
  int rowHeight_ = 22;
};

// The dialog around the picker: lists `initialPath` (with fallback) when shown; Choose hands a non-empty folder to
// `onSelect`, remembers it among the agent's recent folders and closes; Cancel closes. The folders offered as recent
// are the conversations' folders, then the remembered ones, ten at most. On a VM's own machine (`onVM`) nothing is
// remembered or offered from the store.
class DirectoryPickerSheet : public QDialog {
  Q_OBJECT

 public:
  // Where the agent's recent folders are kept: the defaults and the agent's base URL (the key's suffix as is).
  struct RecentsStore {
    platform::UserDefaults* defaults = nullptr;  // none: nothing is remembered
    std::string drevanURL;
    bool onVM = false;
  };

  DirectoryPickerSheet(std::shared_ptr<DirectoryBrowser> browser, std::optional<std::string> initialPath,
                       std::vector<std::string> conversationCwds, std::function<void(const std::string&)> onSelect,
                       QWidget* parent = nullptr);
  DirectoryPickerSheet(std::shared_ptr<DirectoryBrowser> browser, std::optional<std::string> initialPath,
                       std::vector<std::string> conversationCwds, std::function<void(const std::string&)> onSelect,
                       RecentsStore store, QWidget* parent = nullptr);

  // The remembered folders of one agent, newest first (empty when none or unreadable).
  static std::vector<std::string> loadRecents(const platform::UserDefaults& defaults, const std::string& drevanURL);
  // Puts `path` first among the agent's remembered folders, once, keeping eight; an empty path changes nothing.
  static void saveRecent(platform::UserDefaults& defaults, const std::string& drevanURL, const std::string& path);
  static constexpr std::size_t kStoredRecents = 8;
  static constexpr std::size_t kShownRecents = 10;

  DirectoryPickerView* picker() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<DirectoryBrowser> browser_;
  std::optional<std::string> initialPath_;
  RecentsStore store_;
  DirectoryPickerView* view_ = nullptr;
  bool listed_ = false;
  platform::TaskScope tasks_;
};

// A capsule button with the folder symbol, the folder relative to the home folder ("~/app", elided in the middle)
// and an up-down chevron.
class DirectoryPickerPill : public QToolButton {
  Q_OBJECT

 public:
  DirectoryPickerPill(std::function<void()> onTap, QWidget* parent = nullptr);
  void setFolder(const std::optional<std::string>& cwd, const std::optional<std::string>& homeDir);
  // "~", "~/app", "/srv/data", or "Loading…" while there is no folder.
  static std::string pillText(const std::optional<std::string>& cwd, const std::optional<std::string>& homeDir);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_;
};

}  // namespace orvek
