// The new-conversation sheet: a thin view over NewConversationForm.

#include "App/Composer/NewConversationSheet.h"

#include "App/Composer/DirectoryPicker.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QShowEvent>
#include <QtCore/QAbstractListModel>
#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Composer/NewConversation.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/VM/TagPickerField.h"
#include "App/Look/LineField.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A rounded box filled with a background role (and outlined when asked), painted afresh so it follows the scheme.
class RoundedRoleBox : public QFrame {
 public:
  // Kept as a role instead of a colour: paintEvent looks the colour up on each repaint, so a
  // scheme change needs nothing more than an update of the widget.
  RoundedRoleBox(ColorRole fill, double radius, bool outlined, QWidget* parent)
      : QFrame(parent), fill_(fill), radius_(radius), outlined_(outlined) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Without antialiasing the rounded corners would come out jagged.
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = color(ColorRole::separator, this);
    painter.setPen(outlined_ ? QPen(outline, 1) : Qt::NoPen);
    painter.setBrush(color(fill_, this));
    // The half-unit inset puts the centre of a one-unit pen in the middle of the border pixels. In
    // a box 100 wide the path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 and
    // nothing is cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  ColorRole fill_;
  double radius_;
  bool outlined_;
};

// The box is returned with no layout; callers add their own. Its parent owns it.
QFrame* roundedBox(const QString& name, QWidget* parent) {
  auto* box = new RoundedRoleBox(ColorRole::groupedBackground, 12, false, parent);
  box->setObjectName(name);
  return box;
}

// A glyph-only button has no text to read out, so the label serves both as the accessible name and
// as the tooltip.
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

// Empties a layout so that it can be filled again. Taking item 0 until none is left avoids
// stepping over entries, since the rest move up after each removal.
void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // Deleting a layout item does not delete its widget, so the widget is passed on separately.
      // It is not deleted on the spot: the click of a suggestion chip changes the form, and a
      // render that follows may reach this loop while that chip is still emitting its signal.
      // Stretches have no widget and skip this step.
      platform::discardLater(widget);
    }
    // takeAt gives up ownership of the item, so it would leak if it were not deleted here.
    delete item;
  }
}

}  // namespace

// The rows of the VM list: the entries of the current search and the chosen VM.
class NewConversationSheet::VMListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // A new search replaces the rows; a new choice only repaints them, keeping the scroll position.
  void show(std::vector<ExistingVMEntry> entries, std::optional<std::string> selected) {
    // Equality takes in the order and the contents of the entries. A VM whose details differ
    // between two calls therefore counts as a new list and goes through the reset below.
    if (entries == entries_) {
      if (selected == selected_) return;
      selected_ = std::move(selected);
      // The whole range is announced because both the old choice and the new one have to be
      // repainted. An empty list is skipped, as its last row would be -1, which is no valid index.
      if (!entries_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1));
      return;
    }
    // Both members change between the begin and end calls, so that the view does not ask for a row
    // while the entries and the choice belong to different states. The reset also makes it forget
    // the old row indexes.
    beginResetModel();
    entries_ = std::move(entries);
    selected_ = std::move(selected);
    endResetModel();
  }
  // There is no range check: the row must lie between 0 and rowCount - 1. The reference points
  // into the model's own vector and holds until show() replaces the entries.
  const ExistingVMEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  // An empty optional never equals a string, so with no choice made this is false for any row.
  bool isSelected(int row) const { return selected_ == entry(row).vmName; }

  // The list is flat: a valid parent is a row, and rows have no children.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  // The delegate paints from entryAt and asks here just for the selected flag. The text roles
  // serve readers outside the delegate, such as assistive tools, which cannot see painted text.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto& e = entry(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case NewConversationSheet::vmNameRole: return q(e.vmName);
      case Qt::AccessibleTextRole: return q("Select " + e.vmName);
      case NewConversationSheet::vmSelectedRole: return isSelected(index.row());
      default: return {};
    }
  }

 private:
  std::vector<ExistingVMEntry> entries_;
  std::optional<std::string> selected_;
};

namespace {

// Draws a VM row: the emoji (faded while the VM is not running), the name with its tags under it, the status of a VM
// that is not running, and a tick on the chosen one, on a faint accent fill when chosen. Row heights come from the
// fonts alone, so a search lays out its rows without measuring any text.
class NewConversationVMRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The list's text scale, which the sheet reads as it renders the list (so a change of it renders again).
  void setTextScale(double scale) { textScale_ = scale; }

  // The height is the taller of the emoji and the text block, plus the 8 above and 8 below that
  // paint() insets. With an emoji height of 24, a name height of 18 and a small height of 13, a
  // tagged row takes 18 + 2 + 13 + 16 = 49 and an untagged one 24 + 16 = 40.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Fonts& f = fonts(option.widget);
    const bool tagged = !entryAt(index).tags.empty();
    const int texts = f.nameHeight + (tagged ? 2 + f.smallHeight : 0);
    return {option.rect.width(), std::max(f.emojiHeight, texts) + 16};
  }

  // Places the emoji from the left, then the tick and the status from the right, and gives the
  // name and tags the room between them. The vertical sums have to match sizeHint, or the texts
  // would no longer fit the row.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QWidget* view = option.widget;
    const Fonts& f = fonts(view);
    const auto& e = entryAt(index);
    const bool selected = index.data(NewConversationSheet::vmSelectedRole).toBool();
    p->save();
    QColor fill = color(ColorRole::accent, view);
    // An unselected row gets a fully transparent fill, so the fillRect below leaves it as it was.
    // Hovering replaces that fill, but a chosen row keeps its accent tint under the mouse.
    fill.setAlphaF(selected ? 0.08f : 0.0f);
    if ((option.state & QStyle::State_MouseOver) && !selected) fill = color(ColorRole::tertiaryFill, view);
    p->fillRect(option.rect, fill);
    // The view itself must have the focus as well, so the frame goes away once the keyboard moves
    // to another widget.
    if ((option.state & QStyle::State_HasFocus) && view && view->hasFocus()) {
      p->setPen(QPen(color(ColorRole::accent, view), 1));
      p->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QRect area = option.rect.adjusted(16, 8, -16, -8);
    const bool running = e.isRunning();

    // Drawn at the pixel ratio of the device being painted on, to stay sharp on dense screens. The
    // reference points into the delegate's cache, so it must be used before the next emoji is
    // looked up.
    const QPixmap& emoji = emojiPicture(q(VMEmoji::display(e.emoji, e.vmName)), f, view, p->device()->devicePixelRatioF());
    if (!running) p->setOpacity(0.45);
    p->drawPixmap(area.left(), area.top() + (area.height() - f.emojiHeight) / 2, emoji);
    // The fading is for the emoji alone; left in place it would also dim the tick and the texts
    // drawn next.
    p->setOpacity(1.0);

    // The running right edge, exclusive; QRect::right() is the last column inside, hence the + 1.
    // In a row 520 wide starting at 0 the edge is 504. A tick is drawn at 490 and leaves 478, then
    // a status 40 wide is drawn at 438 and leaves 426 for the name.
    int right = area.right() + 1;
    if (selected) {
      const QPixmap tick = Icons::pixmap("checkmark", 14, color(ColorRole::accent, view));
      right -= 14;
      p->drawPixmap(right, area.center().y() - 7, tick);
      right -= 12;
    }
    if (!running) {
      const QString status = q(statusTitle(e.status));
      const QFontMetrics metrics(f.small);
      // The status takes its full measured width and is not shortened; the name and tags give way
      // and are elided instead.
      const int width = metrics.horizontalAdvance(status);
      right -= width;
      p->setFont(f.small);
      p->setPen(color(ColorRole::tertiaryText, view));
      p->drawText(QRect(right, area.top(), width, area.height()), Qt::AlignLeft | Qt::AlignVCenter, status);
      right -= 12;
    }
    const int left = area.left() + f.emojiWidth + 12;
    // In a narrow sheet the emoji, tick and status can use up the row; the width then stops at 0
    // instead of turning negative.
    const int width = std::max(0, right - left);
    const int texts = f.nameHeight + (e.tags.empty() ? 0 : 2 + f.smallHeight);
    // Centres the name and tag lines as one block, so a row without tags has its name level with
    // the middle of the emoji.
    const int top = area.top() + (area.height() - texts) / 2;
    p->setFont(f.name);
    p->setPen(color(running ? ColorRole::primaryText : ColorRole::secondaryText, view));
    p->drawText(QRect(left, top, width, f.nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(f.name).elidedText(q(e.vmName), Qt::ElideRight, width));
    if (!e.tags.empty()) {
      std::string joined;
      // The separator goes in once something has been joined: the tags "a" and "b" become "a, b".
      // The result is elided as one string, so a long set of tags loses its end.
      for (const auto& tag : e.tags) joined += (joined.empty() ? "" : ", ") + tag;
      p->setFont(f.small);
      p->setPen(color(ColorRole::tertiaryText, view));
      p->drawText(QRect(left, top + f.nameHeight + 2, width, f.smallHeight), Qt::AlignLeft | Qt::AlignVCenter,
                  QFontMetrics(f.small).elidedText(q(joined), Qt::ElideRight, width));
    }
    // The view paints its rows with a shared painter, so fonts, pens and opacity must not carry
    // over into the next row.
    p->restore();
  }

 private:
  // A scale of 0 marks the set as not yet measured, so the first request at a real text scale
  // fills it.
  struct Fonts {
    double scale = 0;
    QFont emoji, name, small;
    int emojiWidth = 0, emojiHeight = 0, nameHeight = 0, smallHeight = 0;
  };
  // The row fonts at the list's text scale, measured once per scale (an emoji is measured by its font, not drawn).
  const Fonts& fonts(const QWidget*) const {
    // The widget argument is unused: the scale is the one handed to setTextScale, so sizing and
    // painting agree even if they are called with different widgets.
    const double scale = textScale_;
    if (fonts_.scale != scale) {
      fonts_.scale = scale;
      fonts_.emoji = AppFont::points(18).font(scale);
      fonts_.name = AppFont::body().monospaced().font(scale);
      fonts_.small = AppFont::caption2().font(scale);
      const QFontMetrics emoji(fonts_.emoji);
      // A fixed cell a quarter wider than the font height gives the names a common left edge
      // whatever emoji stands before them. A height of 23 gives 28.75, rounded up to 29.
      fonts_.emojiWidth = static_cast<int>(std::ceil(emoji.height() * 1.25));
      fonts_.emojiHeight = emoji.height();
      fonts_.nameHeight = QFontMetrics(fonts_.name).height();
      fonts_.smallHeight = QFontMetrics(fonts_.small).height();
    }
    return fonts_;
  }
  // An emoji drawn once per text and scale: a colour glyph is decoded each time it is laid out, so rows reuse it.
  const QPixmap& emojiPicture(const QString& text, const Fonts& f, const QWidget* view, double pixelRatio) const {
    // A cached picture fits one pixel ratio and one scale. When either changes the whole cache
    // goes, so that pictures of an old size are neither drawn nor kept.
    if (emojiRatio_ != pixelRatio || emojiScale_ != f.scale) {
      emojis_.clear();
      emojiRatio_ = pixelRatio;
      emojiScale_ = f.scale;
    }
    auto it = emojis_.find(text);
    if (it != emojis_.end()) return it.value();
    // The pixmap is made in device pixels and then told its ratio: a cell of 30 by 24 at ratio 2
    // holds 60 by 48 pixels but is still laid out as 30 by 24.
    QPixmap picture(QSize(f.emojiWidth, f.emojiHeight) * pixelRatio);
    picture.setDevicePixelRatio(pixelRatio);
    // A new pixmap has undefined contents; clearing it also lets the row fill show around the
    // glyph.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setFont(f.emoji);
    painter.setPen(color(ColorRole::primaryText, view));
    painter.drawText(QRect(0, 0, f.emojiWidth, f.emojiHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The painter is ended before the picture is copied into the hash, because a pixmap should not
    // be shared while it is still being painted on.
    painter.end();
    return emojis_.insert(text, picture).value();
  }

  // The cast is unchecked, so the index must come straight from a VMListModel. Putting a proxy
  // model between the list and the model would make it undefined behaviour.
  static const ExistingVMEntry& entryAt(const QModelIndex& index) {
    return static_cast<const NewConversationSheet::VMListModel*>(index.model())->entry(index.row());
  }

  double textScale_ = 1.0;
  // The caches are mutable because Qt declares sizeHint and paint const, and both fill them on
  // demand.
  mutable Fonts fonts_;
  mutable QHash<QString, QPixmap> emojis_;
  mutable double emojiRatio_ = 0;
  mutable double emojiScale_ = 0;
};

}  // namespace

// Builds the widgets from top to bottom, connects them, styles them once and then starts the
// observers. The widgets hold no state of their own that counts: their signals write to the form,
// and the render methods copy the form back into them.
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
  modes->setContentsMargins(Metrics::large, Metrics::compact, Metrics::large, Metrics::compact);
  modes->setSpacing(Metrics::none);
  modeGroup_ = new QButtonGroup(this);
  // The enum value doubles as the button id, which lets the click handler cast the id back to a
  // mode and lets renderModes find the button to check.
  for (auto mode : {NewConversationVMMode::existing, NewConversationVMMode::newVM}) {
    auto* segment = new QPushButton(q(vmModeTitle(mode)), modeRow_);
    segment->setCheckable(true);
    segment->setObjectName(mode == NewConversationVMMode::existing ? QStringLiteral("newconv-vm-mode-existing")
                                                                   : QStringLiteral("newconv-vm-mode-new"));
    modeGroup_->addButton(segment, static_cast<int>(mode));
    modes->addWidget(segment, 1);
  }
  // idClicked reports clicks and not setChecked calls, so renderModes can check a button without
  // setting the mode again.
  connect(modeGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { form_->setVMMode(static_cast<NewConversationVMMode>(id)); });
  body->addWidget(modeRow_);

  // Draft header.
  auto* headerOuter = new QWidget(this);
  auto* headerOuterLayout = new QVBoxLayout(headerOuter);
  headerOuterLayout->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::none);
  auto* header = roundedBox(QStringLiteral("newconv-draft-vm-header"), headerOuter);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(Metrics::large, Metrics::roomy, Metrics::large, Metrics::roomy);
  headerRow->setSpacing(Metrics::medium);
  draftHeaderEmoji_ = new QLabel(header);
  setAppFont(draftHeaderEmoji_, AppFont::title2());
  headerRow->addWidget(draftHeaderEmoji_);
  auto* headerTexts = new QVBoxLayout();
  headerTexts->setSpacing(Metrics::tight);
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
  // Draft mode hides both halves, which otherwise take up the spare height. This stretch stands in
  // for them and keeps the composer at the bottom.
  if (form_->isDraftMode()) body->addStretch(1);

  // Targeting and suggestions.
  targeting_ = new QLabel(this);
  targeting_->setObjectName(QStringLiteral("newconv-targeting"));
  targeting_->setContentsMargins(Metrics::large, Metrics::small, Metrics::large, Metrics::none);
  targeting_->setTextFormat(Qt::PlainText);
  setAppFont(targeting_, AppFont::caption());
  setTextRole(targeting_, ColorRole::secondaryText);
  body->addWidget(targeting_);
  // Left empty here; renderTargeting fills it with chips and shows it when there are any.
  suggestions_ = new QWidget(this);
  suggestionsLayout_ = new QHBoxLayout(suggestions_);
  suggestionsLayout_->setContentsMargins(Metrics::large, Metrics::small, Metrics::large, Metrics::none);
  suggestionsLayout_->setSpacing(Metrics::snug);
  body->addWidget(suggestions_);

  // The send error: the sheet's inline error line.
  submitError_ = sheet.addErrorLabel(QStringLiteral("newconv-submit-error"));
  submitError_->setContentsMargins(Metrics::large, Metrics::small, Metrics::large, Metrics::none);

  // Pickers row.
  auto* pickers = new QHBoxLayout();
  pickers->setContentsMargins(Metrics::large, Metrics::small, Metrics::large, Metrics::none);
  pickers->setSpacing(Metrics::snug);
  pickers->addStretch(1);
  model_ = new QToolButton(this);
  model_->setObjectName(QStringLiteral("newconv-model-picker"));
  model_->setAccessibleName(tr("Model picker"));
  model_->setPopupMode(QToolButton::InstantPopup);
  model_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAppFont(model_, AppFont::caption());
  // The menu is created once and kept; renderPickers replaces its actions.
  model_->setMenu(new QMenu(model_));
  model_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 10px; }"
                                       "QToolButton::menu-indicator { image: none; width: 0; }"));
  setTextRole(model_, ColorRole::secondaryText);
  model_->setAutoFillBackground(false);
  pickers->addWidget(model_);
  // The sheet does not open a directory browser itself: a click on the pill is passed on as a
  // signal to whoever shows the sheet.
  directory_ = new DirectoryPickerPill([this] { Q_EMIT directoryPickerRequested(); }, this);
  directory_->setObjectName(QStringLiteral("newconv-dir-picker"));
  pickers->addWidget(directory_);
  pickers->addStretch(1);
  body->addLayout(pickers);

  // Composer row.
  auto* composerOuter = new QWidget(this);
  auto* composerOuterLayout = new QHBoxLayout(composerOuter);
  composerOuterLayout->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  auto* pill = new RoundedRoleBox(ColorRole::secondaryBackground, 20, true, composerOuter);
  pill->setObjectName(QStringLiteral("newconv-composer"));
  auto* pillRow = new QHBoxLayout(pill);
  pillRow->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::snug, Metrics::snug);
  pillRow->setSpacing(Metrics::snug);
  editor_ = new ComposerTextEditor(pill);
  editor_->setObjectName(QStringLiteral("newconv-draft"));
  editor_->setLineLimits(1, 8);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->viewport()->setAutoFillBackground(false);
  pillRow->addWidget(editor_, 1, Qt::AlignVCenter);
  send_ = new QToolButton(pill);
  send_->setObjectName(QStringLiteral("newconv-send"));
  send_->setAccessibleName(tr("Send"));
  // A square of 28 together with the radius of 14 set in renderComposer makes a circle; the two
  // numbers have to change together.
  send_->setFixedSize(28, 28);
  send_->setIconSize(QSize(14, 14));
  // Aligned to the bottom so that the button stays beside the last line as the editor grows.
  pillRow->addWidget(send_, 0, Qt::AlignBottom);
  composerOuterLayout->addWidget(pill, 1);
  body->addWidget(composerOuter);
  sheet.finish();

  connect(editor_, &ComposerTextView::textChanged, this, [this] {
    // Read whole while a long paste is still going in.
    const std::string text = editor_->wholeText().toStdString();
    // The comparison ends the round trip: when renderComposer puts the draft into the editor, the
    // change comes back here with equal text and stops.
    if (text != form_->draft.peek()) form_->setDraft(text);
  });
  connect(editor_, &ComposerTextEditor::submitted, this, &NewConversationSheet::send);
  connect(send_, &QToolButton::clicked, this, &NewConversationSheet::send);

  // Needs the widgets made above, since it also runs the render methods for the list, the
  // targeting line, the pickers and the composer.
  restyle();
  // Rendering is split by widget: the sheet's rows here, then the VM list, then the new-VM half. A
  // keystroke in the VM search, for instance, concerns renderList and not the model menu.
  platform::observeRendering(this, [this] {
    renderModes();
    renderTargeting();
    renderPickers();
    renderComposer();
  });
  platform::observeRendering(static_cast<QWidget*>(list_), [this] { renderList(); });
  platform::observeRendering(newHalf_, [this] { renderNewHalf(); });
}

NewConversationSheet::~NewConversationSheet() = default;

void NewConversationSheet::startLoading() {
  // Makes repeated calls harmless: the first one starts the load and later ones return at once.
  if (loadingStarted_) return;
  loadingStarted_ = true;
  // The task is the form's own and ends with it; holding the form from it would keep the form, and the task, alive
  // for as long as the loading waits, past the sheet.
  auto* form = form_.get();
  form->tasks().start([form]() -> QCoro::Task<void> { co_await form->loadInitialData(); });
}

void NewConversationSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on each show, not just the first, so a sheet that is shown again starts from what the
  // cache holds by then.
  form_->refreshFromCache();
  // The timer is tied to the sheet and dies with it; the guarded pointer covers the editor being
  // destroyed on its own during the wait.
  QPointer<ComposerTextEditor> editor = editor_;
  QTimer::singleShot(180, this, [editor] {
    if (editor) editor->setFocus();
  });
}

// The list and the empty-list label sit in the same column with equal stretch, and renderList
// shows one of them at a time, so they appear to share one place.
void NewConversationSheet::buildExistingHalf(QVBoxLayout* into) {
  existingHalf_ = new QWidget(this);
  auto* layout = new QVBoxLayout(existingHalf_);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  auto* searchOuter = new QWidget(existingHalf_);
  auto* searchOuterLayout = new QVBoxLayout(searchOuter);
  searchOuterLayout->setContentsMargins(Metrics::large, Metrics::none, Metrics::large, Metrics::snug);
  auto* box = roundedBox(QStringLiteral("newconv-vm-search-box"), searchOuter);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
  row->setSpacing(Metrics::compact);
  auto* glass = new QLabel(box);
  glass->setPixmap(Icons::pixmap("magnifyingglass", 14, color(ColorRole::secondaryText, box)));
  row->addWidget(glass);
  search_ = new LineField(box);
  search_->setObjectName(QStringLiteral("newconv-vm-search"));
  search_->setPlaceholderText(tr("Search VMs"));
  search_->setFrame(false);
  search_->setBackgroundVisible(false);
  row->addWidget(search_, 1);
  searchClear_ = symbolButton("xmark.circle.fill", QStringLiteral("newconv-vm-search-clear"), tr("Clear search"), box);
  row->addWidget(searchClear_);
  searchOuterLayout->addWidget(box);
  layout->addWidget(searchOuter);
  // Compared first because renderList also writes to this field; text that already matches the
  // form is not set again.
  connect(search_, &LineField::textChanged, this, [this](const QString& text) {
    if (text.toStdString() != form_->vmSearch.peek()) form_->vmSearch.set(text.toStdString());
  });
  // Changes the form alone. renderList then empties the field and hides this button.
  connect(searchClear_, &QToolButton::clicked, this, [this] { form_->vmSearch.set(std::string()); });

  // A painted list: a search replaces the rows of a model, and only the rows on screen are drawn.
  listModel_ = new VMListModel(this);
  list_ = new QListView(existingHalf_);
  list_->setObjectName(QStringLiteral("newconv-vm-list"));
  list_->setAccessibleName(tr("VMs"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The choice lives in the form and reaches the delegate through vmSelectedRole. A selection kept
  // by the view would be a second, separate state, so it is turned off.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setCursor(Qt::PointingHandCursor);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  auto* delegate = new NewConversationVMRowDelegate(list_);
  // Stored for renderList, which casts it back to the row delegate. That class is local to this
  // source file, so the header cannot name it.
  listDelegate_ = delegate;
  // Neither setItemDelegate nor setModel takes ownership; the delegate is freed through its
  // parent, the list, and the model through the sheet.
  list_->setItemDelegate(delegate);
  list_->setModel(listModel_);
  // Serves mouse clicks as well as activation by Enter on the current row. Taking the focus from
  // the search field marks the end of the search.
  const auto choose = [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    form_->selectExistingVM(listModel_->entry(index.row()).vmName);
    search_->clearFocus();
  };
  connect(list_, &QListView::clicked, this, choose);
  connect(list_, &QListView::activated, this, choose);
  layout->addWidget(list_, 1);
  listEmpty_ = new QLabel(existingHalf_);
  listEmpty_->setObjectName(QStringLiteral("newconv-vm-empty"));
  listEmpty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  listEmpty_->setContentsMargins(Metrics::large, Metrics::section, Metrics::large, Metrics::none);
  listEmpty_->setWordWrap(true);
  listEmpty_->setTextFormat(Qt::PlainText);
  setAppFont(listEmpty_, AppFont::subheadline());
  setTextRole(listEmpty_, ColorRole::secondaryText);
  listEmpty_->hide();
  layout->addWidget(listEmpty_, 1);
  into->addWidget(existingHalf_, 1);
}

void NewConversationSheet::buildNewHalf(QVBoxLayout* into) {
  newHalf_ = new QScrollArea(this);
  newHalf_->setObjectName(QStringLiteral("newconv-new-vm"));
  newHalf_->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the scroll area, so the fields stretch with the sheet and
  // long error text can wrap.
  newHalf_->setWidgetResizable(true);
  auto* content = new QWidget(newHalf_);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(Metrics::large, Metrics::small, Metrics::large, Metrics::small);
  layout->setSpacing(Metrics::compact);
  auto* box = roundedBox(QStringLiteral("newconv-hostname-box"), content);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
  row->setSpacing(Metrics::compact);
  auto* rack = new QLabel(box);
  rack->setPixmap(Icons::pixmap("server.rack", 16, color(ColorRole::secondaryText, box)));
  row->addWidget(rack);
  name_ = new LineField(box);
  name_->setObjectName(QStringLiteral("newconv-hostname-field"));
  name_->setPlaceholderText(QStringLiteral("vm-name"));
  name_->setFrame(false);
  name_->setBackgroundVisible(false);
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
  // A local copy of the shared pointer, so that the tag getter holds the form itself and does not
  // reach it through the sheet.
  auto form = form_;
  tags_ = new TagPickerField(TagPickerBinding::of(form_->newVMTags, [form] { return form->tagSummaries.get(); }), 220,
                             content);
  tags_->setObjectName(QStringLiteral("newconv-tags"));
  layout->addWidget(tags_);
  layout->addStretch(1);
  newHalf_->setWidget(content);
  into->addWidget(newHalf_, 1);
  // Listens to textEdited, by Qt convention the signal for user input alone, so the name that
  // renderNewHalf writes back does not come in here as an edit.
  connect(name_, &LineField::textEdited, this, [this](const QString& text) { form_->setNewVMName(text.toStdString()); });
  connect(nameClear_, &QToolButton::clicked, this, [this] { form_->setNewVMName(std::string()); });
  // The name is drawn in the form and comes back through renderNewHalf, just like a typed one.
  connect(shuffle, &QToolButton::clicked, this, [this] { form_->drawRandomName(); });
}

// Writes the current colours into the style sheets that hold them as plain text, then renders
// again, because renderTargeting and renderComposer also build styles from colours. The mode
// buttons come first so that the pass over the children finds their new sheets.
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
  // The editor has a palette entry of its own for its text, so it has to be set afresh when the
  // scheme changes.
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
    // Several palette changes that arrive before the timer fires lead to a single restyle.
    restyling_ = true;
    QTimer::singleShot(0, this, [this] {
      restyle();
      // Cleared after the restyle and not before it: setting sheets and palettes can raise palette
      // changes in turn, and those arriving meanwhile must not schedule another round.
      restyling_ = false;
    });
  }
}

// Shows the draft header alone in draft mode, otherwise the mode switch with one of the two
// halves. Visibility is worked out afresh on each run, so no earlier state matters.
void NewConversationSheet::renderModes() {
  const bool draftMode = form_->isDraftMode();
  const auto mode = form_->vmMode.get();
  modeRow_->setVisible(!draftMode);
  // The lookup gives null for an id without a button. The group is exclusive, so checking one
  // segment unchecks the other.
  if (auto* button = modeGroup_->button(static_cast<int>(mode))) button->setChecked(true);
  existingHalf_->setVisible(!draftMode && mode == NewConversationVMMode::existing);
  newHalf_->setVisible(!draftMode && mode == NewConversationVMMode::newVM);
  draftHeader_->setVisible(draftMode);
  if (draftMode) {
    const std::string name = form_->draftVMName();
    std::optional<std::string> emoji;
    bool known = false;
    // The first VM with the draft's name supplies the emoji. Until the list holds that VM, the
    // header shows a laptop in its place.
    for (const auto& vm : form_->allVMs.get()) {
      if (vm.vmName == name) {
        emoji = VMEmoji::display(vm.emoji, vm.vmName);
        known = true;
        break;
      }
    }
    // The optional is read just when known is true, and the loop sets both together.
    draftHeaderEmoji_->setText(q(known ? *emoji : std::string("\U0001F4BB")));
    draftHeaderName_->setText(q(name));
  }
}

// Brings the search field, the empty text and the rows in line with the form. The entries are
// fetched as a separate value because they are moved into the model at the end.
void NewConversationSheet::renderList() {
  auto entries = form_->visibleEntries();
  const std::string& search = form_->vmSearch.get();
  // Setting equal text again would move the cursor while the user is typing.
  if (search_->text().toStdString() != search) search_->setText(q(search));
  searchClear_->setVisible(!search.empty());
  // Noted now because entries is moved from further down.
  const bool empty = entries.empty();
  if (empty) listEmpty_->setText(q(emptyVMListText(search)));
  listEmpty_->setVisible(empty);
  list_->setVisible(!empty);
  // Must come before show(): a model reset makes the view ask for row heights, and those depend on
  // this scale.
  static_cast<NewConversationVMRowDelegate*>(listDelegate_)->setTextScale(appTextScale(list_));
  listModel_->show(std::move(entries), form_->selectedExistingVM.get());
}

// Follows the same pattern as renderList: the field is written just when it differs, so the cursor
// stays put during typing. The tag field is hidden while there are no tag summaries to pick from.
void NewConversationSheet::renderNewHalf() {
  const std::string& name = form_->newVMName.get();
  if (name_->text().toStdString() != name) name_->setText(q(name));
  nameClear_->setVisible(!name.empty());
  SheetScaffold::showError(nameError_, form_->hostnameError.get());
  tags_->setVisible(!form_->tagSummaries.get().empty());
}

// The two values read and thrown away are there so that the observer set up in the constructor
// notices changes to them, as the target and the suggestions are asked from the form by plain
// calls.
void NewConversationSheet::renderTargeting() {
  (void)form_->draft.get();
  (void)form_->allVMs.get();
  const auto target = form_->firstWordTarget();
  targeting_->setVisible(target.has_value());
  if (target) {
    targeting_->setText(q("\u2728 Targeting " + VMEmoji::display(target->emoji, target->vmName) + " " +
                          target->vmName + "  (first word will be stripped)"));
  }
  // The chips are rebuilt from nothing on each run. This also removes the trailing stretch, which
  // is added again after the last chip to keep the row packed to the left.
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
    // The handler needs its own copy of the name, because suggested is a local that is gone by the
    // time anyone clicks.
    const std::string name = vm.vmName;
    connect(chip, &QPushButton::clicked, this, [this, name] { form_->chooseSuggestion(name); });
    suggestionsLayout_->addWidget(chip);
  }
  suggestionsLayout_->addStretch(1);
  SheetScaffold::showError(submitError_, form_->submitError.get());
}

// Rebuilds the model menu and updates the directory pill. Both depend on the form's current
// choice, so the menu is cleared and filled instead of patched.
void NewConversationSheet::renderPickers() {
  const auto& models = form_->availableModels.get();
  const auto selected = form_->selectedModel.get();
  model_->setText(q(form_->modelLabel()) + QStringLiteral(" \u2195"));
  QMenu* menu = model_->menu();
  // The actions were created by the menu, so clearing deletes them along with their connections.
  menu->clear();
  // The choice is matched against the models on offer and may come out empty; in that case no
  // entry is ticked.
  const auto resolved = resolvedModel(selected, models);
  for (const auto& entry : models) {
    QString text = q(entry.displayLabel());
    // The source is added to entries other than the ticked one. An entry labelled "Fast" with the
    // source "team" reads "Fast — team", and plain "Fast" once it is the resolved model.
    if (entry.source && !entry.source->empty() && !(resolved && resolved->id == entry.id)) {
      text += q("  \u2014 " + *entry.source);
    }
    auto* action = menu->addAction(text);
    // A model that is not ready stays in the menu but cannot be picked.
    action->setEnabled(entry.ready);
    action->setCheckable(true);
    action->setChecked(resolved && resolved->id == entry.id);
    // Copied so that the action does not depend on the model list, which may be replaced while the
    // menu still exists.
    const std::string id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { form_->selectModel(id); });
  }
  const auto target = form_->targetVMName();
  // The pill is left out for a new VM and shown for the other kinds of target.
  directory_->setVisible(target.kind != NewConversationTarget::Kind::newVM);
  const auto home = form_->hostHomeDir.get();
  // Without a chosen directory the host's home directory is shown.
  const auto cwd = form_->selectedCwd.get() ? form_->selectedCwd.get() : home;
  directory_->setFolder(cwd, home);
  // The pill can be visible and still disabled: browsing waits until the target has an agent URL.
  directory_->setEnabled(form_->targetAgentURL().has_value());
}

void NewConversationSheet::renderComposer() {
  const std::string& draft = form_->draft.get();
  // While the user types, the draft already equals the text, so the editor is left alone and keeps
  // its cursor. Changes made to the draft elsewhere do get written.
  if (editor_->toPlainText().toStdString() != draft) editor_->setTextIfDifferent(q(draft));
  editor_->setPlaceholder(q(form_->placeholder()));
  (void)form_->newVMName.get();
  (void)form_->vmMode.get();
  (void)form_->selectedExistingVM.get();
  // The three values read and discarded above are observed for the sake of canSubmit and the
  // placeholder, which are asked for by plain calls.
  const bool submitting = form_->isSubmitting.get();
  const bool can = form_->canSubmit();
  // Two conditions decide the button, but the fill follows can alone. With can true and a send
  // under way it is disabled and shows the ellipsis, yet keeps the accent fill.
  send_->setEnabled(can && !submitting);
  setButtonRole(send_, ColorRole::onAccent, submitting ? "ellipsis.circle" : "arrow.up");
  // Made from the application's palette: the button's own is taken from its sheet.
  setRoleStyleSheet(send_, [can](const QPalette& p) {
    const QColor fill = can ? color(ColorRole::accent, p) : color(ColorRole::tertiaryText, p);
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: 14px; }").arg(cssColor(fill));
  });
}

// Reached from the send button and from the editor's submit signal. The task holds the form by
// shared pointer, unlike the one in startLoading, so closing the sheet does not destroy the form
// in the middle of a send; the hold ends when the task does.
void NewConversationSheet::send() {
  auto form = form_;
  form->tasks().start([form]() -> QCoro::Task<void> { co_await form->submit(); });
}

}  // namespace orvek

#include "moc_NewConversationSheet.cpp"
