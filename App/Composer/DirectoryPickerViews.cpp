/*
 * Draws the folder picker: a custom-painted folder list, the view around it with path field,
 * places sidebar and footer, the dialog that hosts them, and a rounded button showing the current
 * folder. State lives in the model and its browser. User input only writes to the model or starts
 * a task on it, and the observers set up in the view's constructor then redraw the widgets from
 * that state. The list therefore never changes its own selection: a click travels through a
 * callback to the model and comes back through render(). The dialog starts the first listing when
 * it is shown and handles the recent folders around the model.
 */
#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include "App/Composer/DirectoryPicker.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Networking/API/ConversationSettings.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"
#include "AppCore/DirectoryRecents.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString pickerQs(const std::string& text) { return QString::fromStdString(text); }

// The one folder icon of every row and the footer, made once.
const QPixmap& pickerFolderPixmap(const QWidget* widget) {
  static QPixmap pixmap = Icons::pixmap("folder", 16, color(ColorRole::accent, widget));
  return pixmap;
}

QFrame* pickerDivider(QWidget* parent, bool vertical) {
  auto* line = new QFrame(parent);
  line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  setRoleStyleSheet(line, [](const QPalette& p) {
    // HexArgb keeps the colour's alpha, which the plain #RRGGBB form would drop.
    return QStringLiteral("color: %1").arg(color(ColorRole::separator, p).name(QColor::HexArgb));
  });
  return line;
}

}  // namespace

// MARK: - Folder list

FolderListView::FolderListView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("dir-picker-folders"));
  setAccessibleName(QStringLiteral("Folders"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(true);
  // Font height plus 8 pixels, but never under 22: a font 12 high would give 20 and is raised to
  // 22, one 17 high gives 25. This also keeps the divisions by rowHeight_ from ever dividing by
  // zero.
  rowHeight_ = std::max(22, fontMetrics().height() + 8);
}

// Keeps the pointer and does not copy the entries, so the vector must outlive this widget or be
// replaced by another call. render() passes the browser's own list again each time it runs, which
// also refreshes the scroll range when the number of folders changed.
void FolderListView::setEntries(const std::vector<DirectoryEntry>* entries, bool showCommits) {
  entries_ = entries;
  showCommits_ = showCommits;
  updateScrollRange();
  viewport()->update();
}

void FolderListView::setSelectedName(const std::optional<std::string>& name) {
  // An unchanged name returns early, so the repeated calls from render() don't pull the list back
  // to the selected row after the user has scrolled away from it.
  if (selected_ == name) return;
  selected_ = name;
  if (const int row = selectedRow(); row >= 0) scrollToRow(row);
  viewport()->update();
}

// Looks the name up afresh on each call, because the selection is kept as a name and its position
// can shift when the entries are replaced. Gives -1 when nothing is selected or the name is not in
// the current listing.
int FolderListView::selectedRow() const {
  if (!selected_ || !entries_) return -1;
  for (std::size_t i = 0; i < entries_->size(); ++i) {
    if ((*entries_)[i].name == *selected_) return int(i);
  }
  return -1;
}

// Takes a y in viewport coordinates and adds the scroll offset. With rows 22 high and a scroll
// value of 62, y = 30 gives 92 / 22 = row 4. Space below the last row gives -1, which callers must
// check before indexing.
int FolderListView::rowAt(int y) const {
  if (!entries_) return -1;
  const int row = (y + verticalScrollBar()->value()) / rowHeight_;
  return row >= 0 && row < int(entries_->size()) ? row : -1;
}

void FolderListView::updateScrollRange() {
  const int count = entries_ ? int(entries_->size()) : 0;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(rowHeight_);
  // The maximum is the content height beyond the viewport: 30 rows of 22 in a 400 high viewport
  // give 660 - 400 = 260. A list that fits gets 0, so it can't scroll.
  verticalScrollBar()->setRange(0, std::max(0, count * rowHeight_ - viewport()->height()));
}

// Scrolls by the least amount that brings the whole row into view. Row 20 at height 22 spans 440
// to 462, so a 400 high viewport scrolled to 0 moves to 62, while a row already fully visible
// moves nothing.
void FolderListView::scrollToRow(int row) {
  const int top = row * rowHeight_;
  auto* bar = verticalScrollBar();
  if (top < bar->value()) bar->setValue(top);
  else if (top + rowHeight_ > bar->value() + viewport()->height()) bar->setValue(top + rowHeight_ - viewport()->height());
}

void FolderListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The range depends on the viewport height, so it has to be worked out again after each resize.
  updateScrollRange();
}

void FolderListView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  paintRows(painter, viewport()->rect());
}

// Paints just the rows that cross the area. In a 400 high viewport scrolled to 62 with rows of 22,
// first is 62 / 22 = 2 and last is (399 + 62) / 22 = 20, so partly visible rows at both edges are
// included. The clamps keep the indexes inside the list when it is shorter than the viewport.
void FolderListView::paintRows(QPainter& painter, const QRect& area) {
  if (!entries_ || entries_->empty()) return;
  const int offset = verticalScrollBar()->value();
  const int first = std::max(0, (area.top() + offset) / rowHeight_);
  const int last = std::min(int(entries_->size()) - 1, (area.bottom() + offset) / rowHeight_);
  const int width = viewport()->width();
  // With commits shown, names get half the width, held between 140 and 320: a width of 500 gives
  // 250, 800 gives 320 and 200 gives 140. Otherwise names take the full width.
  const int nameWidth = showCommits_ ? std::max(140, std::min(width / 2, 320)) : width;
  const QPixmap& icon = pickerFolderPixmap(this);
  const QFontMetrics metrics(font());
  const QColor text = color(ColorRole::primaryText, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  const QColor selectedFill = color(ColorRole::selection, this);
  // Found once before the loop, as selectedRow() searches the whole list.
  const int selected = selectedRow();
  for (int row = first; row <= last; ++row) {
    const auto& entry = (*entries_)[std::size_t(row)];
    const QRect rowRect(0, row * rowHeight_ - offset, width, rowHeight_);
    if (row == selected) painter.fillRect(rowRect, selectedFill);
    // Names starting with a dot count as hidden and get a half-transparent icon and name.
    const bool hidden = !entry.name.empty() && entry.name.front() == '.';
    painter.setOpacity(hidden ? 0.5 : 1.0);
    painter.drawPixmap(8, rowRect.top() + (rowHeight_ - 16) / 2, 16, 16, icon);
    painter.setPen(text);
    // Text starts at 30, right of the 16 pixel icon drawn at 8. The 38 taken off is that indent
    // plus a gap of 8 before the commit column, so a name column of 250 leaves 212 for text.
    const QRect nameRect(30, rowRect.top(), nameWidth - 38, rowHeight_);
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(pickerQs(entry.name), Qt::ElideMiddle, nameRect.width()));
    // Must be reset before the next row, whose selection fill is painted before its own opacity is
    // set. The commit subject of a hidden folder is drawn at full strength for the same reason.
    painter.setOpacity(1.0);
    if (showCommits_ && entry.gitHeadSubject) {
      painter.setPen(secondary);
      const QRect commitRect(nameWidth, rowRect.top(), width - nameWidth - 8, rowHeight_);
      painter.drawText(commitRect, Qt::AlignVCenter | Qt::AlignLeft,
                       metrics.elidedText(pickerQs(*entry.gitHeadSubject), Qt::ElideRight, commitRect.width()));
    }
  }
}

void FolderListView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const int row = rowAt(int(event->position().y()));
  // A click below the last row reports nullopt, which clears the selection. The highlight itself
  // changes later, when the model's new selection comes back through setSelectedName().
  if (onSelect) onSelect(row >= 0 ? std::optional<std::string>((*entries_)[std::size_t(row)].name) : std::nullopt);
}

void FolderListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const int row = rowAt(int(event->position().y()));
  if (row >= 0 && onOpen) onOpen((*entries_)[std::size_t(row)].name);
}

void FolderListView::keyPressEvent(QKeyEvent* event) {
  const int count = entries_ ? int(entries_->size()) : 0;
  // Ctrl+Down opens the selected folder. The key is swallowed even with nothing selected, so it
  // never reaches the scroll area's own handling.
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::ControlModifier)) {
    if (selected_ && onOpen) onOpen(*selected_);
    return;
  }
  if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && !(event->modifiers() & Qt::ControlModifier) &&
      count > 0) {
    const int current = selectedRow();
    int next = event->key() == Qt::Key_Down ? current + 1 : current - 1;
    // With no selected row, Down starts at the first row and Up at the last. Otherwise the clamp
    // stops the move at the ends: in a list of 5, Down on row 4 asks for 5 and stays on 4.
    if (current < 0) next = event->key() == Qt::Key_Down ? 0 : count - 1;
    next = std::clamp(next, 0, count - 1);
    if (onSelect) onSelect((*entries_)[std::size_t(next)].name);
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void FolderListView::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos().y() - viewport()->y());
  if (row < 0) return;
  // Copied because the menu stays open after this method returns, and the entries may be replaced
  // by a new listing before an action is picked.
  const std::string name = (*entries_)[std::size_t(row)].name;
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(tr("Open"), this, [this, name] {
    if (onOpen) onOpen(name);
  });
  menu->addAction(QStringLiteral("Choose “%1”").arg(pickerQs(name)), this, [this, name] {
    if (onChoose) onChoose(name);
  });
  menu->popup(event->globalPos());
}

// MARK: - Picker

DirectoryPickerView::DirectoryPickerView(std::shared_ptr<DirectoryPickerModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("dir-picker"));
  setMinimumSize(720, 460);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  header->setSpacing(Metrics::compact);
  auto headerButton = [this, header](const char*, const QString& text, const char* name) {
    auto* b = new QToolButton(this);
    b->setToolTip(plainToolTip(text));
    b->setAccessibleName(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    header->addWidget(b);
    return b;
  };
  back_ = headerButton("chevron.left", tr("Back"), "dir-picker-back");
  forward_ = headerButton("chevron.right", tr("Forward"), "dir-picker-forward");
  up_ = headerButton("arrow.up", tr("Enclosing Folder"), "dir-picker-up");
  setHeaderIcons();
  path_ = new LineField(this);
  path_->setObjectName(QStringLiteral("dir-picker-path"));
  path_->setPlaceholderText(tr("Folder"));
  path_->setToolTip(tr("Type a folder to go to: a full path, ~/… or one under this folder"));
  path_->setAccessibleName(tr("Folder path"));
  // Focus changes of the field are caught in eventFilter(), which passes them on to the model.
  path_->installEventFilter(this);
  header->addWidget(path_, 1);
  spinner_ = new QLabel(QStringLiteral("…"), this);
  spinner_->setFixedWidth(16);
  header->addWidget(spinner_);
  outer->addLayout(header);
  outer->addWidget(pickerDivider(this, false));

  auto* body = new QHBoxLayout;
  body->setSpacing(Metrics::none);
  sidebar_ = new QListWidget(this);
  sidebar_->setObjectName(QStringLiteral("dir-picker-sidebar"));
  sidebar_->setFixedWidth(210);
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setTextElideMode(Qt::ElideMiddle);
  body->addWidget(sidebar_);
  body->addWidget(pickerDivider(this, true));
  folders_ = new FolderListView(this);
  body->addWidget(folders_, 1);
  outer->addLayout(body, 1);
  // A child of the folder list and in no layout, so render() has to give it its geometry. Mouse
  // events pass through it, so clicks on the message still reach the list below.
  overlay_ = new QLabel(folders_);
  overlay_->setObjectName(QStringLiteral("dir-picker-overlay"));
  overlay_->setAlignment(Qt::AlignCenter);
  overlay_->setWordWrap(true);
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  outer->addWidget(pickerDivider(this, false));

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  footer->setSpacing(Metrics::compact);
  status_ = new QLabel(this);
  status_->setWordWrap(false);
  setTextRole(status_, ColorRole::secondaryText);
  footer->addWidget(status_, 1);
  footer->addSpacing(12);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("dir-picker-cancel"));
  // In a dialog, an auto-default button would answer Return by itself. Turning this off on both
  // buttons leaves Return to the shortcut below, which decides between listing the typed path and
  // choosing.
  cancel_->setAutoDefault(false);
  footer->addWidget(cancel_);
  choose_ = new QPushButton(tr("Choose"), this);
  choose_->setObjectName(QStringLiteral("dir-picker-done"));
  choose_->setAutoDefault(false);
  footer->addWidget(choose_);
  outer->addLayout(footer);

  auto& m = *model_;
  m.focusTable = [this] { folders_->setFocus(Qt::OtherFocusReason); };
  connect(back_, &QToolButton::clicked, this, [this] { start([this] { return model_->browser->goBack(); }); });
  connect(forward_, &QToolButton::clicked, this,
          [this] { start([this] { return model_->browser->goForward(); }); });
  connect(up_, &QToolButton::clicked, this, [this] { start([this] { return model_->goToEnclosingFolder(); }); });
  connect(path_, &LineField::textEdited, this, [this](const QString& text) { model_->pathText.set(text.toStdString()); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (model_->onCancel) model_->onCancel();
  });
  connect(choose_, &QPushButton::clicked, this, [this] { start([this] { return model_->choose(); }); });
  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    // renderSidebar() changes the current row itself, and syncingSidebar_ keeps those changes from
    // being taken for a user's pick and starting a navigation. Row -1 means that no row is
    // current.
    if (syncingSidebar_ || row < 0 || row >= sidebar_->count()) return;
    const QString id = sidebar_->item(row)->data(Qt::UserRole).toString();
    // Section headers carry no id, so they never navigate.
    if (id.isEmpty()) return;
    start([this, id = id.toStdString()] { return model_->followSidebarSelection(id); });
  });
  folders_->onSelect = [this](std::optional<std::string> name) { model_->selection.set(std::move(name)); };
  folders_->onOpen = [this](std::string name) {
    start([this, name = std::move(name)] { return model_->openChild(name); });
  };
  folders_->onChoose = [this](std::string name) { model_->chooseChild(name); };

  auto shortcut = [this](QKeySequence keys, std::function<void()> run) {
    auto* s = new QShortcut(keys, this);
    // Active while focus is in this view or in one of its children, so the keys work from the path
    // field, the sidebar and the folder list alike.
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, std::move(run));
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), [this] {
    if (back_->isEnabled()) back_->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), [this] {
    if (forward_->isEnabled()) forward_->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] {
    if (up_->isEnabled()) up_->click();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] {
    if (const auto name = model_->selection.peek()) start([this, name = *name] { return model_->openChild(name); });
  });
  shortcut(QKeySequence(Qt::Key_Escape), [this] { cancel_->click(); });
  // Return in the path field lists the typed folder; elsewhere, and with nothing typed, it chooses.
  shortcut(QKeySequence(Qt::Key_Return), [this] {
    if (path_->hasFocus() && model_->isEditingPath()) {
      start([this]() -> QCoro::Task<void> { co_await model_->submitPath(); });
    } else if (choose_->isEnabled()) {
      choose_->click();
    }
  });

  // A new folder from any source (the presenter's first listing, Back, Forward) brings the field and places along.
  platform::observeRendering(this, [this] {
    (void)model_->browser->currentPath.get();
    // Put off to the next turn of the event loop, so the model is not changed from inside the
    // observer that is reading it. With this view as the context object, the call is dropped if
    // the view is destroyed first.
    QTimer::singleShot(0, this, [this] { model_->syncToCurrentFolder(); });
  });
  // The values read inside each callback decide when it runs again. The sidebar has its own
  // observer, so a change that only render() reads doesn't walk the list of places.
  platform::observeRendering(this, [this] { render(); });
  platform::observeRendering(sidebar_, [this] { renderSidebar(); });
}

// Common entry point for asynchronous work begun by the user, so that it all runs under tasks_. It
// takes a function and not a ready task, so the model is called only inside the new coroutine.
void DirectoryPickerView::start(std::function<QCoro::Task<void>()> work) {
  tasks_.start([this, work = std::move(work)]() -> QCoro::Task<void> { co_await tasks_.guard(work()); });
}

void DirectoryPickerView::setHeaderIcons() {
  back_->setIcon(Icons::icon("chevron.left"));
  forward_->setIcon(Icons::icon("chevron.right"));
  up_->setIcon(Icons::icon("arrow.up"));
}

void DirectoryPickerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Icons are drawn in the palette's colours: a new palette draws them again.
  if (event->type() == QEvent::PaletteChange && sidebar_) {
    setHeaderIcons();
    // renderSidebar() rebuilds its items only when the places differ from the shown ones. Emptying
    // the remembered list makes it rebuild them with icons in the new colours.
    shownPlaces_.clear();
    renderSidebar();
  }
}

bool DirectoryPickerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == path_) {
    if (event->type() == QEvent::FocusIn) model_->pathFocusChanged(true);
    if (event->type() == QEvent::FocusOut) model_->pathFocusChanged(false);
  }
  // The events are only watched, not consumed, so the field still handles its own focus changes.
  return QWidget::eventFilter(watched, event);
}

// Copies the model's state into all widgets but the sidebar. It may run at any time and as often
// as needed, so it has to give the same result when nothing changed and must not write back to the
// model.
void DirectoryPickerView::render() {
  auto& m = *model_;
  auto& b = *m.browser;
  back_->setEnabled(!b.backStack.get().empty());
  forward_->setEnabled(!b.forwardStack.get().empty());
  up_->setEnabled(!b.parent.get().empty());
  spinner_->setText(b.isLoading.get() ? QStringLiteral("…") : QString());
  const QString text = pickerQs(m.pathText.get());
  // Text typed into the field reaches the model and comes back here unchanged. Setting it only
  // when it differs leaves the field alone while the user types.
  if (path_->text() != text) path_->setText(text);
  const bool commits = m.showsLatestCommit();
  // Entries go in before the selection, so that the selected name is looked up and scrolled to in
  // the new listing and not in the previous one.
  folders_->setEntries(&b.entries.get(), commits);
  folders_->setSelectedName(m.selection.get());

  // An error takes precedence over the empty message. Its text is escaped because the label shows
  // rich text, where a < in a path or message would otherwise be read as markup.
  if (const auto& error = b.error.get()) {
    overlay_->setText(QStringLiteral("<b>%1</b><br>%2").arg(tr("Couldn't List Folders"), pickerQs(*error).toHtmlEscaped()));
    overlay_->setTextFormat(Qt::RichText);
    overlay_->show();
  } else if (b.entries.get().empty() && !b.isLoading.get() && !b.currentPath.get().empty()) {
    overlay_->setTextFormat(Qt::PlainText);
    overlay_->setText(tr("No Folders"));
    setAppFont(overlay_, AppFont::title3());
    overlay_->show();
  } else {
    overlay_->hide();
  }
  setTextRole(overlay_, ColorRole::tertiaryText);
  overlay_->setGeometry(folders_->rect().adjusted(24, 24, -24, -24));

  const auto status = m.status();
  const QString warning = QStringLiteral("⚠ ");
  status_->setObjectName(status.kind == DirectoryPickerModel::Status::notice ? QStringLiteral("dir-picker-notice")
                                                                                 : QStringLiteral("dir-picker-chosen"));
  status_->setWordWrap(status.kind == DirectoryPickerModel::Status::notice);
  status_->setText(status.kind == DirectoryPickerModel::Status::notice ? warning + pickerQs(status.text)
                                                                          : pickerQs(status.text));
  const std::string target = m.targetPath();
  status_->setToolTip(plainToolTip(status.kind == DirectoryPickerModel::Status::chosen ? pickerQs(target) : QString()));
  // No target means nothing to choose. Disabling the button also blocks the Return shortcut, which
  // checks isEnabled() before it clicks.
  choose_->setEnabled(!target.empty());
  choose_->setAccessibleName(QStringLiteral("Choose ") + pickerQs(m.displayed(target)));
}

void DirectoryPickerView::renderSidebar() {
  auto& m = *model_;
  const auto places = m.places();
  const auto& selected = m.sidebarSelection.get();
  // Both clear() and setCurrentRow() can emit currentRowChanged, so the flag covers the rebuild as
  // well as the selection and is lowered only at the end.
  syncingSidebar_ = true;
  // Items are rebuilt only when the places changed; a mere change of selection just moves the
  // current row.
  if (places != shownPlaces_) {
    shownPlaces_ = places;
    sidebar_->clear();
    std::string section;
    for (const auto& place : places) {
      // A header is added whenever the section differs from that of the place before. Places must
      // therefore come grouped by section: recent, repo, recent would show the Recent header
      // twice.
      if (place.section != section) {
        section = place.section;
        const char* title = section == "recent" ? "Recent" : section == "repo" ? "Repository" : "Locations";
        auto* header = new QListWidgetItem(tr(title), sidebar_);
        // Without flags the header can be neither selected nor clicked as a place.
        header->setFlags(Qt::NoItemFlags);
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
      }
      auto* item = new QListWidgetItem(Icons::icon(place.symbol, color(ColorRole::primaryText, this)),
                                       pickerQs(place.title), sidebar_);
      item->setData(Qt::UserRole, pickerQs(place.id()));
      item->setToolTip(plainToolTip(pickerQs(m.placeToolTip(place))));
      item->setData(Qt::AccessibleTextRole, QStringLiteral("dir-picker-quick-") + pickerQs(place.path));
    }
  }
  int row = -1;
  for (int i = 0; i < sidebar_->count(); ++i) {
    if (selected && sidebar_->item(i)->data(Qt::UserRole).toString() == pickerQs(*selected)) row = i;
  }
  // If no item matches the model's selection, row is still -1, which leaves the sidebar with no
  // current row.
  sidebar_->setCurrentRow(row);
  syncingSidebar_ = false;
}

// MARK: - Sheet

DirectoryPickerSheet::DirectoryPickerSheet(std::shared_ptr<DirectoryBrowser> browser,
                                           std::optional<std::string> initialPath,
                                           std::vector<std::string> conversationCwds,
                                           std::function<void(const std::string&)> onSelect, QWidget* parent)
    : DirectoryPickerSheet(std::move(browser), std::move(initialPath), std::move(conversationCwds), std::move(onSelect),
                           RecentsStore{}, parent) {}

DirectoryPickerSheet::DirectoryPickerSheet(std::shared_ptr<DirectoryBrowser> browser,
                                           std::optional<std::string> initialPath,
                                           std::vector<std::string> conversationCwds,
                                           std::function<void(const std::string&)> onSelect, RecentsStore store,
                                           QWidget* parent)
    : QDialog(parent), browser_(std::move(browser)), initialPath_(std::move(initialPath)), store_(std::move(store)) {
  setObjectName(QStringLiteral("dir-picker-sheet"));
  setWindowTitle(tr("Choose Folder"));
  setWindowModality(Qt::WindowModal);
  std::vector<std::string> recents;
  // With onVM set, recents are neither read here nor saved after a choice, and the model starts
  // with an empty list.
  if (!store_.onVM) {
    const auto stored =
        store_.defaults ? loadRecents(*store_.defaults, store_.drevanURL) : std::vector<std::string>{};
    recents = DirectoryRecents::merged(conversationCwds, stored, static_cast<std::int64_t>(kShownRecents));
  }
  auto model = std::make_shared<DirectoryPickerModel>(
      browser_, std::move(recents), [this] { reject(); },
      [this, onSelect = std::move(onSelect)](const std::string& path) {
        // An empty path is ignored and leaves the dialog open. Otherwise the folder is saved and
        // handed to onSelect before accept() closes the dialog.
        if (path.empty()) return;
        if (!store_.onVM && store_.defaults) saveRecent(*store_.defaults, store_.drevanURL, path);
        if (onSelect) onSelect(path);
        accept();
      });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  view_ = new DirectoryPickerView(std::move(model), this);
  layout->addWidget(view_);
}

namespace {
// Each URL gets its own key, so recent folders of one are never offered for another.
std::string recentsKey(const std::string& drevanURL) { return "directoryPicker.recents." + drevanURL; }
}  // namespace

std::vector<std::string> DirectoryPickerSheet::loadRecents(const platform::UserDefaults& defaults,
                                                           const std::string& drevanURL) {
  // A key that was never written reads as an empty list.
  return defaults.stringArrayForKey(recentsKey(drevanURL)).value_or(std::vector<std::string>{});
}

void DirectoryPickerSheet::saveRecent(platform::UserDefaults& defaults, const std::string& drevanURL,
                                      const std::string& path) {
  if (path.empty()) return;
  auto list = loadRecents(defaults, drevanURL);
  // Erasing before inserting moves a known folder to the front instead of listing it twice: saving
  // c into a, b, c gives c, a, b. The resize then drops the oldest entries beyond kStoredRecents.
  std::erase(list, path);
  list.insert(list.begin(), path);
  if (list.size() > kStoredRecents) list.resize(kStoredRecents);
  defaults.set(recentsKey(drevanURL), list);
}

void DirectoryPickerSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  view_->folderList()->setFocus(Qt::OtherFocusReason);
  // A dialog can be shown more than once. Focus goes to the folder list each time, but the first
  // listing runs just once, so a later show keeps the folder the user has reached.
  if (listed_) return;
  listed_ = true;
  tasks_.start([this]() -> QCoro::Task<void> {
    // Read before the load, which may change the current path. It goes onto the back history only
    // if the new folder was really loaded, so a failed listing adds no step.
    const std::string previous = browser_->currentPath.peek();
    const auto outcome = co_await tasks_.guard(browser_->load(initialPath_, true));
    if (outcome.kind == DirectoryBrowser::Outcome::loaded) browser_->recordBack(previous);
  });
}

// MARK: - Pill

namespace {
// Shared by sizeHint() and paintEvent(), which must agree on the layout: a gap counted in one but
// not in the other would cut the text short or leave a hole.
constexpr int kPillHPad = 10;
constexpr int kPillVPad = 5;
constexpr int kPillSpacing = 4;
constexpr int kPillTextWidth = 220;
}  // namespace

DirectoryPickerPill::DirectoryPickerPill(std::function<void()> onTap, QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("dir-picker-pill"));
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(tr("Working directory picker"));
  connect(this, &QToolButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  // Shows the loading text until the owner passes a folder.
  setFolder(std::nullopt, std::nullopt);
}

std::string DirectoryPickerPill::pillText(const std::optional<std::string>& cwd,
                                          const std::optional<std::string>& homeDir) {
  // A missing and an empty folder both read as still loading. If no abbreviated form is available,
  // the full path is used.
  if (!cwd || cwd->empty()) return "Loading\u2026";
  return abbreviatedPath(cwd, homeDir).value_or(*cwd);
}

void DirectoryPickerPill::setFolder(const std::optional<std::string>& cwd, const std::optional<std::string>& homeDir) {
  full_ = pickerQs(pillText(cwd, homeDir));
  setText(full_);
  setToolTip(plainToolTip(cwd && !cwd->empty() ? pickerQs(*cwd) : QString()));
  // The size hint depends on the text, so the layout has to be told to ask for it again.
  updateGeometry();
  update();
}

QSize DirectoryPickerPill::sizeHint() const {
  const double scale = appTextScale(this);
  const QFontMetrics text(AppFont::caption().font(scale));
  const QFontMetrics folder(AppFont::caption2().font(scale));
  const QFontMetrics chevron(AppFont::points(9).font(scale));
  // Padding, folder icon, text and chevron with the gaps between them. With icons 13 and 12 high
  // and text 100 wide, that is 20 + 13 + 4 + 102 + 4 + 12 = 155. The text part stops at 220, and
  // longer paths are elided when painted.
  const int width = kPillHPad * 2 + folder.height() + kPillSpacing +
                    std::min(text.horizontalAdvance(full_) + 2, kPillTextWidth) + kPillSpacing + chevron.height();
  const int height = kPillVPad * 2 + std::max({text.height(), folder.height(), chevron.height()});
  return {width, height};
}

// The same as the preferred size, so a layout won't squeeze the text below the room worked out for
// it.
QSize DirectoryPickerPill::minimumSizeHint() const { return sizeHint(); }

// Paints the whole button itself without calling the base class, so pressed, focused and disabled
// states show only through the colours and outline chosen here.
void DirectoryPickerPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double scale = appTextScale(this);
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = color(ColorRole::secondaryBackground, this);
  if (isDown()) fill = fill.darker(110);
  p.setPen(hasFocus() ? QPen(color(ColorRole::accent, this), 1.5) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  QColor ink = color(ColorRole::secondaryText, this);
  if (!isEnabled()) ink.setAlphaF(0.5f);
  const QFont textFont = AppFont::caption().font(scale);
  const int folderSide = QFontMetrics(AppFont::caption2().font(scale)).height();
  const int chevronSide = QFontMetrics(AppFont::points(9).font(scale)).height();
  // The reverse of the sum in sizeHint(): a width of 155 with icons 13 and 12 leaves 102 for text.
  // It can turn negative in a very narrow button, hence the clamps to 0 below.
  const int textRoom = width() - kPillHPad * 2 - folderSide - chevronSide - kPillSpacing * 2;
  const int cy = height() / 2;
  int x = kPillHPad;
  p.drawPixmap(x, cy - folderSide / 2, Icons::pixmap("folder", folderSide, ink));
  x += folderSide + kPillSpacing;
  p.setFont(textFont);
  p.setPen(ink);
  const QFontMetrics metrics(textFont);
  p.drawText(QRect(x, 0, std::max(0, textRoom), height()), Qt::AlignVCenter | Qt::AlignLeft,
             metrics.elidedText(full_, Qt::ElideMiddle, std::max(0, textRoom)));
  x += std::max(0, textRoom) + kPillSpacing;
  p.drawPixmap(x, cy - chevronSide / 2, Icons::pixmap("chevron.up.chevron.down", chevronSide, ink));
}

}  // namespace orvek
