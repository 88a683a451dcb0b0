// The new-conversation sheet: a thin view over NewConversationForm.

#include "App/Composer/NewConversationSheet.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtCore/QEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/NewConversation.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/VM/TagPickerField.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A rounded box filled with a background role (and outlined when asked), painted afresh so it follows the scheme.
class RoundedRoleBox : public QFrame {
 public:
  RoundedRoleBox(ColorRole fill, double radius, bool outlined, QWidget* parent)
      : QFrame(parent), fill_(fill), radius_(radius), outlined_(outlined) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = color(ColorRole::separator, this);
    painter.setPen(outlined_ ? QPen(outline, 1) : Qt::NoPen);
    painter.setBrush(color(fill_, this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  ColorRole fill_;
  double radius_;
  bool outlined_;
};

QFrame* roundedBox(const QString& name, QWidget* parent) {
  auto* box = new RoundedRoleBox(ColorRole::groupedBackground, 12, false, parent);
  box->setObjectName(name);
  return box;
}

// A row of the VM list: a button drawn as its contents on a clear fill, or a faint accent one when selected.
class VMRow : public QPushButton {
 public:
  VMRow(bool selected, QWidget* parent) : QPushButton(parent), selected_(selected) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor fill = color(ColorRole::accent, this);
    fill.setAlphaF(selected_ ? 0.08f : 0.0f);
    if (underMouse() && !selected_) fill = color(ColorRole::tertiaryFill, this);
    painter.fillRect(rect(), fill);
    if (hasFocus()) {
      painter.setPen(QPen(color(ColorRole::accent, this), 1));
      painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  bool selected_;
};

QToolButton* symbolButton(const char* symbol, const QString& name, const QString& label, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAccessibleName(label);
  button->setToolTip(label);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  setButtonRole(button, ColorRole::secondaryText, symbol);
  return button;
}

void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

NewConversationSheet::NewConversationSheet(std::shared_ptr<NewConversationForm> form, QWidget* parent)
    : QDialog(parent), form_(std::move(form)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("home-sheet-new-conversation"),
                             .title = q(form_->title()),
                             .header = SheetHeader::toolbar,
                             .titleObjectName = QStringLiteral("sheet-title"),
                             .titleFont = AppFont::headline(),
                             .bodyMargins = {0, 8, 0, 8},
                             .bodySpacing = 4,
                             .width = 520,
                             .height = 560});
  auto* back = sheet.addCancelButton(tr("Back"), QStringLiteral("newconv-back"));
  back->setIcon(Icons::icon("chevron.left"));
  // The title stays centred: the trailing side holds as much room as the back button takes.
  sheet.toolbarRow()->addSpacing(back->sizeHint().width());
  QVBoxLayout* body = sheet.body();

  // Mode switch.
  modeRow_ = new QWidget(this);
  modeRow_->setObjectName(QStringLiteral("newconv-vm-mode"));
  modeRow_->setAccessibleName(tr("VM Mode"));
  auto* modes = new QHBoxLayout(modeRow_);
  modes->setContentsMargins(16, 8, 16, 8);
  modes->setSpacing(0);
  modeGroup_ = new QButtonGroup(this);
  for (auto mode : {NewConversationVMMode::existing, NewConversationVMMode::newVM}) {
    auto* segment = new QPushButton(q(vmModeTitle(mode)), modeRow_);
    segment->setCheckable(true);
    segment->setObjectName(mode == NewConversationVMMode::existing ? QStringLiteral("newconv-vm-mode-existing")
                                                                   : QStringLiteral("newconv-vm-mode-new"));
    modeGroup_->addButton(segment, static_cast<int>(mode));
    modes->addWidget(segment, 1);
  }
  connect(modeGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { form_->setVMMode(static_cast<NewConversationVMMode>(id)); });
  body->addWidget(modeRow_);

  // Draft header.
  auto* headerOuter = new QWidget(this);
  auto* headerOuterLayout = new QVBoxLayout(headerOuter);
  headerOuterLayout->setContentsMargins(16, 12, 16, 0);
  auto* header = roundedBox(QStringLiteral("newconv-draft-vm-header"), headerOuter);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 14, 16, 14);
  headerRow->setSpacing(10);
  draftHeaderEmoji_ = new QLabel(header);
  setAppFont(draftHeaderEmoji_, AppFont::title2());
  headerRow->addWidget(draftHeaderEmoji_);
  auto* headerTexts = new QVBoxLayout();
  headerTexts->setSpacing(2);
  draftHeaderName_ = new QLabel(header);
  setAppFont(draftHeaderName_, AppFont::body().monospaced().withWeight(AppFont::Weight::medium));
  auto* draftWord = new QLabel(tr("Draft"), header);
  setAppFont(draftWord, AppFont::caption());
  setTextRole(draftWord, ColorRole::secondaryText);
  headerTexts->addWidget(draftHeaderName_);
  headerTexts->addWidget(draftWord);
  headerRow->addLayout(headerTexts, 1);
  headerOuterLayout->addWidget(header);
  draftHeader_ = headerOuter;
  body->addWidget(draftHeader_);

  buildExistingHalf(body);
  buildNewHalf(body);
  if (form_->isDraftMode()) body->addStretch(1);

  // Targeting and suggestions.
  targeting_ = new QLabel(this);
  targeting_->setObjectName(QStringLiteral("newconv-targeting"));
  targeting_->setContentsMargins(16, 4, 16, 0);
  targeting_->setTextFormat(Qt::PlainText);
  setAppFont(targeting_, AppFont::caption());
  setTextRole(targeting_, ColorRole::secondaryText);
  body->addWidget(targeting_);
  suggestions_ = new QWidget(this);
  suggestionsLayout_ = new QHBoxLayout(suggestions_);
  suggestionsLayout_->setContentsMargins(16, 4, 16, 0);
  suggestionsLayout_->setSpacing(6);
  body->addWidget(suggestions_);

  // The send error: the sheet's inline error line.
  submitError_ = sheet.addErrorLabel(QStringLiteral("newconv-submit-error"));
  submitError_->setContentsMargins(16, 4, 16, 0);

  // Pickers row.
  auto* pickers = new QHBoxLayout();
  pickers->setContentsMargins(16, 4, 16, 0);
  pickers->setSpacing(6);
  pickers->addStretch(1);
  model_ = new QToolButton(this);
  model_->setObjectName(QStringLiteral("newconv-model-picker"));
  model_->setAccessibleName(tr("Model picker"));
  model_->setPopupMode(QToolButton::InstantPopup);
  model_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAppFont(model_, AppFont::caption());
  model_->setMenu(new QMenu(model_));
  model_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 10px; }"
                                       "QToolButton::menu-indicator { image: none; width: 0; }"));
  setTextRole(model_, ColorRole::secondaryText);
  model_->setAutoFillBackground(false);
  pickers->addWidget(model_);
  directory_ = new QPushButton(this);
  directory_->setObjectName(QStringLiteral("newconv-dir-picker"));
  directory_->setAccessibleName(tr("Working directory"));
  directory_->setFlat(true);
  setTextRole(directory_, ColorRole::secondaryText);
  setAppFont(directory_, AppFont::caption().monospaced());
  connect(directory_, &QPushButton::clicked, this, &NewConversationSheet::directoryPickerRequested);
  pickers->addWidget(directory_);
  pickers->addStretch(1);
  body->addLayout(pickers);

  // Composer row.
  auto* composerOuter = new QWidget(this);
  auto* composerOuterLayout = new QHBoxLayout(composerOuter);
  composerOuterLayout->setContentsMargins(12, 6, 12, 6);
  auto* pill = new RoundedRoleBox(ColorRole::secondaryBackground, 20, true, composerOuter);
  pill->setObjectName(QStringLiteral("newconv-composer"));
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(14, 6, 6, 6);
  pillRow->setSpacing(6);
  editor_ = new ComposerTextEditor(pill);
  editor_->setObjectName(QStringLiteral("newconv-draft"));
  editor_->setLineLimits(1, 8);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setBackgroundVisible(false);
  pillRow->addWidget(editor_, 1, Qt::AlignVCenter);
  send_ = new QToolButton(pill);
  send_->setObjectName(QStringLiteral("newconv-send"));
  send_->setAccessibleName(tr("Send"));
  send_->setFixedSize(28, 28);
  send_->setIconSize(QSize(14, 14));
  pillRow->addWidget(send_, 0, Qt::AlignBottom);
  composerOuterLayout->addWidget(pill, 1);
  body->addWidget(composerOuter);
  sheet.finish();

  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = editor_->toPlainText().toStdString();
    if (text != form_->draft.peek()) form_->setDraft(text);
  });
  connect(editor_, &ComposerTextEditor::submitted, this, &NewConversationSheet::send);
  connect(send_, &QToolButton::clicked, this, &NewConversationSheet::send);

  restyle();
  platform::observeRendering(this, [this] {
    renderModes();
    renderTargeting();
    renderPickers();
    renderComposer();
  });
  platform::observeRendering(list_, [this] { renderList(); });
  platform::observeRendering(newHalf_, [this] { renderNewHalf(); });
}

NewConversationSheet::~NewConversationSheet() = default;

void NewConversationSheet::startLoading() {
  if (loadingStarted_) return;
  loadingStarted_ = true;
  auto form = form_;
  form->tasks().start([form]() -> QCoro::Task<void> { co_await form->loadInitialData(); });
}

void NewConversationSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  form_->refreshFromCache();
  QPointer<ComposerTextEditor> editor = editor_;
  QTimer::singleShot(180, this, [editor] {
    if (editor) editor->setFocus();
  });
}

void NewConversationSheet::buildExistingHalf(QVBoxLayout* into) {
  existingHalf_ = new QWidget(this);
  auto* layout = new QVBoxLayout(existingHalf_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* searchOuter = new QWidget(existingHalf_);
  auto* searchOuterLayout = new QVBoxLayout(searchOuter);
  searchOuterLayout->setContentsMargins(16, 0, 16, 6);
  auto* box = roundedBox(QStringLiteral("newconv-vm-search-box"), searchOuter);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 6, 14, 6);
  row->setSpacing(8);
  auto* glass = new QLabel(box);
  glass->setPixmap(Icons::pixmap("magnifyingglass", 14, color(ColorRole::secondaryText, box)));
  row->addWidget(glass);
  search_ = new QLineEdit(box);
  search_->setObjectName(QStringLiteral("newconv-vm-search"));
  search_->setPlaceholderText(tr("Search VMs"));
  search_->setFrame(false);
  search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  row->addWidget(search_, 1);
  searchClear_ = symbolButton("xmark.circle.fill", QStringLiteral("newconv-vm-search-clear"), tr("Clear search"), box);
  row->addWidget(searchClear_);
  searchOuterLayout->addWidget(box);
  layout->addWidget(searchOuter);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.toStdString() != form_->vmSearch.peek()) form_->vmSearch.set(text.toStdString());
  });
  connect(searchClear_, &QToolButton::clicked, this, [this] { form_->vmSearch.set(std::string()); });

  listScroll_ = new QScrollArea(existingHalf_);
  listScroll_->setObjectName(QStringLiteral("newconv-vm-list"));
  listScroll_->setFrameShape(QFrame::NoFrame);
  listScroll_->setWidgetResizable(true);
  listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(listScroll_);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  listScroll_->setWidget(list_);
  connect(listScroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    auto* bar = listScroll_->verticalScrollBar();
    if (builtRows_ >= listedCount_ || value < bar->maximum() - bar->pageStep()) return;
    builtRows_ += kRowPage;
    renderList();
  });
  layout->addWidget(listScroll_, 1);
  into->addWidget(existingHalf_, 1);
}

void NewConversationSheet::buildNewHalf(QVBoxLayout* into) {
  newHalf_ = new QScrollArea(this);
  newHalf_->setObjectName(QStringLiteral("newconv-new-vm"));
  newHalf_->setFrameShape(QFrame::NoFrame);
  newHalf_->setWidgetResizable(true);
  auto* content = new QWidget(newHalf_);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 4, 16, 4);
  layout->setSpacing(8);
  auto* box = roundedBox(QStringLiteral("newconv-hostname-box"), content);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(8);
  auto* rack = new QLabel(box);
  rack->setPixmap(Icons::pixmap("server.rack", 16, color(ColorRole::secondaryText, box)));
  row->addWidget(rack);
  name_ = new QLineEdit(box);
  name_->setObjectName(QStringLiteral("newconv-hostname-field"));
  name_->setPlaceholderText(QStringLiteral("vm-name"));
  name_->setFrame(false);
  name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  setAppFont(name_, AppFont::body().monospaced());
  row->addWidget(name_, 1);
  nameClear_ = symbolButton("xmark.circle.fill", QStringLiteral("newconv-clear-name"), tr("Clear name"), box);
  row->addWidget(nameClear_);
  auto* shuffle = symbolButton("shuffle", QStringLiteral("newconv-random-name"), tr("Random name"), box);
  row->addWidget(shuffle);
  layout->addWidget(box);
  nameError_ = new QLabel(content);
  nameError_->setObjectName(QStringLiteral("newconv-hostname-error"));
  nameError_->setWordWrap(true);
  nameError_->setTextFormat(Qt::PlainText);
  setAppFont(nameError_, AppFont::caption());
  setTextRole(nameError_, ColorRole::error);
  layout->addWidget(nameError_);
  auto form = form_;
  tags_ = new TagPickerField(TagPickerBinding::of(form_->newVMTags, [form] { return form->tagSummaries.get(); }), 220,
                             content);
  tags_->setObjectName(QStringLiteral("newconv-tags"));
  layout->addWidget(tags_);
  layout->addStretch(1);
  newHalf_->setWidget(content);
  into->addWidget(newHalf_, 1);
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { form_->setNewVMName(text.toStdString()); });
  connect(nameClear_, &QToolButton::clicked, this, [this] { form_->setNewVMName(std::string()); });
  connect(shuffle, &QToolButton::clicked, this, [this] { form_->drawRandomName(); });
}

void NewConversationSheet::restyle() {
  const QString separator = cssColor(color(ColorRole::separator, this));
  for (auto* segment : modeGroup_->buttons()) {
    segment->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; padding: 4px 8px; background: %2; "
                                          "color: %3; } QPushButton:checked { background: %4; color: %5; }")
                               .arg(separator, cssColor(color(ColorRole::secondaryBackground, this)),
                                    cssColor(color(ColorRole::primaryText, this)),
                                    cssColor(color(ColorRole::accent, this)),
                                    cssColor(color(ColorRole::onAccent, this))));
  }
  // Style sheets keep the colours of the palette they were polished with: polish them again.
  for (auto* widget : findChildren<QWidget*>()) {
    if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
  }
  QPalette editorPalette = editor_->palette();
  editorPalette.setColor(QPalette::Text, color(ColorRole::primaryText, this));
  editor_->setPalette(editorPalette);
  renderList();
  renderTargeting();
  renderPickers();
  renderComposer();
}

void NewConversationSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The children take the new palette after the dialog does: restyle on the next turn, once.
  if (event->type() == QEvent::PaletteChange && !restyling_) {
    restyling_ = true;
    QTimer::singleShot(0, this, [this] {
      restyle();
      restyling_ = false;
    });
  }
}

void NewConversationSheet::renderModes() {
  const bool draftMode = form_->isDraftMode();
  const auto mode = form_->vmMode.get();
  modeRow_->setVisible(!draftMode);
  if (auto* button = modeGroup_->button(static_cast<int>(mode))) button->setChecked(true);
  existingHalf_->setVisible(!draftMode && mode == NewConversationVMMode::existing);
  newHalf_->setVisible(!draftMode && mode == NewConversationVMMode::newVM);
  draftHeader_->setVisible(draftMode);
  if (draftMode) {
    const std::string name = form_->draftVMName();
    std::optional<std::string> emoji;
    bool known = false;
    for (const auto& vm : form_->allVMs.get()) {
      if (vm.vmName == name) {
        emoji = VMEmoji::display(vm.emoji, vm.vmName);
        known = true;
        break;
      }
    }
    draftHeaderEmoji_->setText(q(known ? *emoji : std::string("\U0001F4BB")));
    draftHeaderName_->setText(q(name));
  }
}

void NewConversationSheet::renderList() {
  const auto entries = form_->visibleEntries();
  const auto selected = form_->selectedExistingVM.get();
  // Rows are built a page at a time, more as the list scrolls near its end; a new search starts over.
  if (form_->vmSearch.get() != listedSearch_) {
    listedSearch_ = form_->vmSearch.get();
    builtRows_ = kRowPage;
  }
  listedCount_ = entries.size();
  const std::string& search = form_->vmSearch.get();
  if (search_->text().toStdString() != search) search_->setText(q(search));
  searchClear_->setVisible(!search.empty());
  clearLayout(listLayout_);
  if (entries.empty()) {
    auto* empty = new QLabel(q(emptyVMListText(form_->vmSearch.get())), list_);
    empty->setObjectName(QStringLiteral("newconv-vm-empty"));
    empty->setAlignment(Qt::AlignHCenter);
    empty->setContentsMargins(16, 32, 16, 0);
    empty->setWordWrap(true);
    empty->setTextFormat(Qt::PlainText);
    setAppFont(empty, AppFont::subheadline());
    setTextRole(empty, ColorRole::secondaryText);
    listLayout_->addWidget(empty);
  }
  for (std::size_t index = 0; index < entries.size() && index < builtRows_; ++index) {
    const auto& entry = entries[index];
    const bool isSelected = selected == entry.vmName;
    auto* row = new VMRow(isSelected, list_);
    row->setObjectName(q("newconv-vm-row-" + entry.vmName));
    row->setAccessibleName(q("Select " + entry.vmName));
    row->setCursor(Qt::PointingHandCursor);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 8, 16, 8);
    rowLayout->setSpacing(12);
    auto* emoji = new QLabel(q(VMEmoji::display(entry.emoji, entry.vmName)), row);
    setAppFont(emoji, AppFont::points(18));
    if (!entry.isRunning()) {
      auto* dim = new QGraphicsOpacityEffect(emoji);
      dim->setOpacity(0.45);
      emoji->setGraphicsEffect(dim);
    }
    rowLayout->addWidget(emoji);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(q(entry.vmName), row);
    name->setTextFormat(Qt::PlainText);
    setAppFont(name, AppFont::body().monospaced());
    setTextRole(name, entry.isRunning() ? ColorRole::primaryText : ColorRole::secondaryText);
    texts->addWidget(name);
    if (!entry.tags.empty()) {
      std::string joined;
      for (const auto& tag : entry.tags) joined += (joined.empty() ? "" : ", ") + tag;
      auto* tags = new QLabel(q(joined), row);
      tags->setTextFormat(Qt::PlainText);
      setAppFont(tags, AppFont::caption2());
      setTextRole(tags, ColorRole::tertiaryText);
      texts->addWidget(tags);
    }
    rowLayout->addLayout(texts, 1);
    if (!entry.isRunning()) {
      auto* status = new QLabel(q(statusTitle(entry.status)), row);
      setAppFont(status, AppFont::caption2());
      setTextRole(status, ColorRole::tertiaryText);
      rowLayout->addWidget(status);
    }
    if (isSelected) {
      auto* check = new QLabel(row);
      check->setObjectName(QStringLiteral("newconv-vm-check"));
      check->setPixmap(Icons::pixmap("checkmark", 14, color(ColorRole::accent, this)));
      rowLayout->addWidget(check);
    }
    row->setMinimumHeight(rowLayout->sizeHint().height());
    const std::string vmName = entry.vmName;
    connect(row, &QPushButton::clicked, this, [this, vmName] {
      form_->selectExistingVM(vmName);
      search_->clearFocus();
    });
    listLayout_->addWidget(row);
  }
  listLayout_->addStretch(1);
}

void NewConversationSheet::renderNewHalf() {
  const std::string& name = form_->newVMName.get();
  if (name_->text().toStdString() != name) name_->setText(q(name));
  nameClear_->setVisible(!name.empty());
  SheetScaffold::showError(nameError_, form_->hostnameError.get());
  tags_->setVisible(!form_->tagSummaries.get().empty());
}

void NewConversationSheet::renderTargeting() {
  (void)form_->draft.get();
  (void)form_->allVMs.get();
  const auto target = form_->firstWordTarget();
  targeting_->setVisible(target.has_value());
  if (target) {
    targeting_->setText(q("\u2728 Targeting " + VMEmoji::display(target->emoji, target->vmName) + " " +
                          target->vmName + "  (first word will be stripped)"));
  }
  clearLayout(suggestionsLayout_);
  const auto suggested = form_->suggestions();
  suggestions_->setVisible(!suggested.empty());
  for (const auto& vm : suggested) {
    auto* chip = new QPushButton(q("\u21A9 " + VMEmoji::display(vm.emoji, vm.vmName) + " " + vm.vmName), suggestions_);
    chip->setObjectName(q("newconv-suggestion-" + vm.vmName));
    chip->setCursor(Qt::PointingHandCursor);
    setAppFont(chip, AppFont::caption().monospaced());
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; "
                                       "padding: 3px 10px; color: %3; }")
                            .arg(cssColor(color(ColorRole::secondaryBackground, this)),
                                 cssColor(color(ColorRole::separator, this)),
                                 cssColor(color(ColorRole::primaryText, this))));
    const std::string name = vm.vmName;
    connect(chip, &QPushButton::clicked, this, [this, name] { form_->chooseSuggestion(name); });
    suggestionsLayout_->addWidget(chip);
  }
  suggestionsLayout_->addStretch(1);
  SheetScaffold::showError(submitError_, form_->submitError.get());
}

void NewConversationSheet::renderPickers() {
  const auto& models = form_->availableModels.get();
  const auto selected = form_->selectedModel.get();
  model_->setText(q(form_->modelLabel()) + QStringLiteral(" \u2195"));
  QMenu* menu = model_->menu();
  menu->clear();
  const auto resolved = resolvedModel(selected, models);
  for (const auto& entry : models) {
    QString text = q(entry.displayLabel());
    if (entry.source && !entry.source->empty() && !(resolved && resolved->id == entry.id)) {
      text += q("  \u2014 " + *entry.source);
    }
    auto* action = menu->addAction(text);
    action->setEnabled(entry.ready);
    action->setCheckable(true);
    action->setChecked(resolved && resolved->id == entry.id);
    const std::string id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { form_->selectModel(id); });
  }
  const auto target = form_->targetVMName();
  directory_->setVisible(target.kind != NewConversationTarget::Kind::newVM);
  const auto home = form_->hostHomeDir.get();
  const auto cwd = form_->selectedCwd.get() ? form_->selectedCwd.get() : home;
  std::string shown = cwd.value_or("~");
  if (home && cwd && cwd->starts_with(*home)) shown = "~" + cwd->substr(home->size());
  directory_->setText(QStringLiteral("\U0001F4C1 ") + q(shown));
  directory_->setToolTip(q(cwd.value_or(std::string())));
  directory_->setEnabled(form_->targetAgentURL().has_value());
}

void NewConversationSheet::renderComposer() {
  const std::string& draft = form_->draft.get();
  if (editor_->toPlainText().toStdString() != draft) editor_->setTextIfDifferent(q(draft));
  editor_->setPlaceholder(q(form_->placeholder()));
  (void)form_->newVMName.get();
  (void)form_->vmMode.get();
  (void)form_->selectedExistingVM.get();
  const bool submitting = form_->isSubmitting.get();
  const bool can = form_->canSubmit();
  send_->setEnabled(can && !submitting);
  send_->setIcon(submitting ? Icons::icon("ellipsis.circle", color(ColorRole::onAccent, send_))
                            : Icons::icon("arrow.up", color(ColorRole::onAccent, send_)));
  const QColor fill = can ? color(ColorRole::accent, send_) : color(ColorRole::tertiaryText, send_);
  send_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 14px; }")
                           .arg(cssColor(fill)));
}

void NewConversationSheet::send() {
  auto form = form_;
  form->tasks().start([form]() -> QCoro::Task<void> { co_await form->submit(); });
}

}  // namespace orvek
