/*
 * The constructor builds the fixed widgets once, and render(), registered through
 * platform::observeRendering, copies the model's state into them. Input travels the other way:
 * typing, clicks and keys call the model, and the visible result comes back through render().
 * Chips are rebuilt only when the tag list differs from the one shown, while the choice rows are
 * rebuilt on each render that gets past the dismissed check. The small widget classes before the
 * dialog paint their own backgrounds. The view holds the model by shared_ptr, and the chips refer
 * to that same model.
 */
#include "App/Conversation/Views/ConversationTagsSheetView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>
#include <functional>
#include <optional>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/FlowLayout.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/LineLimitedLabel.h"
#include "App/Look/LineField.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

constexpr double kTagsSheetCornerRadius = 12;

QString tagsSheetText(const std::string& text) { return QString::fromStdString(text); }

// One tag chip: "#tag" and its remove button on an accent-tinted capsule.
class TagsSheetChip : public QWidget {
 public:
  // The click handler keeps its own copy of the tag but only a reference to the model, so the
  // model has to outlive the chip's last click. The button takes no focus, which leaves the
  // keyboard in the search field when a tag is removed.
  TagsSheetChip(const std::string& tag, ConversationTagsSheet& model, QWidget* parent) : QWidget(parent) {
    setObjectName(tagsSheetText("conversation-tag-chip-" + tag));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
    row->setSpacing(Metrics::small);
    auto* label = new QLabel(tagsSheetText("#" + tag), this);
    setAppFont(label, AppFont::caption().monospaced());
    row->addWidget(label, 0, Qt::AlignVCenter);
    auto* remove = new QToolButton(this);
    remove->setObjectName(tagsSheetText("conversation-tag-remove-" + tag));
    remove->setAccessibleName(tagsSheetText("Remove " + tag));
    remove->setToolTip(plainToolTip(remove->accessibleName()));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setIcon(Icons::icon("xmark", color(ColorRole::secondaryText, palette())));
    const int side = QFontMetrics(AppFont::caption2().font(appTextScale(this))).height();
    remove->setIconSize(QSize(side, side));
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    row->addWidget(remove, 0, Qt::AlignVCenter);
    QObject::connect(remove, &QToolButton::clicked, this, [&model, tag] { model.remove(tag); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ColorRole::selection, palette()));
    // Half a pixel is taken off each side, and a radius of half the remaining height makes the
    // ends semicircles: a 24 px high chip gives a 23 px high rectangle with radius 11.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

// The chips, placed left to right in wrapping lines 6 px apart by the app's FlowLayout.
class TagsSheetChipFlow : public QWidget {
 public:
  explicit TagsSheetChipFlow(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  // Measures the wrapped lines at the offered width without moving a chip. Rounding up keeps a
  // fractional height from cutting the last line: 50.2 becomes 51.
  int heightForWidth(int width) const override {
    FlowLayout::Cache cache;
    const double w = width;
    return static_cast<int>(std::ceil(layout_.measure(chips().size(), idealOf(), cache, &w).height()));
  }
  // Without a width the chips would stand in one line; the layout asks heightForWidth for the real height.
  QSize sizeHint() const override {
    FlowLayout::Cache cache;
    const QSizeF line = layout_.measure(chips().size(), idealOf(), cache);
    return QSize(0, static_cast<int>(std::ceil(line.height())));
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Sets the chips' geometry by hand, as this widget has no QLayout. It runs on each resize and
  // after rebuildChips(). The height of 1e9 is in effect no limit, and updateGeometry() makes the
  // parent layout ask for the height again, since the number of lines may have changed.
  void placeChips() {
    const auto list = chips();
    std::vector<QSizeF> sizes;
    for (QWidget* chip : list) sizes.emplace_back(chip->sizeHint());
    const auto placements = layout_.place(QRectF(0, 0, width(), 1e9), sizes);
    for (std::size_t i = 0; i < list.size() && i < placements.size(); ++i) {
      list[i]->setGeometry(QRectF(placements[i].origin, placements[i].size).toRect());
    }
    updateGeometry();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    placeChips();
  }

 private:
  // Collects the chips in creation order, which is the tag order. isHidden() is used rather than
  // isVisible(), because isVisible() is false for every child until the sheet itself is on screen,
  // and sizes are needed before that.
  std::vector<QWidget*> chips() const {
    std::vector<QWidget*> list;
    for (QObject* child : children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget && !widget->isHidden()) list.push_back(widget);
    }
    return list;
  }
  std::function<QSizeF(std::size_t)> idealOf() const {
    return [list = chips()](std::size_t i) { return QSizeF(list[i]->sizeHint()); };
  }

  FlowLayout layout_{6};
};

// The rounded grey panel behind the field row.
class TagsSheetFieldRow : public QFrame {
 public:
  explicit TagsSheetFieldRow(QWidget* parent) : QFrame(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ColorRole::groupedBackground, palette()));
    painter.drawRoundedRect(QRectF(rect()), kTagsSheetCornerRadius, kTagsSheetCornerRadius);
  }
};

// The choice list's panel: a half-transparent grey rounded rectangle with a faint outline and a divider between
// rows, inset 12 px from the leading edge.
class TagsSheetOptionList : public QWidget {
 public:
  explicit TagsSheetOptionList(QWidget* parent) : QWidget(parent) {}

  // In the list's own coordinates. It fills the panel and, moved into a row's coordinates, clips
  // that row's highlight so that the tint doesn't spill over the rounded corners.
  QPainterPath shape() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kTagsSheetCornerRadius, kTagsSheetCornerRadius);
    return path;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape(), color(ColorRole::groupedBackground, palette()));
    painter.setPen(QPen(color(ColorRole::separator, palette()), 0.5));
    QWidget* previous = nullptr;
    for (QObject* child : children()) {
      auto* row = qobject_cast<QWidget*>(child);
      if (!row || row->isHidden()) continue;
      if (previous) {
        // QRect::bottom() is the last pixel row inside the rectangle, hence the + 1. With a
        // previous bottom of 35 and a next top of 37, y is 36.5, the middle of the one-pixel gap
        // between the rows.
        const double y = (previous->geometry().bottom() + row->geometry().top() + 1) / 2.0;
        painter.drawLine(QPointF(12, y), QPointF(width(), y));
      }
      previous = row;
    }
    painter.setPen(QPen(color(ColorRole::separator, palette()), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), kTagsSheetCornerRadius,
                            kTagsSheetCornerRadius);
  }
};

// One choice: the label on the left, the detail (or "↩" when highlighted) on the right; the whole row clicks.
class TagsSheetOptionRow : public QAbstractButton {
 public:
  TagsSheetOptionRow(ConversationTagsSheet::Option option, bool highlighted, TagsSheetOptionList* list)
      : QAbstractButton(list), option_(std::move(option)), highlighted_(highlighted), list_(list) {
    setObjectName(tagsSheetText((option_.isCreate ? "conversation-tag-create-" : "conversation-tag-option-") +
                                option_.tag));
    setAccessibleName(tagsSheetText(option_.label));
    setAccessibleDescription(tagsSheetText(option_.detail));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The highlighted row reads as the selected one to assistive tools.
    setCheckable(true);
    // setChecked() has no effect on a button that isn't checkable, so the order matters. A click
    // toggles the checked state, but painting reads highlighted_, so the highlight doesn't change
    // with it.
    setChecked(highlighted_);
    setAutoFillBackground(false);
  }

  QSize sizeHint() const override {
    // Mirrors paintEvent(): 24 and 16 are its horizontal and vertical insets, 10 its gap, and 8 is
    // spare room. A label of 100 and a detail of 40 give a text width of 158 and a row width of
    // 182; painting then has 158 inside, leaves 48 for the detail and elides neither.
    const QFontMetrics label(labelFont()), detail(detailFont());
    const int textWidth = label.horizontalAdvance(tagsSheetText(option_.label)) + 10 + 8 +
                          detail.horizontalAdvance(detailText());
    return QSize(24 + textWidth, std::max(label.height(), detail.height()) + 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlighted_) {
      painter.setClipPath(list_->shape().translated(-QPointF(pos())));
      QColor fill = palette().color(QPalette::Highlight);
      fill.setAlphaF(0.22f);
      painter.fillRect(rect(), fill);
    }
    const QRect inner = rect().adjusted(12, 8, -12, -8);
    const QFontMetrics labelMetrics(labelFont()), detailMetrics(detailFont());
    const int baseline = inner.top() + std::max(labelMetrics.ascent(), detailMetrics.ascent());
    // The label keeps its room first; the detail takes what is left after an 8 px gap and is elided.
    const int labelWidth = std::min(labelMetrics.horizontalAdvance(tagsSheetText(option_.label)), inner.width());
    // In an inner width of 200, a label of 150 leaves 40 for the detail; once the detail is cut to
    // at most 40, the label has at least 150 and stays whole. The max() keeps the room from going
    // negative when the label fills the row.
    const int detailRoom = std::max(0, inner.width() - labelWidth - 10);
    const QString detail = detailMetrics.elidedText(detailText(), Qt::ElideRight, detailRoom);
    const int detailWidth = detailMetrics.horizontalAdvance(detail);
    const QString label =
        labelMetrics.elidedText(tagsSheetText(option_.label), Qt::ElideRight, inner.width() - detailWidth - 10);
    painter.setFont(labelFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPointF(inner.left(), baseline), label);
    painter.setFont(detailFont());
    painter.setPen(color(ColorRole::secondaryText, palette()));
    painter.drawText(QPointF(inner.right() - detailWidth + 1, baseline), detail);
  }

 private:
  QString detailText() const { return highlighted_ ? QStringLiteral("\u21A9") : tagsSheetText(option_.detail); }
  QFont labelFont() const {
    return AppFont::subheadline().monospaced().withWeight(AppFont::Weight::medium).font(appTextScale(this));
  }
  QFont detailFont() const { return AppFont::caption().font(appTextScale(this)); }

  ConversationTagsSheet::Option option_;
  bool highlighted_ = false;
  TagsSheetOptionList* list_;
};

}  // namespace

ConversationTagsSheetView::ConversationTagsSheetView(std::shared_ptr<ConversationTagsSheet> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("conversation-tags-sheet"),
                             .title = tr("Tag Conversation"),
                             .header = SheetHeader::centredHeading,
                             .titleObjectName = QStringLiteral("conversation-tags-heading"),
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("conversation-tags-scroll"),
                             .bodyMargins = QMargins(16, 16, 16, 16),
                             .bodySpacing = 14,
                             .minimumWidth = 460,
                             .width = 480,
                             .height = 420});
  QWidget* content = sheet.bodyWidget();
  QVBoxLayout* stack = sheet.body();

  // The title is read from the model once, here; render() doesn't refresh it.
  auto* title = new LineLimitedLabel(tagsSheetText(model_->title), 2, content);
  title->setObjectName(QStringLiteral("conversation-tags-title"));
  setAppFont(title, AppFont::subheadline());
  setTextRole(title, ColorRole::secondaryText);
  stack->addWidget(title);

  chips_ = new TagsSheetChipFlow(content);
  chips_->setObjectName(QStringLiteral("conversation-tag-chips"));
  stack->addWidget(chips_);

  auto* fieldRow = new TagsSheetFieldRow(content);
  fieldRow->setObjectName(QStringLiteral("conversation-tag-field-row"));
  auto* row = new QHBoxLayout(fieldRow);
  row->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  row->setSpacing(Metrics::compact);
  auto* symbol = new QLabel(fieldRow);
  const int iconSide = QFontMetrics(AppFont::body().font(appTextScale(this))).height();
  symbol->setPixmap(Icons::pixmap("tag", iconSide, color(ColorRole::secondaryText, palette())));
  row->addWidget(symbol);
  field_ = new LineField(fieldRow);
  field_->setObjectName(QStringLiteral("conversation-tag-field"));
  field_->setPlaceholderText(tr("Search or add a tag\u2026"));
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setBackgroundVisible(false);
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  setAppFont(field_, AppFont::body().monospaced());
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  clear_ = new QToolButton(fieldRow);
  clear_->setObjectName(QStringLiteral("conversation-tag-clear"));
  clear_->setAccessibleName(tr("Clear tag search"));
  clear_->setToolTip(plainToolTip(clear_->accessibleName()));
  clear_->setAutoRaise(true);
  clear_->setFocusPolicy(Qt::NoFocus);
  clear_->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::secondaryText, palette())));
  clear_->setIconSize(QSize(iconSide, iconSide));
  clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
  row->addWidget(clear_);
  stack->addWidget(fieldRow);

  options_ = new TagsSheetOptionList(content);
  options_->setObjectName(QStringLiteral("conversation-tag-options"));
  optionsLayout_ = new QVBoxLayout(options_);
  optionsLayout_->setContentsMargins(Metrics::noMargins);
  optionsLayout_->setSpacing(Metrics::hairline);  // room for the divider between rows
  stack->addWidget(options_);

  emptyText_ = new QLabel(content);
  emptyText_->setObjectName(QStringLiteral("conversation-tag-empty"));
  emptyText_->setWordWrap(true);
  setAppFont(emptyText_, AppFont::caption());
  setTextRole(emptyText_, ColorRole::secondaryText);
  stack->addWidget(emptyText_);

  keys_ = new QLabel(content);
  keys_->setObjectName(QStringLiteral("conversation-tags-keys"));
  keys_->setWordWrap(true);
  setAppFont(keys_, AppFont::caption());
  setTextRole(keys_, ColorRole::tertiaryText);
  stack->addWidget(keys_);

  error_ = sheet.addErrorLabel(QStringLiteral("conversation-tags-error"));

  sheet.addCancelButton(tr("Cancel"), QStringLiteral("conversation-tags-cancel"));
  saveStack_ = new QStackedWidget(this);
  save_ = new QPushButton(tr("Save"), saveStack_);
  save_->setObjectName(QStringLiteral("conversation-tags-save"));
  // Keeps the dialog from making Save its default button, which Return would press.
  save_->setAutoDefault(false);
  save_->setToolTip(tr("Save (Ctrl+Return)"));
  setAppFont(save_, AppFont::body().withWeight(AppFont::Weight::semibold));
  auto* progress = new QProgressBar(saveStack_);
  progress->setObjectName(QStringLiteral("conversation-tags-saving"));
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(8);
  saveStack_->addWidget(save_);
  saveStack_->addWidget(progress);
  // Both pages share a fixed size taken from the button, at least 72 px wide, so the button row
  // doesn't move when the progress bar replaces Save.
  saveStack_->setFixedWidth(std::max(save_->sizeHint().width(), 72));
  saveStack_->setFixedHeight(save_->sizeHint().height());
  sheet.addToButtonRow(saveStack_);
  sheet.finish();

  QObject::connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
  QObject::connect(clear_, &QToolButton::clicked, this, [this] { model_->setQuery(std::string()); });
  QObject::connect(field_, &LineField::textEdited, this,
                   [this](const QString& text) { model_->setQuery(text.toStdString()); });
  // A Return the sheet did not take (one with Shift or Alt held) reaches the field's own handling: commit.
  QObject::connect(field_, &LineField::returnPressed, this, [this] { model_->commit(); });
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] {
      // The shortcut works apart from the button, so it repeats the button's own conditions: it
      // saves nothing while Save is disabled or the progress bar is showing.
      if (save_->isEnabled() && saveStack_->currentWidget() == save_) model_->save();
    });
  }

  // This has to follow the widget setup, as render() uses the widgets created above.
  platform::observeRendering(this, [this] { render(); });
}

ConversationTagsSheetView::~ConversationTagsSheetView() = default;

void ConversationTagsSheetView::reject() {
  // Escape and the window's close button arrive here through QDialog, so the model hears of them
  // before the dialog closes. The accept() in render() doesn't pass through here.
  model_->cancel();
  QDialog::reject();
}

void ConversationTagsSheetView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
  // Set directly because Qt delivers FocusIn only once the window is active, which may be after
  // this event.
  model_->fieldFocused.set(true);
}

bool ConversationTagsSheetView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::FocusIn:
        model_->fieldFocused.set(true);
        break;
      case QEvent::FocusOut:
        model_->fieldFocused.set(false);
        break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier, which is masked out so that it counts as a plain
        // Return; Shift+Return still gives true.
        const bool modifierHeld = (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
        std::optional<ConversationTagsSheet::FieldKey> which;
        if (key->key() == Qt::Key_Down) which = ConversationTagsSheet::FieldKey::down;
        if (key->key() == Qt::Key_Up) which = ConversationTagsSheet::FieldKey::up;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
          which = ConversationTagsSheet::FieldKey::returnKey;
        }
        // A key is swallowed only if the model takes it; otherwise it goes on to the field, as the
        // focus events do. The auto-repeat flag lets the model tell a held key from a fresh press.
        if (which && model_->handleFieldKey(*which, key->isAutoRepeat(), modifierHeld)) return true;
        break;
      }
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void ConversationTagsSheetView::rebuildChips(const std::vector<std::string>& tags) {
  // render() also runs for changes that leave the tags alone, so equal lists are skipped.
  // chipsBuilt_ covers the first pass: with no tags the list already equals the empty shownChips_,
  // yet chips_ must still be hidden below.
  if (chipsBuilt_ && tags == shownChips_) return;
  // Only direct children, the chips themselves, are taken; their labels and buttons go with them.
  // A chip's remove button may still be inside its clicked signal, so nothing is deleted on the
  // spot.
  for (QWidget* old : chips_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    platform::discardLater(old);
  }
  for (const auto& tag : tags) {
    auto* chip = new TagsSheetChip(tag, *model_, chips_);
    // Needed before placeChips(), which passes over hidden children.
    chip->show();
  }
  shownChips_ = tags;
  chipsBuilt_ = true;
  static_cast<TagsSheetChipFlow*>(chips_)->placeChips();
  chips_->setVisible(!tags.empty());
}

void ConversationTagsSheetView::render() {
  ConversationTagsSheet& m = *model_;
  if (m.dismissed.get()) {
    // accept() runs only while the dialog is visible, so a further pass on a dismissed model does
    // nothing. The return also leaves the widgets as they were when the sheet closes.
    if (isVisible()) accept();
    return;
  }
  rebuildChips(m.tags.get());

  const QString query = tagsSheetText(m.query.get());
  // Typed text comes back here as the query. Writing only on a difference leaves the field and its
  // caret alone while the user types; a query cleared through the button differs and is written.
  if (field_->text() != query) field_->setText(query);
  clear_->setVisible(!query.isEmpty());

  const auto options = m.options();
  const auto highlighted = m.highlightedOption();
  // takeAt() hands over the layout item, which must be deleted here, while its widget is a
  // separate object still owned by options_. That widget may be the row whose click led here, so
  // it isn't deleted on the spot. The loop ends when takeAt(0) returns null.
  while (QLayoutItem* item = optionsLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      platform::discardLater(old);
    }
    delete item;
  }
  auto* list = static_cast<TagsSheetOptionList*>(options_);
  for (const auto& option : options) {
    const bool isHighlighted = highlighted && *highlighted == option;
    auto* row = new TagsSheetOptionRow(option, isHighlighted, list);
    // The handler holds its own copy of the tag, as it outlives this pass of the loop. Create rows
    // and existing tags both go through add().
    const std::string tag = option.tag;
    QObject::connect(row, &QAbstractButton::clicked, this, [this, tag] { model_->add(tag); });
    optionsLayout_->addWidget(row);
    row->show();
  }
  // Hiding the panel when there are no choices also removes its outline.
  options_->setVisible(!options.empty());
  const auto empty = m.emptyListText();
  emptyText_->setText(tagsSheetText(empty.value_or(std::string())));
  // Visibility follows whether the model returned a text at all, not what the text contains.
  emptyText_->setVisible(empty.has_value());

  keys_->setText(tagsSheetText(m.keyHint()));
  SheetScaffold::showError(error_, m.error.get());

  const bool saving = m.isSaving.get();
  // Page 0 is the Save button and page 1 the progress bar, in the order the constructor added
  // them.
  saveStack_->setCurrentIndex(saving ? 1 : 0);
  save_->setEnabled(m.canSave());
}

}  // namespace orvek
