/*
 * Turns clicks in the viewer's menus, popups and sheets into calls on model_. The menus are filled
 * from the model's state at that moment, and their actions read the model again when triggered.
 * The range picker, the file list and the directory chooser raise a "shown" flag in the model when
 * they open and lower it when they end, so the two stay in step. The dialogs open without a nested
 * event loop, so their results arrive through callbacks that may come after the screen itself is
 * gone, which the QPointer guards cover.
 */
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/DiffViewer/TolverDiffViewerViewParts.h"
#include "App/Look/PlainToolTip.h"

// The viewer's menus and sheets: display options, the folder menu and chooser, the range picker, the file list and
// the ignore alert.

namespace orvek {

// Rebuilds the whole menu, so the directory name and the enabled state of Refresh are those of the
// moment it is filled. It has to be filled again after the model changes.
void TolverDiffViewerView::fillOptionsMenu() {
  optionsMenu_->clear();
  auto* range = optionsMenu_->addAction(Icons::icon("arrow.triangle.branch"), QStringLiteral("Change range\u2026"));
  range->setObjectName(QStringLiteral("tolver-diff-options-range"));
  connect(range, &QAction::triggered, this, [this] { openRangePicker(); });
  auto* dir = optionsMenu_->addMenu(Icons::icon("folder"), QStringLiteral("Directory: ") + qs(model_->directoryName()));
  dir->setObjectName(QStringLiteral("tolver-diff-options-dir"));
  fillDirectoryMenu(dir);
  auto* refresh = optionsMenu_->addAction(Icons::icon("arrow.clockwise"), QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("tolver-diff-options-refresh"));
  refresh->setEnabled(!model_->cwd().empty() && !model_->refreshing());
  connect(refresh, &QAction::triggered, this, [this] { model_->startRefresh(); });
  optionsMenu_->addSeparator();
  fillDiffDisplayOptionsMenu(optionsMenu_, model_->settings(), model_->splitFits(), true);
}

void TolverDiffViewerView::fillDirectoryMenu(QMenu* menu) {
  menu->clear();
  const std::vector<std::string> recents = host_.recentDirectories ? host_.recentDirectories() : std::vector<std::string>{};
  // Normalized like the menu's paths, so that the comparison below can match. It stays empty
  // without a directory, and then no item is checked.
  const std::string current = model_->cwd().empty() ? std::string() : DirectoryRecents::normalize(model_->cwd());
  for (const auto& path : directoryMenuChoices(model_->cwd(), recents)) {
    auto* item = menu->addAction(qs(path));
    item->setObjectName(QStringLiteral("tolver-diff-directory-item"));
    item->setCheckable(true);
    item->setChecked(!current.empty() && path == current);
    item->setToolTip(plainToolTip(qs(path)));
    connect(item, &QAction::triggered, this, [this, path] {
      // Read again at click time, because the directory may have changed since the menu was
      // filled.
      const std::string now = model_->cwd().empty() ? std::string() : DirectoryRecents::normalize(model_->cwd());
      // Picking the current directory records and loads nothing. Triggering a checkable action has
      // already flipped its check mark by now.
      if (path == now) {
        renderHeader();
        return;
      }
      if (host_.saveRecentDirectory) host_.saveRecentDirectory(path);
      model_->pickDirectory(path);
    });
  }
  menu->addSeparator();
  auto* choose = menu->addAction(QStringLiteral("Choose\u2026"));
  choose->setObjectName(QStringLiteral("tolver-diff-directory-choose"));
  connect(choose, &QAction::triggered, this, [this] { chooseDirectory(); });
}

void TolverDiffViewerView::openRangePicker() {
  if (rangePicker_) rangePicker_->close();
  auto& m = *model_;
  rangePicker_ = new TolverRangePickerView(m.diffs(), m.selectedDiff(), m.to(), m.refreshing(), this);
  // As a popup the child widget becomes a window of its own, which a click outside closes.
  rangePicker_->setWindowFlag(Qt::Popup);
  rangePicker_->setAttribute(Qt::WA_DeleteOnClose);
  {
    // However it closes (a pick, Cancel, a click outside), the screen hears of it.
    QPointer<TolverDiffViewerView> self(this);
    connect(rangePicker_, &QObject::destroyed, this, [self] {
      if (self) self->model_->setShowRangePicker(false);
    });
  }
  rangePicker_->resize(460, 480);
  ScreenFit::placePopup(rangePicker_, titleButton_, ScreenFit::Side::below, 0);
  // The callbacks hold this very picker, not the rangePicker_ member, which a later call points at
  // another one. It may also be gone by the time pickRange returns.
  QPointer<TolverRangePickerView> picker(rangePicker_);
  rangePicker_->onPick = [this, picker](const std::string& id, std::optional<std::string> to) {
    model_->pickRange(id, std::move(to));
    if (picker) picker->close();
  };
  rangePicker_->onCancel = [this, picker] {
    model_->setShowRangePicker(false);
    if (picker) picker->close();
  };
  // Leaves the picker open, since a refresh is not a choice.
  rangePicker_->onRefresh = [this] { model_->startRefresh(); };
  model_->setShowRangePicker(true);
  rangePicker_->show();
}

void TolverDiffViewerView::openFileListSheet() {
  // One sheet at a time: a second request while it is open does nothing.
  if (fileListSheet_) return;
  model_->setShowFileListSheet(true);
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("tolver-diff-file-list-sheet"), .title = QStringLiteral("Files"),
                               .minimumWidth = 340});
  auto* pane = new DiffFileListPane(sheet.bodyWidget());
  pane->setMinimumHeight(360);
  sheet.body()->addWidget(pane, 1);
  pane->onSelect = [this, dialog](const std::string& id) {
    model_->setShowFileListSheet(false);
    // Closing rejects the dialog, which runs the finished handler below at once, so fileListSheet_
    // is already empty when the jump starts.
    dialog->close();
    model_->jumpToEntry(id);
  };
  pane->onToggleViewed = [this](const std::string& id) { model_->toggleViewed(id); };
  pane->onIgnore = [this](const std::string& pattern) { model_->ignore(pattern); };
  pane->onToggleFolder = [this](const std::string& key) { model_->toggleFolder(key); };
  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("tolver-diff-file-list-done"));
  connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<TolverDiffViewerView> self(this);
  connect(dialog, &QDialog::finished, this, [self] {
    if (!self) return;
    // Cleared by hand because WA_DeleteOnClose deletes the dialog only on a later turn; until then
    // the QPointer would still be set and the guard at the top would refuse to reopen the sheet.
    self->fileListSheet_ = nullptr;
    self->model_->setShowFileListSheet(false);
  });
  sheet.finish();
  fileListSheet_ = dialog;
  renderHeader();
  dialog->open();
}

// Asks for a working directory through the host's picker when there is one, else through a sheet
// with a path field. Both ways record the path as recent before the model switches to it, and
// directorySheet_ keeps a second chooser from opening over the first.
void TolverDiffViewerView::chooseDirectory() {
  if (directorySheet_) return;
  model_->setShowCwdPicker(true);
  QPointer<TolverDiffViewerView> self(this);
  if (host_.pickDirectory) {
    std::optional<std::string> initial;
    if (!model_->cwd().empty()) initial = model_->cwd();
    directorySheet_ = host_.pickDirectory(this, initial, [self](const std::string& path) {
      if (!self) return;
      if (self->host_.saveRecentDirectory) self->host_.saveRecentDirectory(path);
      self->model_->pickDirectory(path);
    });
    if (directorySheet_) {
      // The host's widget has no known signal for closing, but it deletes itself when closed, so
      // its destruction lowers the flag.
      connect(directorySheet_, &QObject::destroyed, this, [self] {
        if (self) self->model_->setShowCwdPicker(false);
      });
    } else {
      // The host showed nothing, so no destroyed signal will come and the flag would otherwise
      // stay raised.
      model_->setShowCwdPicker(false);
    }
    return;
  }
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("tolver-diff-directory-sheet"),
                               .title = QStringLiteral("Choose Directory"), .minimumWidth = 420});
  sheet.body()->addWidget(plainLabel(QStringLiteral("A git working directory on the VM"), AppFont::subheadline(),
                                     ColorRole::secondaryText, sheet.bodyWidget()));
  auto* field = new LineField(qs(model_->cwd()), sheet.bodyWidget());
  field->setObjectName(QStringLiteral("tolver-diff-directory-field"));
  field->setPlaceholderText(QStringLiteral("/home/user/project"));
  sheet.body()->addWidget(field);
  auto* error = sheet.addErrorLabel(QStringLiteral("tolver-diff-directory-error"));
  sheet.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("tolver-diff-directory-cancel"));
  auto* open = sheet.addPrimaryButton(QStringLiteral("Open"), QStringLiteral("tolver-diff-directory-open"));
  connect(open, &QPushButton::clicked, dialog, [this, dialog, field, error] {
    const auto path = field->text().trimmed().toStdString();
    // Checks only the form of the path, not that it exists. " /srv/app " is trimmed to "/srv/app"
    // and passes; "project" and "~/project" do not start with "/" and keep the sheet open with the
    // error. The empty test comes first because front() needs at least one character.
    if (path.empty() || path.front() != '/') {
      error->setText(QStringLiteral("Enter an absolute path, such as /home/user/project."));
      error->show();
      return;
    }
    // Accepting first lowers the picker flag through finished before the model changes directory.
    // The dialog is deleted on a later turn, so this handler can still finish, and path is its own
    // copy.
    dialog->accept();
    if (host_.saveRecentDirectory) host_.saveRecentDirectory(path);
    model_->pickDirectory(path);
  });
  connect(dialog, &QDialog::finished, this, [self] { if (self) self->model_->setShowCwdPicker(false); });
  sheet.finish();
  directorySheet_ = dialog;
  dialog->open();
}

// Needs ignoreError() to hold a value, as it is dereferenced unchecked. alertUp_ is raised but not
// tested here, so keeping a second alert from opening is up to the caller.
void TolverDiffViewerView::showIgnoreAlert() {
  alertUp_ = true;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't Update .gitignore"),
                              qs(*model_->ignoreError()), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("tolver-diff-ignore-alert"));
  // The message is shown literally; by default the box would guess the format and could read parts
  // of it as markup.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<TolverDiffViewerView> self(this);
  connect(box, &QMessageBox::finished, this, [self] {
    if (!self) return;
    // Lowered before the error is cleared, so anything that clearing sets off already sees no
    // alert up.
    self->alertUp_ = false;
    self->model_->clearIgnoreError();
  });
  box->open();
}


}  // namespace orvek
