/*
 * Lays out both faces of the screen once, the VM list and the "all deleted" message, then keeps
 * them in step with the model's observed values. render() compares the VMs, the names being
 * deleted and the failures with the copies it drew last, and rebuilds only the part that differs.
 * Delete and Backspace, the row menu and the confirmed Delete All call the model's start methods
 * and change no row themselves; a row changes when the model's values do. A VM's name, kept in its
 * item's user data, ties a row to the model and carries the selection over a rebuild.
 */
#include "App/VM/DeleteVMsView.h"

#include <algorithm>

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// Reads the text as UTF-8, the inverse of the toStdString() used when a name is read back from an
// item, so a name returns to the model as it came.
QString deleteText(const std::string& text) { return QString::fromStdString(text); }

QLabel* deleteVMsSectionText(const QString& text, const AppFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Wrapping is needed because the page never scrolls sideways; a long sentence would otherwise be
  // cut off.
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, ColorRole::secondaryText);
  return label;
}

// A symbol beside a text, as one line.
QWidget* deleteVMsSymbolLine(const char* symbol, const QColor& tint, const QString& text, ColorRole textRole,
                             QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  auto* icon = new QLabel(line);
  icon->setPixmap(Icons::pixmap(symbol, 14, tint));
  // The icon keeps to the top so that it stays beside the first line when the text wraps; the
  // label's stretch of 1 gives it the rest of the width.
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* label = new QLabel(text, line);
  // Plain text, because a failure's reason may contain characters such as < or &, which a label
  // could otherwise take for markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(label, textRole);
  row->addWidget(label, 1);
  return line;
}

}  // namespace

DeleteVMsView::DeleteVMsView(std::shared_ptr<DeleteVMsModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("delete-vms"));
  setAccessibleName(title());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("delete-vms-content"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which makes the labels wrap, and only its height
  // scrolls.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(Metrics::large, Metrics::compact, Metrics::large, Metrics::large);
  stack->setSpacing(Metrics::medium);
  scroll->setWidget(content);

  // The list of VMs left.
  listSection_ = new QWidget(content);
  auto* listLayout = new QVBoxLayout(listSection_);
  listLayout->setContentsMargins(Metrics::noMargins);
  listLayout->setSpacing(Metrics::snug);
  auto* header = new QLabel(tr("Your VMs"), listSection_);
  setAppFont(header, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(header, ColorRole::secondaryText);
  listLayout->addWidget(header);
  list_ = new QListWidget(listSection_);
  list_->setObjectName(QStringLiteral("delete-vms-list"));
  list_->setAccessibleName(tr("Your VMs"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Without this policy the list would not emit customContextMenuRequested, and showRowMenu()
  // would never run.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setMinimumHeight(140);
  // The filter sees the list's key presses before the list does.
  list_->installEventFilter(this);
  listLayout->addWidget(list_);
  listLayout->addWidget(deleteVMsSectionText(
      tr("Select a VM and press Delete to delete it, or use Delete All. Deleting a VM is permanent and cannot be "
         "undone."),
      AppFont::footnote(), listSection_));
  deleteAll_ = new QPushButton(tr("Delete All VMs"), listSection_);
  deleteAll_->setObjectName(QStringLiteral("delete-vms-all"));
  setButtonRole(deleteAll_, ColorRole::destructive, "trash");
  listLayout->addWidget(deleteAll_, 0, Qt::AlignLeft);
  stack->addWidget(listSection_);

  // Nothing left.
  doneSection_ = new QWidget(content);
  doneSection_->setObjectName(QStringLiteral("delete-vms-done"));
  auto* doneLayout = new QVBoxLayout(doneSection_);
  doneLayout->setContentsMargins(Metrics::noMargins);
  doneLayout->setSpacing(Metrics::snug);
  doneLayout->addWidget(deleteVMsSymbolLine("checkmark.circle.fill", color(ColorRole::success, this),
                                            tr("All VMs deleted."), ColorRole::primaryText, doneSection_));
  doneLayout->addWidget(deleteVMsSectionText(tr("You can now delete your account from the previous screen."),
                                             AppFont::footnote(), doneSection_));
  auto* back = new QPushButton(tr("Back to Profile"), doneSection_);
  back->setObjectName(QStringLiteral("delete-vms-back"));
  doneLayout->addWidget(back, 0, Qt::AlignLeft);
  stack->addWidget(doneSection_);

  // One line per failure.
  errors_ = new QWidget(content);
  errors_->setObjectName(QStringLiteral("delete-vms-error"));
  errorLines_ = new QVBoxLayout(errors_);
  errorLines_->setContentsMargins(Metrics::none, Metrics::snug, Metrics::none, Metrics::none);
  errorLines_->setSpacing(Metrics::small);
  stack->addWidget(errors_);
  // Takes the spare height, so the sections stay at the top when the page is taller than they are.
  stack->addStretch(1);

  connect(deleteAll_, &QPushButton::clicked, this, [this] { confirmDeleteAll(); });
  connect(back, &QPushButton::clicked, this, [this] {
    // The handler is looked up at the click, so setOnBack() may be called at any time after
    // construction; with no handler the click does nothing.
    if (onBack_) onBack_();
  });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) { showRowMenu(at); });
  // This also fires in the middle of renderRows(), when clear() drops the current item and when
  // the selection is restored, so renderSelection() has to cope with a half-built list.
  connect(list_, &QListWidget::currentItemChanged, this, [this] { renderSelection(); });
  // Comes last because render() uses the sections, the list and the button created above.
  platform::observeRendering(this, [this] { render(); });
}

QString DeleteVMsView::title() { return tr("Delete VMs"); }

void DeleteVMsView::confirmDeleteAll() {
  // The method is public, so it checks for itself, not relying on the button being disabled: with
  // no VMs, or a deletion under way, no question is asked.
  if (!model_->canDeleteAll()) return;
  auto* box = new QMessageBox(QMessageBox::Warning, deleteText(model_->deleteAllTitle()),
                              deleteText(model_->deleteAllTitle()), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("delete-vms-confirm"));
  // open() returns at once and nobody keeps the box, so it frees itself on closing; otherwise each
  // question would stay a child of the view until the view went.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setInformativeText(
      tr("This permanently deletes every VM you own and all of its data. This cannot be undone."));
  auto* keep = box->addButton(tr("Keep VMs"), QMessageBox::RejectRole);
  keep->setObjectName(QStringLiteral("delete-vms-keep"));
  auto* forever = box->addButton(tr("Delete all forever"), QMessageBox::DestructiveRole);
  forever->setObjectName(QStringLiteral("delete-vms-confirm-delete"));
  // Return therefore keeps the VMs, and Escape does too, since this is the box's only button with
  // the reject role.
  box->setDefaultButton(keep);
  // The connection does not hold the model alive; if the model is gone by the click, nothing is
  // deleted.
  const std::weak_ptr<DeleteVMsModel> weak = model_;
  connect(forever, &QPushButton::clicked, this, [weak] {
    if (auto model = weak.lock()) model->startDeleteAll();
  });
  box->open();
}

bool DeleteVMsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto key = static_cast<QKeyEvent*>(event)->key();
    // Both keys count, as keyboards differ in which one they label Delete. Returning true keeps
    // the key from the list; other keys go on to it, so the arrows still move the selection.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      deleteSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DeleteVMsView::deleteSelected() {
  auto* item = list_->currentItem();
  if (!item) return;
  // Starts at once, without the question asked for Delete All. Holding the key down is harmless
  // for the same row, since the model ignores a VM whose request is outstanding.
  model_->startDelete({item->data(Qt::UserRole).toString().toStdString()});
}

void DeleteVMsView::showRowMenu(const QPoint& at) {
  auto* item = list_->itemAt(at);
  if (!item) return;
  // Selects the row under the pointer, so the highlighted row is the one the menu acts on.
  list_->setCurrentItem(item);
  // The name is copied because menu.exec() runs its own event loop: a deletion confirmed meanwhile
  // rebuilds the list and destroys the item, which must not be touched after that.
  const std::string name = item->data(Qt::UserRole).toString().toStdString();
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("delete-vms-row-menu"));
  auto* remove = menu.addAction(tr("Delete %1").arg(deleteText(name)));
  remove->setEnabled(!model_->deleting.peek().contains(name));
  connect(remove, &QAction::triggered, this, [this, name] { model_->startDelete({name}); });
  // The position comes in the viewport's coordinates, not the list's, so the viewport maps it to
  // the screen.
  menu.exec(list_->viewport()->mapToGlobal(at));
}

// Reads all three values with get(), so a change of any one brings render() back; peek() would not
// subscribe to them.
void DeleteVMsView::render() {
  const auto& vms = model_->vms.get();
  const auto& deleting = model_->deleting.get();
  const auto& failures = model_->failures.get();
  listSection_->setVisible(!vms.empty());
  doneSection_->setVisible(vms.empty());
  // The same condition as canDeleteAll(), spelled out on the tracked values.
  deleteAll_->setEnabled(deleting.empty() && !vms.empty());
  // The set is sorted, so the same names always give the same vector and the comparison below sees
  // no false change.
  const std::vector<std::string> deletingNames(deleting.begin(), deleting.end());
  if (vms != shownRows_ || deletingNames != shownDeleting_) {
    // The copies are updated first because renderRows() draws from them, not from the model.
    shownRows_ = vms;
    shownDeleting_ = deletingNames;
    renderRows();
  }
  if (failures != shownFailures_) {
    shownFailures_ = failures;
    // takeAt() only detaches an entry from the layout, so the label line and the layout item are
    // both deleted by hand; it returns null once the layout is empty.
    while (auto* item = errorLines_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const auto& failure : failures) {
      errorLines_->addWidget(deleteVMsSymbolLine("exclamationmark.triangle.fill", color(ColorRole::error, this),
                                                 deleteText(failure.text), ColorRole::error, errors_));
    }
  }
  // An empty section would still take its top margin and the spacing around it.
  errors_->setVisible(!failures.empty());
}

// Rebuilds the whole list and then restores the selection by name. With a, b and c listed and b
// selected, deleting a leaves b selected; deleting b finds no match, and the first row is selected
// instead.
void DeleteVMsView::renderRows() {
  // Has to be read before clear(), which destroys the items.
  const QString selected = list_->currentItem() ? list_->currentItem()->data(Qt::UserRole).toString() : QString();
  const bool hadFocus = list_->hasFocus();
  list_->clear();
  for (const auto& vm : shownRows_) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, deleteText(vm.name));
    auto* row = new QWidget(list_);
    row->setObjectName(QStringLiteral("delete-vms-row-") + deleteText(vm.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(Metrics::tight);
    auto* name = new QLabel(deleteText(vm.name), row);
    name->setObjectName(QStringLiteral("delete-vms-row-name"));
    name->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    // A missing status and an empty one both leave out the label, so no blank line appears under
    // the name.
    if (vm.status && !vm.status->empty()) {
      auto* status = new QLabel(deleteText(*vm.status), row);
      status->setObjectName(QStringLiteral("delete-vms-row-status"));
      status->setTextFormat(Qt::PlainText);
      setAppFont(status, AppFont::caption());
      setTextRole(status, ColorRole::secondaryText);
      texts->addWidget(status);
    }
    layout->addLayout(texts, 1);
    const bool busy = std::find(shownDeleting_.begin(), shownDeleting_.end(), vm.name) != shownDeleting_.end();
    if (busy) {
      auto* spinner = new QProgressBar(row);
      spinner->setObjectName(QStringLiteral("delete-vms-spinner"));
      // A range from 0 to 0 makes the bar run without showing a progress value.
      spinner->setRange(0, 0);
      spinner->setTextVisible(false);
      spinner->setFixedSize(36, 8);
      layout->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    // The item has no text of its own, as the row widget draws everything, so a screen reader gets
    // it from here, for example "dev, deleting".
    item->setData(Qt::AccessibleTextRole, deleteText(vm.name) + (busy ? tr(", deleting") : QString()));
    // The list does not size an item by its widget. The hint is taken after the labels and the
    // spinner are in, or the row would be cut short.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    if (deleteText(vm.name) == selected) list_->setCurrentItem(item);
  }
  // Keeps a target for the Delete key whenever a row is left.
  if (!list_->currentItem() && list_->count() > 0) list_->setCurrentRow(0);
  if (hadFocus) list_->setFocus();
  // Selecting b among a, b and c fires the signal before c exists, so this last pass is what
  // colours the later rows.
  renderSelection();
}

void DeleteVMsView::renderSelection() {
  // The selected row lies on the selection's fill: its texts take the colour drawn on it, in both palettes.
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    QWidget* row = list_->itemWidget(item);
    // An item is in the list from its creation but has no widget until setItemWidget().
    if (!row) continue;
    const bool selected = item == list_->currentItem();
    // The labels are found by the object names renderRows() gives them; the names must match in
    // both places.
    if (auto* name = row->findChild<QLabel*>(QStringLiteral("delete-vms-row-name"))) {
      setTextRole(name, selected ? ColorRole::onAccent : ColorRole::primaryText);
    }
    if (auto* status = row->findChild<QLabel*>(QStringLiteral("delete-vms-row-status"))) {
      setTextRole(status, selected ? ColorRole::onAccent : ColorRole::secondaryText);
    }
  }
}

}  // namespace orvek
