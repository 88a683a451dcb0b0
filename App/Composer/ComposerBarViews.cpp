/*
 * Draws the composer bar's settings row and the popup that picks a VM. The settings view reads the
 * backend's state in render, which fits the folder, dot and title to it, and again in fillMenu,
 * which builds the menu as it opens and sends choices to the model. The popup leaves the keyboard
 * focus in the search field, whose keys move the model's highlight, and the list follows that
 * highlight. Each listing from the model goes through showRows, which keeps the rows and the empty
 * text in step.
 */
#include "App/Composer/ComposerBarViews.h"

#include "App/Composer/ShrinkableWidth.h"

#include <QtCore/QAbstractListModel>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Composer/NewProfileSheet.h"
#include "App/Look/AppFont.h"
#include "App/Look/EllipsisLabel.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The working directory in the first of its two forms that fits: the whole path, or its compact form (the last
// folder's name, cut in the middle when long). Its ideal width is the whole path's, its least the compact form's;
// given less still (a row that has nothing left to give) the compact form is cut at the end with "…".
class FolderLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Both forms are stored before elide picks one, and updateGeometry follows because the size
  // hints come from the forms; without it the layout would keep the old widths. Unchanged forms
  // return early, as render may pass the same ones again.
  void setForms(const QString& whole, const QString& compact) {
    if (whole == whole_ && compact == compact_) return;
    whole_ = whole;
    compact_ = compact;
    elide();
    updateGeometry();
  }
  // Blank: the path keeps its room but is not drawn (it is not yet shown as the user will see it).
  void setBlank(bool blank) {
    if (blank == blank_) return;
    blank_ = blank;
    update();
  }
  // Measured from whole_, not from the text shown: once the compact form is up, a hint taken from
  // text() would never ask for the room to go back to the whole path.
  QSize sizeHint() const override { return {widthFor(whole_), QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override {
    return {std::min(widthFor(whole_), widthFor(compact_)), QLabel::sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }
  void paintEvent(QPaintEvent* event) override {
    if (!blank_) QLabel::paintEvent(event);
  }

 private:
  int widthFor(const QString& text) const {
    const QMargins m = contentsMargins();
    return fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * margin();
  }
  void elide() {
    // With a whole path of 200 pixels and a compact form of 90, a width of 150 shows the compact
    // form uncut and a width of 60 shows it cut.
    const QString shown = width() >= widthFor(whole_)
                              ? whole_
                              : EllipsisLabel::elided(compact_, fontMetrics(), contentsRect().width() - 2 * margin());
    // setText asks for a new layout, so it is skipped when the text stands; resizing would
    // otherwise keep causing layout work.
    if (shown != text()) setText(shown);
  }
  QString whole_;
  QString compact_;
  bool blank_ = false;
};
}  // namespace

ComposerSettingsMenuView::ComposerSettingsMenuView(std::shared_ptr<ComposerSettingsMenuModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("composer-settings"));
  cwd_ = new FolderLabel(this);
  cwd_->setTextFormat(Qt::PlainText);
  cwd_->setObjectName(QStringLiteral("composer-cwd"));
  cwd_->setAccessibleName(QStringLiteral("Working directory"));
  setAppFont(cwd_, AppFont::callout());
  setTextRole(cwd_, ColorRole::secondaryText);
  dot_ = new QLabel(QStringLiteral("\u00b7"), this);
  setTextRole(dot_, ColorRole::tertiaryText);
  button_ = new ElidingToolButton(this);
  button_->setObjectName(QStringLiteral("composer-model-menu"));
  button_->setAccessibleName(QStringLiteral("Profile, model and reasoning effort"));
  button_->setAutoRaise(true);
  button_->setPopupMode(QToolButton::InstantPopup);
  button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAppFont(button_, AppFont::callout());
  setTextRole(button_, ColorRole::secondaryText);
  auto* menu = new QMenu(button_);
  menu->setObjectName(QStringLiteral("composer-model-menu-items"));
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMenu(menu); });
  button_->setMenu(menu);
  // Short of room the folder takes its compact form first, then the title is cut (its model's name before its
  // profile's), down to "…". Only with less still does the folder (and its dot) give way, the title taking the room
  // back, and last of all the title.
  box_ = new ShrinkableWidth(button_, this);
  auto* row = new GiveWayLayout(this, Metrics::small);
  row->addPart(cwd_, {.shrinks = 0, .givesWay = 0});
  row->addPart(dot_, {.givesWay = 0});
  const auto cut = [button = button_] { return button->leastWidthFor(QStringLiteral("\u2026")); };
  row->addPart(box_, {.shrinks = 1, .givesWay = 1, .floor = cut, .least = cut});
  platform::observeRendering(this, [this] { render(); });
}

void ComposerSettingsMenuView::render() {
  const auto s = model_->backend().state();
  const bool hasConversation = s.conversationID.has_value();
  const auto cwd = ComposerSettingsRules::cwdText(s);
  const auto summary = ComposerSettingsRules::summary(s);
  cwd_->setVisible(hasConversation && cwd.has_value());
  if (cwd) {
    const QString full = qs(*cwd);
    const QString compact =
        cwd_->fontMetrics().elidedText(qs(ComposerSettingsRules::cwdCompactText(*cwd)), Qt::ElideMiddle, 120);
    // Above 240 pixels the compact form stands in for the whole one too: a path 300 pixels wide is
    // not shown whole however wide the window is, and the label's ideal width is then the compact
    // form's.
    static_cast<FolderLabel*>(cwd_)->setForms(cwd_->fontMetrics().horizontalAdvance(full) <= 240 ? full : compact,
                                              compact);
    // A path the home directory will shorten ("~/…") is not drawn whole first, for as long as the look-up takes.
    static_cast<FolderLabel*>(cwd_)->setBlank(!s.hostHomeDirLookedUp && !s.hostHomeDir);
    // Reading activeCwd here relies on cwdText giving text only when activeCwd is set. The tool
    // tip carries activeCwd itself, whichever form is drawn.
    cwd_->setToolTip(plainToolTip(qs(*s.activeCwd)));
    cwd_->setAccessibleDescription(qs(*s.activeCwd));
  }
  // Before a catalog names the model the title says so, in the room its name will take, so that nothing beside it
  // moves when the name arrives.
  const auto pending = summary ? std::nullopt : ComposerSettingsRules::pendingSummary(s);
  const auto title = summary ? summary : pending;
  dot_->setVisible(hasConversation && cwd && title);
  button_->setVisible(hasConversation && title.has_value());
  if (title) {
    QStringList forms;
    for (const auto& form : ComposerSettingsRules::titleForms(s)) forms << qs(form);
    button_->setForms(forms);
    button_->setAccessibleDescription(qs(*title));
  }
  // Has to follow the visibility and text changes above, since it measures the folder and dot as
  // they now are, and to precede the layout below, which uses the room it reserves.
  keepRoomForTitle(s, pending);
  button_->setEnabled(!pending && ComposerSettingsRules::menuEnabled(s));
  button_->setToolTip(plainToolTip(qs(ComposerSettingsRules::menuToolTip(s))));
  layOutNow(box_);
  box_->placeChild();

  // open() returns at once and render goes on; dismissFailure is called only when the box
  // finishes. The handler captures the model, not the view.
  if (const auto& failure = model_->failure.get()) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(failure->title), qs(failure->message), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("composer-settings-failure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [model = model_] { model->dismissFailure(); });
    box->open();
  }
  if (model_->newProfileName.get()) askNewProfileName();
}

// Reserves width for the title while its model is unnamed and holds it until the title differs
// from the first named one. A pending title measures the room afresh, while a named one keeps
// titleRoom_ as last measured. Once released, later renders with a named title return early.
void ComposerSettingsMenuView::keepRoomForTitle(const ComposerSettingsState& s,
                                                const std::optional<std::string>& pending) {
  // Room measured for one conversation means nothing in the next, so a change of id drops the
  // reservation, the first title and the widest lead together.
  if (s.conversationID != roomFor_) {
    roomFor_ = s.conversationID;
    firstTitle_.reset();
    widestLead_ = 0;
    box_->release();
  }
  if (pending) {
    // The room of the longest of the pending title and the titles it may become with the model's id for its name
    // (the model's default reasoning level joins the title with the catalog that names it, the profile with the
    // agent's listing), and two characters more: a model's name reads about as wide as its id, give or take a
    // letter's width.
    std::vector<QString> measures{qs(*pending)};
    for (const auto& title : ComposerSettingsRules::titlesOnceNamed(s)) measures.push_back(qs(title));
    const int slack = 2 * button_->fontMetrics().averageCharWidth();
    titleRoom_ = {0, 0};
    for (const QString& text : measures) {
      // The ideal and least widths are maximised apart, since they may come from different texts.
      // Ideal widths of 90 and 130 with a slack of 14 give 144.
      titleRoom_.first = std::max(titleRoom_.first, button_->idealWidthFor(text) + slack);
      titleRoom_.second = std::max(titleRoom_.second, button_->leastWidthFor(text) + slack);
    }
  } else if (!box_->reserves()) {
    return;
  } else {
    // The room stays for the title that filled it (the levels and the profile joining it when the agent answers
    // after the catalog change nothing here); a title the user changed to takes its own width.
    const auto named = ComposerSettingsRules::settledSummary(s);
    if (!firstTitle_) firstTitle_ = named;
    if (named != firstTitle_) {
      box_->release();
      return;
    }
  }
  // What the working directory gives up meanwhile (its path abbreviated once the home directory is known) stays
  // with the title, so the chips after it stay put too.
  const int spacing = layout()->spacing();
  int lead = 0;
  // isHidden, unlike isVisible, tells whether the part itself was hidden, so the sum is right even
  // before the window is shown.
  if (!cwd_->isHidden()) lead += cwd_->sizeHint().width() + spacing;
  if (!dot_->isHidden()) lead += dot_->sizeHint().width() + spacing;
  // If the folder and dot took 180 pixels and now take 130, given is 50 and the title's room grows
  // by 50, leaving the row's end in place. widestLead_ only grows within a conversation.
  widestLead_ = std::max(widestLead_, lead);
  const int given = widestLead_ - lead;
  box_->reserve(titleRoom_.first + given, titleRoom_.second + given);
}

// The handlers capture the shared model and the values they need, never s, because s is a local
// copy that is gone when an entry is chosen.
void ComposerSettingsMenuView::fillMenu(QMenu* menu) {
  menu->clear();
  const auto s = model_->backend().state();
  auto model = model_;
  if (!s.availableProfiles.empty()) {
    menu->addSection(QStringLiteral("Profile"));
    for (const auto& p : s.availableProfiles) {
      auto* action = menu->addAction(qs(p.name));
      action->setCheckable(true);
      action->setChecked(s.activeProfile == p.name);
      // The active profile's own entry does something only when its settings were edited; choosing
      // it then switches to the same profile again. Entries of other profiles always apply.
      const bool applies = !s.activeProfile || *s.activeProfile != p.name || s.activeProfileEdited;
      if (applies) connect(action, &QAction::triggered, this, [model, name = p.name] { model->switchProfile(name); });
    }
    if (ComposerSettingsRules::showsProfileActions(s)) {
      menu->addSection(qs(ComposerSettingsRules::profileStatus(s)));
      const bool saved = ComposerSettingsRules::activeIsSaved(s);
      if (saved) {
        auto* update = menu->addAction(qs("Update \u201c" + *s.activeProfile + "\u201d"));
        update->setObjectName(QStringLiteral("composer-profile-update"));
        connect(update, &QAction::triggered, this, [model, name = *s.activeProfile] { model->updateProfile(name); });
      }
      auto* saveNew = menu->addAction(QStringLiteral("Save as New Profile\u2026"));
      saveNew->setObjectName(QStringLiteral("composer-profile-save-as-new"));
      // Any string, even an empty one, opens the sheet, since render only asks whether
      // newProfileName holds a value; nullopt means no sheet.
      connect(saveNew, &QAction::triggered, this, [model] { model->newProfileName.set(std::string()); });
      if (saved) {
        auto* revert = menu->addAction(qs("Revert to \u201c" + *s.activeProfile + "\u201d"));
        revert->setObjectName(QStringLiteral("composer-profile-revert"));
        connect(revert, &QAction::triggered, this, [model, name = *s.activeProfile] { model->switchProfile(name); });
      }
    }
  }
  if (ComposerSettingsRules::offersReasoning(s)) {
    menu->addSection(QStringLiteral("Reasoning"));
    const auto current = ComposerSettingsRules::currentLevel(s);
    std::optional<DrevanModelInfo> entry = ComposerSettingsRules::activeEntry(s);
    std::vector<ThinkingLevel> levels;
    for (auto level : DrevanWire::kAllThinkingLevels) {
      // Without a catalog entry, or with one that lists no levels, every level is offered.
      // Otherwise a level is taken when one of the entry's raw names maps to it. The order is that
      // of kAllThinkingLevels, not of the entry, and a raw name that maps to no level adds
      // nothing.
      bool listed = !entry || entry->reasoningLevels.empty();
      if (entry) {
        for (const auto& raw : entry->reasoningLevels) listed = listed || DrevanWire::thinkingLevel(raw) == level;
      }
      if (listed) levels.push_back(level);
    }
    // The level in force is added at the end when the entry does not list it, so the menu still
    // has a ticked row.
    if (current && std::find(levels.begin(), levels.end(), *current) == levels.end()) levels.push_back(*current);
    for (auto level : levels) {
      auto* action = menu->addAction(qs(std::string(DrevanWire::displayName(level))));
      action->setCheckable(true);
      action->setChecked(current == level);
      if (current != level) {
        connect(action, &QAction::triggered, this, [model, level] { model->changeModel(std::nullopt, level); });
      }
    }
  }
  auto addModels = [&](QMenu* into, const std::vector<DrevanModelInfo>& list) {
    for (const auto& m : list) {
      auto* action = into->addAction(qs(m.displayLabel()));
      action->setCheckable(true);
      action->setChecked(s.activeModel == m.id);
      if (s.activeModel != m.id) {
        connect(action, &QAction::triggered, this, [model, id = m.id] { model->changeModel(id, std::nullopt); });
      }
    }
  };
  menu->addSection(QStringLiteral("Model"));
  addModels(menu, ComposerSettingsRules::primaryModels(s));
  const auto more = ComposerSettingsRules::moreModels(s);
  if (!more.empty()) addModels(menu->addMenu(QStringLiteral("More Models")), more);
}

void ComposerSettingsMenuView::askNewProfileName() {
  // render calls this on any run while newProfileName is set, so a sheet already open, found by
  // its object name, must not be joined by a second.
  if (findChild<QDialog*>(QStringLiteral("profile-new-sheet"))) return;
  auto model = model_;
  openNewProfileSheet(
      this, [model](std::string name) { model->saveNewProfile(name); },
      [model] { model->newProfileName.set(std::nullopt); });
}

class VMPickerRowsModel : public QAbstractListModel {
 public:
  VMPickerRowsModel(const VMPickerModel& picker, QObject* parent) : QAbstractListModel(parent), picker_(picker) {}
  VMPickerListing listing;
  std::string current;
  // Swaps the listing inside a model reset, so the view drops its old row indexes; assigning
  // listing directly would leave the view with the old row count.
  void setListing(VMPickerListing next) {
    beginResetModel();
    listing = std::move(next);
    endResetModel();
  }
  VMPickerRow rowAt(int at) const { return picker_.row(listing, static_cast<std::size_t>(at)); }
  std::string_view idAt(std::size_t at) const { return picker_.rowID(listing.slots[at]); }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(listing.size());
  }
  // Only the rows on screen are asked for: each is described from the candidate list when drawn.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto& slot = listing.slots[static_cast<std::size_t>(index.row())];
    const auto& list = picker_.candidates.peek();
    // Null for a negative candidate and for one past the end of the current list, so the lookup
    // stays in range; a null choice is drawn as the New VM row.
    const VMPickerChoice* choice = slot.candidate < 0 || static_cast<std::size_t>(slot.candidate) >= list.size()
                                       ? nullptr
                                       : &list[static_cast<std::size_t>(slot.candidate)];
    if (role == Qt::DisplayRole) {
      if (!choice) return QStringLiteral("+  New VM\u2026");
      QString text = qs(choice->emoji + "  " + choice->vmName);
      if (!choice->subtitle.empty()) text += QStringLiteral("   ") + qs(choice->subtitle);
      if (choice->vmName == current) text += QStringLiteral("   \u2713");
      return text;
    }
    if (role == Qt::AccessibleTextRole) {
      return choice ? qs("vm-picker-row-" + choice->vmName) : QStringLiteral("vm-picker-new");
    }
    if (role == Qt::ToolTipRole && slot.header) {
      return plainToolTip(qs(listing.sections[static_cast<std::size_t>(slot.section)].second));
    }
    return {};
  }

 private:
  const VMPickerModel& picker_;
};

VMPickerPopover::VMPickerPopover(std::shared_ptr<VMPickerModel> model, platform::Scheduler& clock, QWidget* parent)
    : QFrame(parent, Qt::Popup), model_(std::move(model)), clock_(clock) {
  setObjectName(QStringLiteral("vm-picker-sheet"));
  setFrameShape(QFrame::StyledPanel);
  setFixedSize(320, 420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  search_ = new LineField(this);
  search_->setObjectName(QStringLiteral("vm-picker-search"));
  search_->setPlaceholderText(QStringLiteral("Search VMs"));
  auto* searchBox = new QVBoxLayout;
  searchBox->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  searchBox->addWidget(search_);
  column->addLayout(searchBox);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  column->addWidget(line);
  rows_ = new VMPickerRowsModel(*model_, this);
  rows_->current = model_->currentVMName();
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("vm-picker-list"));
  list_->setModel(rows_);
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  // The list takes no focus, so typing and the arrow keys keep going to the search field, where
  // eventFilter reads them.
  list_->setFocusPolicy(Qt::NoFocus);
  // Needed for entered to fire while no mouse button is down.
  list_->setMouseTracking(true);
  column->addWidget(list_, 1);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("vm-picker-empty"));
  empty_->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  setTextRole(empty_, ColorRole::secondaryText);
  column->addWidget(empty_);
  search_->installEventFilter(this);
  connect(search_, &LineField::textEdited, this, [this](const QString& text) {
    showRows(model_->setQuery(text.toStdString(), clock_.nowWall()));
  });
  connect(list_, &QListView::entered, this, [this](const QModelIndex& index) {
    model_->highlighted.set(std::string(rows_->idAt(static_cast<std::size_t>(index.row()))));
  });
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    model_->select(rows_->rowAt(index.row()));
  });
  // Comes before refreshRows, so that the first listing is asked of a model already opened.
  model_->open(clock_.nowWall());
  refreshRows();
  // Finds the highlighted row by id, because its position differs between listings. The first
  // match is made current and scrolled into view; with no highlight, or one that is not listed,
  // the selection is cleared.
  platform::observeRendering(this, [this] {
    const auto& highlighted = model_->highlighted.get();
    for (std::size_t i = 0; i < rows_->listing.size(); ++i) {
      if (highlighted && rows_->idAt(i) == *highlighted) {
        const auto index = rows_->index(static_cast<int>(i));
        list_->setCurrentIndex(index);
        list_->scrollTo(index);
        return;
      }
    }
    list_->clearSelection();
  });
  search_->setFocus();
}

VMPickerPopover::~VMPickerPopover() = default;

void VMPickerPopover::refreshRows() { showRows(model_->listing(clock_.nowWall())); }

void VMPickerPopover::showRows(VMPickerListing rows) {
  // Asked before rows is moved into the list's model, since a moved-from listing no longer tells
  // what it held.
  const auto empty = model_->emptyText(rows);
  rows_->setListing(std::move(rows));
  empty_->setVisible(empty.has_value());
  if (empty) empty_->setText(qs(*empty));
}

// Takes over the keys that act on the list while the search field has the focus. Returning true
// keeps them from the field, and Escape from the popup's own handling; other keys pass on and edit
// the query.
bool VMPickerPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const auto now = clock_.nowWall();
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Down:
        model_->moveHighlight(+1, now);
        return true;
      case Qt::Key_Up:
        model_->moveHighlight(-1, now);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        model_->commitHighlight(now);
        return true;
      case Qt::Key_Escape:
        model_->cancel();
        return true;
      default:
        break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_ComposerBarViews.cpp"
