/*
 * Builds the model switcher dialog and turns clicks into callbacks. render rebuilds the whole list
 * from the model's observed fields, and a change to one of them makes it run again; a model, chip
 * or profile click calls a choose method, which closes the sheet and then calls the presenter.
 * Saving a profile runs as a task instead: it sets profileSaving while it works and leaves a
 * failure in profileError, which a second observer shows as a message box. The search field lies
 * outside the rebuilt list, so it survives each rebuild.
 */
#include "App/Composer/ModelSwitcherSheet.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "App/Composer/ComposerSettingsMenu.h"
#include "App/Conversation/NewConversationOptions.h"
#include "App/Conversation/ProfileChanges.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/FlowLayout.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QString switcherQs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Tells whether the active name is still among the stored profiles; a name whose profile was
// deleted gives false, as does no active name. ModelSwitcherRules::profileSection uses the same
// test for its buttons.
bool switcherActiveIsSaved(const ProfileKnob& knob) {
  if (!knob.active) return false;
  for (const auto& p : knob.profiles) {
    if (p.name == *knob.active) return true;
  }
  return false;
}

// One reasoning-effort chip: a capsule, accent-tinted and outlined when selected.
class ReasoningChip : public QPushButton {
 public:
  ReasoningChip(const QString& text, bool selected, QWidget* parent) : QPushButton(text, parent), selected_(selected) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAppFont(this, AppFont::subheadline());
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Leaves 14 pixels on each side of the text and 7 above and below, as paintEvent centres the
    // text: a 40 by 16 text gives a 68 by 30 chip.
    return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = color(ColorRole::accent, this);
    QColor fill = selected_ ? accent : color(ColorRole::secondaryText, this);
    fill.setAlphaF(selected_ ? 0.18 : 0.12);
    // The inset is half the 1.5 pen width, so the outline stays inside the widget. A 30 pixel high
    // chip gives a shape 28.5 high with a corner radius of 14.25, which makes the ends half
    // circles.
    const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    p.setBrush(fill);
    p.setPen(selected_ ? QPen(accent, 1.5) : Qt::NoPen);
    p.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    if (hasFocus()) {
      // Inset and radius both shrink by 2, so the focus ring runs parallel to the capsule's edge.
      // It is drawn here because this paintEvent does not call the base class's.
      p.setPen(QPen(color(ColorRole::accent, this), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(shape.adjusted(2, 2, -2, -2), shape.height() / 2 - 2, shape.height() / 2 - 2);
    }
    p.setPen(selected_ ? accent : color(ColorRole::primaryText, this));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  // Fixed for the chip's life; a change of level shows because render makes new chips.
  bool selected_;
};

}  // namespace

ModelSwitcherSheetModel::ModelSwitcherSheetModel(Input input, std::function<void()> dismiss)
    : input_(std::move(input)), dismiss_(std::move(dismiss)) {}

bool ModelSwitcherSheetModel::queryEmpty() const { return ModelSwitcherRules::normalisedQuery(query.get()).empty(); }

// The value of revisionChanged is dropped: reading it makes the observed rendering depend on it,
// so setInput, which replaces the plain field input_, still leads to a new render. The other
// methods that start this way do the same.
bool ModelSwitcherSheetModel::showsProfileSection() const {
  (void)revisionChanged.get();
  return input_.profileKnob.has_value() && queryEmpty();
}

bool ModelSwitcherSheetModel::showsReasoningSection() const {
  (void)revisionChanged.get();
  return input_.hostSupportsThinkingLevels && queryEmpty();
}

std::vector<DrevanModelInfo> ModelSwitcherSheetModel::visibleModels() const {
  (void)revisionChanged.get();
  return ModelSwitcherRules::visibleModels(input_.availableModels, input_.activeModel, query.get(), showAll.get());
}

// Returns nothing when no model is active or when the active id is not in the list, so chipLevels
// and selectedChip can pass an empty value on.
std::optional<DrevanModelInfo> ModelSwitcherSheetModel::activeModelInfo() const {
  if (!input_.activeModel) return std::nullopt;
  for (const auto& m : input_.availableModels) {
    if (m.id == *input_.activeModel) return m;
  }
  return std::nullopt;
}

std::vector<ThinkingLevel> ModelSwitcherSheetModel::chipLevels() const {
  return NewConversationOptions::offeredLevels(activeModelInfo());
}

// An explicitly set level wins; otherwise the chip of the active model's default is marked. If the
// level is not among chipLevels, no chip is marked.
std::optional<ThinkingLevel> ModelSwitcherSheetModel::selectedChip() const {
  if (input_.activeThinkingLevel) return input_.activeThinkingLevel;
  return modelDefaultThinkingLevel(activeModelInfo());
}

// Passes no level, as only the model was chosen; chooseLevel does the reverse and passes no model.
// An empty callback is skipped.
void ModelSwitcherSheetModel::chooseModel(const std::string& id) {
  if (dismiss_) dismiss_();
  if (input_.onSwitch) input_.onSwitch(id, std::nullopt);
}

void ModelSwitcherSheetModel::chooseLevel(ThinkingLevel level) {
  if (dismiss_) dismiss_();
  if (input_.onSwitch) input_.onSwitch(std::nullopt, level);
}

void ModelSwitcherSheetModel::chooseProfile(const std::string& name) {
  if (dismiss_) dismiss_();
  if (input_.profileKnob && input_.profileKnob->switchTo) input_.profileKnob->switchTo(name);
}

// Reverting is choosing the active profile again: it goes through switchTo with the same name,
// which also closes the sheet. Without a knob or an active name it does nothing.
void ModelSwitcherSheetModel::revertProfile() {
  if (!input_.profileKnob || !input_.profileKnob->active) return;
  chooseProfile(*input_.profileKnob->active);
}

void ModelSwitcherSheetModel::saveProfile(const std::string& name, bool asNew) {
  if (!input_.profileKnob || !input_.profileKnob->save) return;
  // Set before the task starts: render disables the profile rows and buttons while it is true,
  // which keeps a second save from being clicked.
  profileSaving.set(true);
  // The knob as it was when the save started; the save runs to its end even when the sheet closes.
  tasks_.start([this, save = input_.profileKnob->save, name, asNew]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(save(name, asNew));
    } catch (...) {
      // Cancellation goes on to the task scope and is not shown as a failed save.
      platform::rethrowIfCancelled();
      failure = profileErrorText(std::current_exception());
    }
    if (failure) profileError.set(failure);
    profileSaving.set(false);
  });
}

ModelSwitcherSheet::ModelSwitcherSheet(ModelSwitcherSheetModel::Input input, QWidget* parent) : QDialog(parent) {
  // model_ must exist before the observers below are set up, since render reads it. Passing
  // accept() as dismiss is what lets the choose methods close the dialog.
  model_ = std::make_shared<ModelSwitcherSheetModel>(std::move(input), [this] { accept(); });
  SheetScaffold sheet(this, {.objectName = QStringLiteral("model-switcher-sheet"),
                             .title = tr("Switch model"),
                             .header = SheetHeader::centredHeading,
                             .titleFont = AppFont::title3(),
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("model-switcher-list"),
                             .width = 420,
                             .height = 560});
  search_ = new LineField(sheet.bodyWidget());
  search_->setObjectName(QStringLiteral("model-switcher-search"));
  search_->setPlaceholderText(tr("Search models"));
  search_->setClearButtonEnabled(true);
  sheet.body()->addWidget(search_);
  list_ = new QWidget(sheet.bodyWidget());
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::none);
  listLayout_->setSpacing(Metrics::tight);
  sheet.body()->addWidget(list_);
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("model-switcher-cancel"));
  sheet.finish();
  connect(search_, &LineField::textChanged, this, [this](const QString& text) { model_->query.set(text.toStdString()); });
  platform::observeRendering(list_, [this] { render(); });
  platform::observeRendering(this, [this] {
    if (const auto& error = model_->profileError.get()) {
      const std::string text = *error;
      // Queued, so the box opens from the event loop and not in the middle of the observer's run.
      // The text is copied first, because profileError may have changed by then.
      QMetaObject::invokeMethod(this, [this, text] {
        auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(ComposerSettingsRules::kSaveProfileFailure), switcherQs(text),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("model-switcher-save-error"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Clears the error once the box is gone; the observer then finds none and opens nothing.
        connect(box, &QMessageBox::finished, this, [this] { model_->profileError.set(std::nullopt); });
        box->open();
      }, Qt::QueuedConnection);
    }
  });
}

void ModelSwitcherSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The rows carry colours and icons of the palette they were made in.
  if (event->type() == QEvent::PaletteChange && listLayout_) render();
}

void ModelSwitcherSheet::askNewProfileName() {
  // newProfileName holds a value while the prompt is open: an empty string from here on, and
  // nothing again in the finished handler, which resets it before looking at the result so that a
  // cancelled prompt clears it too.
  model_->newProfileName.set(std::string());
  auto* prompt = new QInputDialog(this);
  prompt->setObjectName(QStringLiteral("profile-new-name-dialog"));
  prompt->setWindowTitle(tr("New Profile"));
  prompt->setLabelText(tr("Saves the current model, reasoning, tools and system prompt."));
  prompt->setOkButtonText(tr("Save"));
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  connect(prompt, &QInputDialog::finished, this, [this, prompt](int result) {
    const std::string typed = prompt->textValue().toStdString();
    model_->newProfileName.set(std::nullopt);
    if (result != QDialog::Accepted) return;
    // Only spaces are trimmed, and a name of nothing but spaces saves nothing. For "  fast mode "
    // first is 2, the last non-space is at 10, and substr(2, 9) gives "fast mode".
    const auto first = typed.find_first_not_of(' ');
    if (first == std::string::npos) return;
    const std::string name = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
    model_->saveProfile(name, true);
  });
  prompt->open();
}

void ModelSwitcherSheet::render() {
  auto& m = *model_;
  const auto& input = m.input();
  const bool saving = m.profileSaving.get();
  const std::string query = m.query.get();
  const bool showAll = m.showAll.get();
  // The old rows leave at once (so nothing finds them), and are deleted once the current event is done.
  while (auto* item = listLayout_->takeAt(0)) {
    // A stretch has no widget, only an item. deleteLater is needed because the click being handled
    // may come from one of these buttons, as with the show-all button. The layout item belongs to
    // the caller after takeAt, so it is deleted here.
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  auto header = [this](const QString& text) {
    auto* label = new QLabel(text, list_);
    setAppFont(label, AppFont::caption().withWeight(AppFont::Weight::semibold));
    setTextRole(label, ColorRole::secondaryText);
    label->setContentsMargins(Metrics::none, Metrics::medium, Metrics::none, Metrics::tight);
    return label;
  };
  auto rowButton = [this](const QString& objectName) {
    auto* button = new QPushButton(list_);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setMinimumHeight(34);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
    layout->setSpacing(Metrics::medium);
    return std::pair{button, layout};
  };

  if (m.showsProfileSection()) {
    const auto& knob = *input.profileKnob;
    auto* title = header(tr("Profile") + (saving ? QStringLiteral("  …") : QString()));
    title->setObjectName(QStringLiteral("profile-switcher-header"));
    listLayout_->addWidget(title);
    for (const auto& profile : knob.profiles) {
      auto [button, layout] = rowButton(switcherQs("profile-switcher-row-" + profile.name));
      auto* texts = new QVBoxLayout;
      texts->setSpacing(Metrics::tight);
      texts->addWidget(new QLabel(switcherQs(profile.name), button));
      if (knob.active == profile.name && knob.edited) {
        auto* edited = new QLabel(tr("Edited"), button);
        setAppFont(edited, AppFont::caption2());
        setTextRole(edited, ColorRole::secondaryText);
        texts->addWidget(edited);
      }
      layout->addLayout(texts);
      layout->addStretch(1);
      if (knob.active == profile.name) {
        auto* check = new QLabel(button);
        check->setPixmap(Icons::pixmap("checkmark", 14, color(ColorRole::accent, this)));
        layout->addWidget(check);
      }
      button->setEnabled(!saving);
      // The name is copied into the handler, since profile is a reference into the input, which
      // setInput can replace before the click.
      connect(button, &QPushButton::clicked, this, [this, name = profile.name] { model_->chooseProfile(name); });
      listLayout_->addWidget(button);
    }
    const auto section = ModelSwitcherRules::profileSection(knob.profiles, knob.active, knob.edited, knob.changes);
    // Captures by reference because it is called only within this render. The run handlers live on
    // in the buttons' connections, so they carry their own copy of the active name.
    auto action = [&](const QString& text, const char* symbol, const char* name, std::function<void()> run) {
      auto* b = new QPushButton(Icons::icon(symbol), text, list_);
      b->setObjectName(QString::fromLatin1(name));
      b->setFlat(true);
      b->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 8px;"));
      b->setEnabled(!saving);
      connect(b, &QPushButton::clicked, this, std::move(run));
      listLayout_->addWidget(b);
    };
    if (section.showsActions) {
      const bool saved = switcherActiveIsSaved(knob);
      const std::string active = knob.active.value_or("");
      if (saved) {
        action(switcherQs("Update \u201c" + active + "\u201d"), "square.and.arrow.down", "profile-switcher-update",
               [this, active] { model_->saveProfile(active, false); });
      }
      // Offered whether or not the active profile is saved; without a saved one it is the only
      // button.
      action(tr("Save as New Profile…"), "plus", "profile-switcher-save-as-new", [this] { askNewProfileName(); });
      if (saved) {
        action(switcherQs("Revert to \u201c" + active + "\u201d"), "arrow.uturn.backward", "profile-switcher-revert",
               [this] { model_->revertProfile(); });
      }
    }
    auto* footer = new QLabel(switcherQs(section.footer), list_);
    footer->setObjectName(QStringLiteral("profile-switcher-footer"));
    footer->setWordWrap(true);
    setAppFont(footer, AppFont::caption());
    setTextRole(footer, ColorRole::secondaryText);
    listLayout_->addWidget(footer);
  }

  if (m.showsReasoningSection()) {
    listLayout_->addWidget(header(tr("Reasoning effort")));
    auto* chips = new QWidget(list_);
    chips->setObjectName(QStringLiteral("model-switcher-chips"));
    auto* flow = new FlowBoxLayout(8, chips);
    flow->setContentsMargins(Metrics::large, Metrics::compact, Metrics::large, Metrics::compact);
    const auto selected = m.selectedChip();
    for (const auto level : m.chipLevels()) {
      auto* chip = new ReasoningChip(switcherQs(DrevanWire::displayName(level)), selected == level, chips);
      chip->setObjectName(QStringLiteral("reasoning-chip-") + switcherQs(DrevanWire::rawValue(level)));
      // The tint shows the selection only to the eye; the description gives it to screen readers.
      chip->setAccessibleDescription(selected == level ? QStringLiteral("selected") : QString());
      connect(chip, &QPushButton::clicked, this, [this, level] { model_->chooseLevel(level); });
      flow->addWidget(chip);
    }
    listLayout_->addWidget(chips);
  }

  listLayout_->addWidget(header(tr("Model")));
  const auto visible = m.visibleModels();
  for (const auto& model : visible) {
    auto [button, layout] = rowButton(switcherQs("model-switcher-row-" + model.id));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::tight);
    auto* name = new QLabel(switcherQs(model.displayLabel()), button);
    setTextRole(name, model.ready ? ColorRole::primaryText : ColorRole::secondaryText);
    texts->addWidget(name);
    if (model.source && !model.source->empty()) {
      auto* source = new QLabel(switcherQs(*model.source), button);
      setAppFont(source, AppFont::caption2());
      setTextRole(source, ColorRole::secondaryText);
      texts->addWidget(source);
    }
    layout->addLayout(texts);
    layout->addStretch(1);
    const auto mark = ModelSwitcherRules::rowMark(model, input.activeModel);
    if (mark == std::optional<std::string>("checkmark")) {
      auto* check = new QLabel(button);
      check->setPixmap(Icons::pixmap("checkmark", 14, color(ColorRole::accent, this)));
      layout->addWidget(check);
    } else if (mark) {
      auto* unavailable = new QLabel(tr("unavailable"), button);
      setAppFont(unavailable, AppFont::caption2());
      setTextRole(unavailable, ColorRole::secondaryText);
      layout->addWidget(unavailable);
    }
    // A model that is not ready stays listed but cannot be clicked, so chooseModel gets only ready
    // ones from here.
    button->setEnabled(model.ready);
    connect(button, &QPushButton::clicked, this, [this, id = model.id] { model_->chooseModel(id); });
    listLayout_->addWidget(button);
  }
  if (const auto none = ModelSwitcherRules::noMatchText(visible, query)) {
    auto* label = new QLabel(switcherQs(*none), list_);
    label->setObjectName(QStringLiteral("model-switcher-no-match"));
    setTextRole(label, ColorRole::secondaryText);
    listLayout_->addWidget(label);
  }
  if (const auto title = ModelSwitcherRules::showAllTitle(input.availableModels, input.activeModel, query, showAll)) {
    auto* more = new QPushButton(Icons::icon(showAll ? "chevron.up" : "chevron.down"), switcherQs(*title), list_);
    more->setObjectName(QStringLiteral("model-switcher-show-all"));
    more->setFlat(true);
    setAppFont(more, AppFont::subheadline());
    // The flag is read when the click comes, not captured from this render. Setting it leads to a
    // new render, which changes the rows, the label and the chevron.
    connect(more, &QPushButton::clicked, this, [this] { model_->showAll.set(!model_->showAll.peek()); });
    listLayout_->addWidget(more);
  }
  listLayout_->addStretch(1);
}

}  // namespace orvek

#include "moc_ModelSwitcherSheet.cpp"
