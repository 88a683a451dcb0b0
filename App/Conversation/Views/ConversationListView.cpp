/*
 * Shows the conversation list as a dialog: an error banner, action rows, the conversation rows or
 * an empty state, and a refresh button that gives way to a progress bar. ConversationListModel
 * holds the state; render() reads it and rebuilds the action rows or conversation rows when they
 * differ from the copies last shown, while clicks, keys and menu choices go back as model calls. A
 * conversation row is built once from its own copy of a summary and is replaced, not updated, when
 * the list changes. The rename dialog and the tags sheet open from render() when the model asks
 * for them, and tell the model when they finish.
 */
#include "App/Conversation/Views/ConversationListView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "App/Account/UnreadTitle.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/ConversationTagsSheetView.h"
#include "App/Conversation/Views/LineLimitedLabel.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "AppCore/RelativeTime.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

using RowAction = ConversationListModel::RowAction;
using Tint = ConversationListModel::Tint;

QString listText(const std::string& text) { return QString::fromStdString(text); }

const AppFont& rowTitleFont() {
  // Built on the first call and shared by the rows after that, so the title and the icon size
  // measured from it use the same font.
  static const AppFont font = AppFont::body().monospaced();
  return font;
}

// Destructive and orange are looked up in the palette. Blue is a fixed colour and indigo is asked
// for with a constant instead of the palette, so neither follows a change of palette. Plain leaves
// the switch and gets the accent colour.
QColor tintColor(Tint tint, const QPalette& palette) {
  switch (tint) {
    case Tint::destructive: return color(ColorRole::destructive, palette);
    case Tint::blue: return FixedColor::rowActionBlue;
    case Tint::indigo: return color(ColorRole::tintIndigo, false);
    case Tint::orange: return color(ColorRole::warning, palette);
    case Tint::plain: break;
  }
  return color(ColorRole::accent, palette);
}

QColor iconColor(ConversationRowText::Icon icon, const QPalette& palette) {
  switch (icon) {
    case ConversationRowText::Icon::draft: return color(ColorRole::warning, palette);
    case ConversationRowText::Icon::active: return color(ColorRole::accent, palette);
    default: break;
  }
  return color(ColorRole::secondaryText, palette);
}

QLabel* roleLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// A small capsule label: the draft badge and the tag pills.
class CapsuleLabel : public QLabel {
 public:
  // The fixed size policy keeps the capsule at the size of its text, so a wide row does not
  // stretch it.
  CapsuleLabel(const QString& text, QColor fill, QWidget* parent) : QLabel(text, parent), fill_(std::move(fill)) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(Metrics::snug, Metrics::tight, Metrics::snug, Metrics::tight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    const QRectF r(rect());
    // Half the height as the corner radius makes the ends full half circles: a capsule 18 high
    // gets a radius of 9.
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // QLabel::paintEvent opens its own painter on this widget, and a widget can have only one
    // active at a time, so this one must end first. The text then lands on top of the fill.
    painter.end();
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
};

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// An action row above the list: symbol and title; a destructive row is red throughout.
class ActionRowLabel : public QPushButton {
 public:
  ActionRowLabel(const ConversationListModel::ActionRow& row, QWidget* parent) : QPushButton(parent) {
    setObjectName(listText(row.id));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // A push button inside a dialog is auto-default unless told otherwise; without this, Return
    // could press an action row that happens to have the focus.
    setAutoDefault(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
    layout->setSpacing(Metrics::medium);
    const ColorRole role = row.destructive ? ColorRole::destructive : ColorRole::accent;
    auto* icon = new QLabel(this);
    const int side = QFontMetrics(font()).height();
    icon->setPixmap(Icons::pixmap(row.symbol, side, color(role, palette())));
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel(listText(row.title), this);
    setTextRole(title, row.destructive ? ColorRole::destructive : ColorRole::primaryText);
    layout->addWidget(title, 1);
    setAccessibleName(listText(row.title));
    // The button has no text of its own, only child labels, so its height has to come from the
    // layout, here and in sizeHint(). Otherwise it would be sized as an empty button and cut its
    // title.
    setMinimumHeight(layout->sizeHint().height());
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
};

// The rounded group behind a section's rows.
class SectionGroup : public QWidget {
 public:
  explicit SectionGroup(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

// ---- ConversationRowView ----

ConversationRowView::ConversationRowView(ConversationListModel& model, ConversationSummary conversation,
                                         QWidget* parent)
    : QAbstractButton(parent), model_(model), conversation_(std::move(conversation)) {
  // Refers to the member, because the constructor's parameter has already been moved from.
  const auto& c = conversation_;
  const bool active = model_.isActive(c);
  // The name carries the conversation's ID, and renderRows() uses it to give the focus back to the
  // same conversation after a rebuild. It has to stay unique within the list and the same from one
  // build to the next.
  setObjectName(listText("conversation-list-row-" + c.conversationID));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  const std::string title = ConversationRowText::title(c);
  setAccessibleName(listText(title));
  // Together with the zero width in sizeHint(), the ignored horizontal policy lets the list decide
  // the row's width. A long title is then cut by fitTitle() instead of widening the sheet.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setSizePolicy(policy);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  row->setSpacing(Metrics::medium);

  const auto icon = ConversationRowText::icon(c, active);
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("conversation-row-icon"));
  // The title font's height at the current text scale sets the size of the row's icon, and further
  // down that of the action icons, so symbols grow with the text.
  const int side = QFontMetrics(rowTitleFont().font(appTextScale(this))).height();
  iconLabel->setPixmap(Icons::pixmap(ConversationRowText::symbol(icon), side, iconColor(icon, palette())));
  iconLabel->setFixedWidth(22);
  iconLabel->setAlignment(Qt::AlignCenter);
  iconLabel->setProperty("symbol", QString::fromLatin1(ConversationRowText::symbol(icon)));
  row->addWidget(iconLabel);

  auto* column = new QVBoxLayout;
  column->setSpacing(Metrics::tight);
  row->addLayout(column, 1);

  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(Metrics::snug);
  auto* titleWidget =
      new UnreadTitle(ConversationRowText::showsUnread(c, active), rowTitleFont(), listText(title), this);
  titleWidget->setObjectName(QStringLiteral("conversation-row-title"));
  title_ = titleWidget;
  // The uncut title is kept apart from the label's text: fitTitle() cuts from it each time, so a
  // row that gets wider shows more of the title again.
  fullTitle_ = listText(title);
  setTextRole(titleWidget->titleLabel(), c.archived ? ColorRole::secondaryText : ColorRole::primaryText);
  titleLine->addWidget(titleWidget, 0, Qt::AlignVCenter);
  if (c.isDraft) {
    auto* badge = new CapsuleLabel(tr("Draft"), withAlpha(color(ColorRole::warning, palette()), 0.15), this);
    badge->setObjectName(QStringLiteral("draft-badge"));
    setAppFont(badge, AppFont::caption2().withWeight(AppFont::Weight::semibold));
    setTextRole(badge, ColorRole::warning);
    titleLine->addWidget(badge, 0, Qt::AlignVCenter);
    // Widgets that share the title's line are collected here so that fitTitle() can subtract their
    // widths. One left out of the list would make the title claim room that is already taken.
    titleMarks_.push_back(badge);
  }
  if (c.working) {
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("conversation-working"));
    // An equal minimum and maximum of zero turns a QProgressBar into a busy indicator without a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    titleLine->addWidget(spinner, 0, Qt::AlignVCenter);
    titleMarks_.push_back(spinner);
  }
  // Added whatever the activity is; fitTitle() leaves it out of the sum while it is hidden.
  auto* activity = new BackgroundActivityBadge(c.activity, AppFont::caption2(), this);
  titleLine->addWidget(activity, 0, Qt::AlignVCenter);
  titleMarks_.push_back(activity);
  titleLine->addStretch(1);
  column->addLayout(titleLine);

  switch (ConversationRowText::preview(c)) {
    case ConversationRowText::Preview::draft: {
      auto* preview = new LineLimitedLabel(listText(c.draftText), 2, this);
      preview->setObjectName(QStringLiteral("draft-preview"));
      setAppFont(preview, AppFont::caption());
      setTextRole(preview, ColorRole::secondaryText);
      column->addWidget(preview);
      break;
    }
    case ConversationRowText::Preview::snippet: {
      auto* preview = new LineLimitedLabel(listText(c.snippet), 1, this);
      preview->setObjectName(QStringLiteral("conversation-snippet"));
      setAppFont(preview, AppFont::caption());
      setTextRole(preview, ColorRole::secondaryText);
      column->addWidget(preview);
      break;
    }
    case ConversationRowText::Preview::none: break;
  }

  auto* meta = new QHBoxLayout;
  meta->setSpacing(Metrics::compact);
  auto* age = roleLabel(listText(RelativeTime::shortText(c.updatedAt, model_.now())), AppFont::caption(),
                        ColorRole::secondaryText, this);
  age->setObjectName(QStringLiteral("conversation-age"));
  meta->addWidget(age);
  if (c.archived) {
    auto* archived = roleLabel(tr("archived"), AppFont::caption2(), ColorRole::tertiaryText, this);
    archived->setObjectName(QStringLiteral("conversation-archived"));
    meta->addWidget(archived);
  }
  if (const auto generation = ConversationRowText::generationText(c)) {
    auto* gen = roleLabel(listText(*generation), AppFont::caption2(), ColorRole::tertiaryText, this);
    gen->setObjectName(QStringLiteral("conversation-generation"));
    meta->addWidget(gen);
  }
  meta->addStretch(1);
  column->addLayout(meta);

  const auto tags = ConversationRowText::tags(c);
  if (!tags.empty()) {
    auto* pills = new QHBoxLayout;
    pills->setSpacing(Metrics::small);
    for (const auto& tag : tags) {
      auto* pill = new CapsuleLabel(listText("#" + tag), withAlpha(color(ColorRole::accent, palette()), 0.12), this);
      pill->setObjectName(QStringLiteral("conversation-tag-pill"));
      setAppFont(pill, AppFont::caption2());
      setTextRole(pill, ColorRole::accent);
      pills->addWidget(pill);
    }
    pills->addStretch(1);
    column->addLayout(pills);
  }

  // The row's actions: leading ones first, then the trailing one, shown while the row is hovered or focused.
  actions_ = new QWidget(this);
  actions_->setObjectName(QStringLiteral("conversation-row-actions"));
  auto* buttons = new QHBoxLayout(actions_);
  buttons->setContentsMargins(Metrics::noMargins);
  buttons->setSpacing(Metrics::tight);
  std::vector<RowAction> shown = model_.leadingActions(c);
  if (const auto trailing = model_.trailingAction(c)) shown.push_back(*trailing);
  for (const auto& action : shown) {
    auto* button = new QToolButton(actions_);
    button->setObjectName(listText(action.id));
    button->setAccessibleName(listText(action.title));
    button->setToolTip(plainToolTip(listText(action.title)));
    button->setAutoRaise(true);
    // The focus stays on the row when a button is clicked, and Tab goes from row to row.
    // renderRows() depends on this too, as it restores the focus only when a direct child of the
    // rows group had it.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(Icons::icon(action.symbol, tintColor(action.tint, palette())));
    button->setIconSize(QSize(side, side));
    // Copied, because the list of actions is gone when the constructor ends, while the click comes
    // later. The action is performed on the conversation held by the row.
    const auto kind = action.kind;
    QObject::connect(button, &QToolButton::clicked, this, [this, kind] { model_.perform(kind, conversation_); });
    buttons->addWidget(button);
  }
  // The buttons keep their room so that the row does not jump when they show.
  QSizePolicy keep = actions_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  actions_->setSizePolicy(keep);
  actions_->hide();
  row->addWidget(actions_, 0, Qt::AlignVCenter);

  // A click on an action button goes to that button and does not reach this signal, so acting on a
  // conversation does not also select it.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { model_.select(conversation_); });
}

std::vector<RowAction> ConversationRowView::contextActions() const {
  std::vector<RowAction> actions = model_.menuActions(conversation_);
  // The trailing action joins the menu when the menu has no entry of its kind (archive and unarchive).
  if (const auto trailing = model_.trailingAction(conversation_)) {
    // Compares by kind, not by id or title. If the menu has rename and archive and the trailing
    // action is archive, nothing is added; if the menu has only rename, archive goes to the end.
    const bool listed = std::any_of(actions.begin(), actions.end(),
                                    [&](const RowAction& a) { return a.kind == trailing->kind; });
    if (!listed) actions.push_back(*trailing);
  }
  return actions;
}

void ConversationRowView::openContextMenu(const QPoint& globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("conversation-row-menu"));
  // popup() returns at once, so the menu outlives this call and deletes itself when it closes. For
  // the same reason the handlers below capture a copy of the kind and not a reference into the
  // local list.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto actions = contextActions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& a = actions[i];
    // Archive and unarchive are set apart from the entries before them. The index test avoids a
    // separator at the top when one of them comes first.
    if (i > 0 && (a.kind == ConversationListModel::RowActionKind::archive ||
                  a.kind == ConversationListModel::RowActionKind::unarchive)) {
      menu->addSeparator();
    }
    auto* item = menu->addAction(Icons::icon(a.symbol, tintColor(a.tint, palette())), listText(a.title));
    item->setObjectName(listText(a.id));
    const auto kind = a.kind;
    QObject::connect(item, &QAction::triggered, this, [this, kind] { model_.perform(kind, conversation_); });
  }
  menu->popup(globalPos);
}

QSize ConversationRowView::sizeHint() const {
  QSize s = layout()->sizeHint();
  s.setWidth(0);
  return s;
}

void ConversationRowView::paintEvent(QPaintEvent*) {
  // Outside hover and press the row paints nothing, and the group's background shows through. The
  // labels and buttons are child widgets and paint themselves.
  if (!hovered_ && !isDown()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color(ColorRole::selection, palette()));
  painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 8, 8);
}

// Focus overrides the argument: when the pointer leaves a focused row its actions stay visible, so
// keyboard use does not lose them.
void ConversationRowView::showActions(bool shown) { actions_->setVisible(shown || hasFocus()); }

void ConversationRowView::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Set before the request and the repaint, since paintEvent() and focusOutEvent() both read it.
  hovered_ = true;
  actionsFollowHover_.request();
  update();
}

void ConversationRowView::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  hovered_ = false;
  actionsFollowHover_.request();
  update();
}

void ConversationRowView::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  showActions(true);
}

void ConversationRowView::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  // When the focus has moved to another widget, hasFocus() is already false here, so the pointer
  // alone decides: a row still hovered keeps its actions, any other hides them.
  showActions(hovered_);
}

void ConversationRowView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return and Enter select the conversation just as a click does. The event ends here, so it
    // does not travel up to the dialog, where it could press a default button.
    click();
    return;
  }
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    // A key press has no pointer position, so the menu opens at the middle of the row.
    openContextMenu(mapToGlobal(QPoint(width() / 2, height() / 2)));
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ConversationRowView::contextMenuEvent(QContextMenuEvent* event) { openContextMenu(event->globalPos()); }

void ConversationRowView::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // The room for the title depends on the row's width, so the cut is worked out again at each
  // resize, including the first one from the layout.
  fitTitle();
}

void ConversationRowView::fitTitle() {
  // The title takes one line: what the row leaves beside the icon, the badges and the action buttons, cut with "…".
  const QMargins margins = layout()->contentsMargins();
  // The 22 repeats the fixed width of the icon label and has to change with it. The buttons count
  // even while hidden, because they keep their room. With 400 left between the margins and 90 for
  // the buttons, 400 - 22 - 20 - 90 leaves 268; a badge 40 wide takes 46 and leaves 222, and a dot
  // 8 wide takes 13 and leaves 209.
  int room = width() - margins.left() - margins.right() - 22 - 2 * 10 - actions_->sizeHint().width();
  for (QWidget* mark : titleMarks_) {
    // isHidden() is true only for a mark that was itself hidden. isVisible() would be false for
    // all marks until the window is on screen, and the first cut would come out too long.
    if (!mark->isHidden()) room -= mark->sizeHint().width() + 6;
  }
  if (title_->dot()) room -= title_->dot()->width() + 5;
  const QString shown =
      title_->titleLabel()->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(room, 24));
  // In a very narrow row the room can fall below zero, so at least 24 is used for the cut. The
  // label is touched only when the cut text differs, which spares needless title updates while the
  // window is being resized.
  if (shown != title_->titleLabel()->text()) title_->setTitle(shown);
}

// ---- ConversationRenameDialog ----

ConversationRenameDialog::ConversationRenameDialog(ConversationListModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("conversation-rename-alert"),
                             .title = tr("Rename Conversation"),
                             .minimumWidth = 320,
                             .returnPressesPrimary = true});
  field_ = new LineField(sheet.bodyWidget());
  field_->setObjectName(QStringLiteral("conversation-rename-field"));
  field_->setPlaceholderText(tr("Name"));
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  field_->setText(listText(model_.renameText.peek()));
  // With the present name selected, typing replaces it, while an arrow key keeps it for a small
  // edit.
  field_->selectAll();
  sheet.body()->addWidget(field_);
  sheet.addCancelButton(tr("Cancel"), QStringLiteral("conversation-rename-cancel"));
  auto* rename = sheet.addPrimaryButton(tr("Rename"), QStringLiteral("conversation-rename-save"));
  sheet.finish();
  QObject::connect(field_, &LineField::textEdited, this,
                   [this](const QString& text) { model_.setRenameText(text.toStdString()); });
  // accept() is virtual, so this connection runs the override below and the rename is committed
  // before the dialog closes.
  QObject::connect(rename, &QPushButton::clicked, this, &QDialog::accept);
}

void ConversationRenameDialog::accept() {
  // commitRename() takes no text, so the model has to hold the field's final content before the
  // call.
  model_.setRenameText(field_->text().toStdString());
  model_.commitRename();
  QDialog::accept();
}

// Reached by Cancel, by Escape and by closing the window, so each of these drops the rename in the
// model.
void ConversationRenameDialog::reject() {
  model_.cancelRename();
  QDialog::reject();
}

// ---- ConversationListView ----

ConversationListView::ConversationListView(std::shared_ptr<ConversationListModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("conversation-list-sheet"),
                             .title = tr("Conversations"),
                             .header = SheetHeader::toolbar,
                             .titleObjectName = QStringLiteral("conversation-list-title"),
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("conversation-list-scroll"),
                             .bodyMargins = QMargins(16, 8, 16, 16),
                             .bodySpacing = 8,
                             .minimumWidth = 420,
                             .width = 520,
                             .height = 640});
  // paintEvent() fills the whole dialog with the palette's secondary background, so Qt does not
  // need to fill it first.
  setAutoFillBackground(false);
  QWidget* content = sheet.bodyWidget();
  QVBoxLayout* body = sheet.body();

  banner_ = new QLabel(content);
  banner_->setObjectName(QStringLiteral("conversation-list-error"));
  banner_->setWordWrap(true);
  banner_->setTextFormat(Qt::PlainText);
  banner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  banner_->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  setAppFont(banner_, AppFont::caption());
  setTextRole(banner_, ColorRole::error);
  // The selector names the label's object name, so the two have to change together. The colour is
  // computed from the palette passed in and is not fixed when the banner is built.
  setRoleStyleSheet(banner_, [](const QPalette& p) {
    return QStringLiteral("#conversation-list-error { background: %1; }")
        .arg(cssColor(color(ColorRole::groupedBackground, p)));
  });
  banner_->hide();
  body->addWidget(banner_);

  actionSection_ = new SectionGroup(content);
  actionSection_->setObjectName(QStringLiteral("conversation-list-actions"));
  actionRows_ = new QVBoxLayout(actionSection_);
  actionRows_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  actionRows_->setSpacing(Metrics::none);
  body->addWidget(actionSection_);

  auto* header = roleLabel(tr("All Conversations"), AppFont::footnote().withWeight(AppFont::Weight::semibold),
                           ColorRole::secondaryText, content);
  header->setObjectName(QStringLiteral("conversation-list-section"));
  header->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::none, Metrics::tight);
  body->addWidget(header);

  emptyState_ = new QWidget(content);
  emptyState_->setObjectName(QStringLiteral("conversation-list-empty"));
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setContentsMargins(Metrics::regular, Metrics::sheet, Metrics::regular, Metrics::sheet);
  empty->setSpacing(Metrics::snug);
  auto* emptyIcon = new QLabel(emptyState_);
  emptyIcon->setPixmap(Icons::pixmap("bubble.left.and.bubble.right", 36, color(ColorRole::secondaryText, palette())));
  emptyIcon->setAlignment(Qt::AlignCenter);
  empty->addWidget(emptyIcon);
  auto* emptyTitle = roleLabel(tr("No Conversations"), AppFont::title3().withWeight(AppFont::Weight::semibold),
                               ColorRole::primaryText, emptyState_);
  emptyTitle->setAlignment(Qt::AlignCenter);
  empty->addWidget(emptyTitle);
  auto* emptyText =
      roleLabel(tr("Send a message to start one."), AppFont::callout(), ColorRole::secondaryText, emptyState_);
  emptyText->setAlignment(Qt::AlignCenter);
  empty->addWidget(emptyText);
  emptyState_->hide();
  body->addWidget(emptyState_);

  rowsSection_ = new SectionGroup(content);
  rowsSection_->setObjectName(QStringLiteral("conversation-list-rows"));
  rowsLayout_ = new QVBoxLayout(rowsSection_);
  rowsLayout_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  rowsLayout_->setSpacing(Metrics::none);
  body->addWidget(rowsSection_);
  // Takes up the spare height, so a short list stays at the top instead of spreading over the
  // sheet.
  body->addStretch(1);

  sheet.addCancelButton(tr("Done"), QStringLiteral("conversation-list-done"));
  refreshStack_ = new QStackedWidget(this);
  refresh_ = new QToolButton(refreshStack_);
  refresh_->setObjectName(QStringLiteral("conversation-list-refresh"));
  refresh_->setAccessibleName(tr("Refresh"));
  refresh_->setToolTip(tr("Refresh (F5)"));
  refresh_->setIcon(Icons::icon("arrow.clockwise", color(ColorRole::primaryText, palette())));
  refresh_->setAutoRaise(true);
  progress_ = new QProgressBar(refreshStack_);
  progress_->setObjectName(QStringLiteral("conversation-list-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(8);
  // The order of these two calls fixes the page numbers that render() uses: 0 for the button, 1
  // for the progress bar.
  refreshStack_->addWidget(refresh_);
  refreshStack_->addWidget(progress_);
  // One fixed size for both pages keeps the button row still when they swap. The width is at least
  // 40: a button that asks for 28 gets 40, one that asks for 52 keeps 52.
  refreshStack_->setFixedSize(std::max(refresh_->sizeHint().width(), 40), refresh_->sizeHint().height());
  sheet.addToButtonRow(refreshStack_);
  sheet.finish();

  QObject::connect(refresh_, &QToolButton::clicked, this, [this] { model_->startRefresh(); });
  auto* refreshKey = new QShortcut(QKeySequence::Refresh, this);
  QObject::connect(refreshKey, &QShortcut::activated, this, [this] {
    // The button is out of sight during a refresh, but the shortcut still works then, so it checks
    // for itself that no refresh is running.
    if (!model_->isRefreshing.peek()) model_->startRefresh();
  });

  // Comes last because render() uses the widgets and layouts created above.
  platform::observeRendering(this, [this] { render(); });
}

ConversationListView::~ConversationListView() = default;

// Returns the rows in display order. Rows that a rebuild has replaced are no longer in the layout
// and so do not appear, even if they are not deleted yet. The pointers are not owned by the caller
// and hold only until the next rebuild.
std::vector<ConversationRowView*> ConversationListView::rows() const {
  std::vector<ConversationRowView*> out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    if (auto* row = dynamic_cast<ConversationRowView*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

void ConversationListView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets a show event each time it is shown again, but the model is started only on the
  // first one.
  if (!started_) {
    started_ = true;
    model_->start();
  }
}

void ConversationListView::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A palette change can arrive while the constructor is still running; without the button there
  // is nothing to draw again yet.
  if (event->type() != QEvent::PaletteChange || !refresh_) return;
  // Symbols and fills are drawn in the scheme's colours: a change of scheme draws the rows again.
  refresh_->setIcon(Icons::icon("arrow.clockwise", color(ColorRole::primaryText, palette())));
  // The model's data has not changed, so the comparisons in render() and renderRows() would keep
  // the old widgets. Clearing the flag forces both groups to be rebuilt.
  rowsBuilt_ = false;
  shownActions_.clear();
  render();
}

void ConversationListView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color(ColorRole::secondaryBackground, palette()));
}

void ConversationListView::render() {
  ConversationListModel& m = *model_;
  if (m.dismissed.get()) {
    // Closes only a sheet that is on screen, so a later render of an already closed one does not
    // accept again. The return leaves the other widgets as they were.
    if (isVisible()) accept();
    return;
  }
  const bool refreshing = m.isRefreshing.get();
  refreshStack_->setCurrentIndex(refreshing ? 1 : 0);

  const auto error = m.error.get();
  banner_->setText(listText(error.value_or(std::string())));
  banner_->setVisible(error.has_value());

  const auto actions = m.actionRows();
  // renderRows() sets rowsBuilt_ further down, so on the first pass and after a palette change it
  // is still false here and the action rows are built whatever the comparison says.
  if (actions != shownActions_ || !rowsBuilt_) {
    while (QLayoutItem* item = actionRows_->takeAt(0)) {
      if (QWidget* old = item->widget()) {
        // Taking an item out of the layout leaves its widget alive, and deleting the item does not
        // delete the widget, so each needs its own disposal. The widget's is deferred, because a
        // render may come while one of its events is still being handled.
        platform::discardLater(old);
      }
      delete item;
    }
    for (const auto& action : actions) {
      auto* button = new ActionRowLabel(action, actionSection_);
      const auto kind = action.kind;
      QObject::connect(button, &QPushButton::clicked, this, [this, kind] { model_->performAction(kind); });
      actionRows_->addWidget(button);
    }
    shownActions_ = actions;
  }
  renderRows();
  // Waits for the first load, so that a list not yet fetched is not announced as empty.
  emptyState_->setVisible(m.loaded.get() && m.showsEmptyState());
  renderDialogs();
}

void ConversationListView::renderRows() {
  const auto& conversations = model_->conversations.get();
  // An unchanged list keeps its row widgets, and with them hover, focus and any open menu.
  if (rowsBuilt_ && conversations == shownRows_) return;
  QWidget* focused = focusWidget();
  // Read before the old rows are taken out. The parent test accepts only a row itself; if anything
  // else has the focus, the name stays empty and the focus is left alone.
  const QString focusedName = focused && focused->parentWidget() == rowsSection_ ? focused->objectName() : QString();
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      platform::discardLater(old);
    }
    delete item;
  }
  for (const auto& c : conversations) {
    auto* row = new ConversationRowView(*model_, c, rowsSection_);
    rowsLayout_->addWidget(row);
    // The new row for the same conversation takes the focus, even at another position: if the
    // third row moves to the top, the focus goes with it. If the conversation is gone, no row
    // takes it.
    if (!focusedName.isEmpty() && row->objectName() == focusedName) row->setFocus(Qt::OtherFocusReason);
  }
  // Without rows the group would still paint a thin rounded box from its margins.
  rowsSection_->setVisible(!conversations.empty());
  shownRows_ = conversations;
  rowsBuilt_ = true;
}

void ConversationListView::renderDialogs() {
  ConversationListModel& m = *model_;
  // The model's flag stays set across renders, so the stored pointer is what prevents a second
  // dialog while one is open.
  if (m.renaming.get() && !renameDialog_) {
    auto* dialog = new ConversationRenameDialog(m, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Stored before open(), so a render set off by the opening already finds the dialog in place.
    renameDialog_ = dialog;
    QObject::connect(dialog, &QDialog::finished, this, [this] {
      // The dialog deletes itself after closing, so the pointer is cleared first and the next
      // request can open a new one. finished follows accept as well as reject, so cancelRename()
      // also runs after a committed rename.
      renameDialog_ = nullptr;
      model_->cancelRename();
    });
    dialog->open();
  }
  // Follows the same pattern as the rename dialog, but the request carries the item being edited,
  // from which the model makes the sheet's own model.
  if (const auto& editing = m.editingTags.get(); editing && !tagsSheet_) {
    auto* sheet = new ConversationTagsSheetView(m.tagsSheet(*editing), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    tagsSheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, this, [this] {
      tagsSheet_ = nullptr;
      model_->closeTags();
    });
    sheet->open();
  }
}

}  // namespace orvek
