/*
 * Builds the bar of a VM's screen from a title, a mode switch and trailing controls, and fits them
 * to the width. render() follows the observed state and sums up what the trailing controls depend
 * on in a key; only a new key makes rebuildTrailing() replace them. That method measures the new
 * controls and calls refit(), which may change the latch's fit and so start render() again.
 * unfoldModeSwitch() then chooses between five mode buttons and one menu button, and fixTabOrder()
 * chains the Tab stops anew. The live call's slot is carried over from one set of controls to the
 * next.
 */
#include "App/VM/Detail/VMDetailBar.h"

#include <QtGui/QActionGroup>

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include <algorithm>
#include <cmath>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/ContextSparklineView.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Shell/BarIconButton.h"
#include "App/Shell/BarOpenMenu.h"
#include "App/Shell/DetailBarTitle.h"
#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "AppCore/VMEmoji.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// A menu row drawn whole from a picture (the context row with its sparkline), at the picture's own size: a menu
// would squeeze a picture into its small icon square. It highlights under the pointer and while the keyboard is on
// it; a click, Return or Space chooses its action and closes the menus.
class MenuPictureRow : public QWidget {
 public:
  MenuPictureRow(QPixmap picture, QAction* action, QWidget* parent)
      : QWidget(parent), picture_(std::move(picture)), action_(action) {
    setMouseTracking(true);
    // Makes Qt send the hover events on which event() repaints; without them the highlight would
    // lag behind the pointer.
    setAttribute(Qt::WA_Hover);
    // The size in logical units, so a picture made for a dense screen is not shown too large. One
    // of 300 x 40 pixels at a ratio of 2 counts as 150 x 20 and gives a row 166 wide and 26 high,
    // unless the font is taller than 20.
    const QSizeF size = picture_.deviceIndependentSize();
    setFixedSize(static_cast<int>(std::ceil(size.width())) + 2 * kPadding,
                 std::max(static_cast<int>(std::ceil(size.height())), fontMetrics().height()) + 2 * kVerticalPadding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (underMouse() || hasFocus()) p.fillRect(rect(), color(ColorRole::selection, this));
    const QSizeF size = picture_.deviceIndependentSize();
    p.drawPixmap(QPointF(kPadding, (height() - size.height()) / 2), picture_);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QWidget::focusOutEvent(event);
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the row chooses nothing, so a press can be taken back by moving away.
    if (rect().contains(event->position().toPoint())) choose();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      choose();
      return;
    }
    // Keys the row has no use for, such as the arrows and Escape, are left to the menu.
    event->ignore();
  }

 private:
  static constexpr int kPadding = 8;
  static constexpr int kVerticalPadding = 3;

  // Closes every menu up the parent chain, so a row in a submenu closes the outer menus too, and
  // triggers the action afterwards.
  void choose() {
    if (!action_ || !action_->isEnabled()) return;
    // A guarded copy on the stack: closing the menus may destroy this row and its action, after
    // which the member could not be read.
    QPointer<QAction> action(action_);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* menu = qobject_cast<QMenu*>(w)) menu->close();
    }
    if (action) action->trigger();
  }

  QPixmap picture_;
  QPointer<QAction> action_;
};

// Only writes the keys out for a tooltip, in the platform's notation; it binds no shortcut.
QString barShortcut(QKeyCombination keys) { return QKeySequence(keys).toString(QKeySequence::NativeText); }

QFrame* barDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  // rebuildTrailing() counts the same 9 for a divider that the minimal fit leaves out, so the two
  // numbers must change together.
  line->setFixedSize(9, 16);  // 16 high with 4 points either side
  setRoleStyleSheet(line, [](const QPalette& p) {
    return QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::separator, p)));
  });
  return line;
}

std::string barVMEmoji(const VMListItem& vm) {
  return VMEmoji::display(vm.emoji, vm.vmName);
}

}  // namespace

QPixmap chatMenuGlyph(std::uint64_t tokens, bool hasDrevanUpdate, qreal dpr) {
  const QSize size(28, 24);
  // The pixmap has the screen's real pixels but is painted in logical units: at a ratio of 2 it
  // holds 56 x 48 pixels and is still drawn on as 28 x 24.
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = AppFont::points(15).font(1.0);
  painter.setFont(font);
  const QString emoji = QString::fromStdString(chatMenuEmoji(tokens));
  const QFontMetricsF metrics(font);
  const QRectF text = metrics.boundingRect(emoji);
  // Centres the emoji by its measured bounds. An emoji 20 wide and 18 high lies at 4, 3 and ends
  // at 24 on the right; the dot below then starts at 19, 1 and ends at 27, still inside the 28 of
  // the glyph.
  const QRectF box(QPointF((size.width() - text.width()) / 2, (size.height() - text.height()) / 2), text.size());
  painter.setOpacity(0.55);
  painter.drawText(box, Qt::AlignCenter, emoji);
  painter.setOpacity(1.0);
  if (hasDrevanUpdate) {
    // The dot sits on the emoji's top-trailing corner, undimmed.
    const QRectF dot(box.right() - 8 + 3, box.top() - 2, 8, 8);
    painter.setBrush(color(ColorRole::tintRed, false));
    QPen pen(color(ColorRole::onTint, false, 230 / 255.0));
    pen.setWidthF(1);
    painter.setPen(pen);
    // Pulled in by half the pen's width, so the outline stays within the dot's 8 x 8 square.
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  return pixmap;
}

// Room that is given only while there is room: its wanted width as its hint, nothing as its minimum.
class VMDetailBarBalance : public QWidget {
 public:
  explicit VMDetailBarBalance(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The empty room lets clicks through to the bar behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setWanted(int width) {
    // An unchanged width must not invalidate the layout, as unfoldModeSwitch() sets it on every
    // resize and every render.
    if (width == wanted_) return;
    wanted_ = width;
    updateGeometry();
  }
  int wanted() const { return wanted_; }
  QSize sizeHint() const override { return {wanted_, 0}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 private:
  int wanted_ = 0;
};

std::shared_ptr<ChannelSelectionState> VMDetailBarHost::channelSelection() const {
  if (!channel) return nullptr;
  // The returned pointer shares ownership of the whole channel while pointing at a part of it, so
  // whoever holds the selection keeps its channel alive. channelSideData() works the same way.
  return {channel, &channel->selection()};
}

std::shared_ptr<ChannelSideData> VMDetailBarHost::channelSideData() const {
  if (!channel) return nullptr;
  return {channel, &channel->sideData()};
}

QString VMDetailBar::modeTitle(VMMode mode) {
  // There is no default case, so a compiler can warn when a new mode has no title here; the return
  // after the switch serves values outside the enum.
  switch (mode) {
    case VMMode::chat: return tr("Chat");
    case VMMode::web: return tr("Web");
    case VMMode::terminal: return tr("Terminal");
    case VMMode::info: return tr("VM Info");
    case VMMode::diff: return tr("Diff");
  }
  return {};
}

// These names go to the switch's buttons; the folded menu's actions carry the same ones with
// "-item" added, so both can be found apart.
const char* VMDetailBar::modeObjectName(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return "vm-detail-mode-chat";
    case VMMode::web: return "vm-detail-mode-web";
    case VMMode::terminal: return "vm-detail-mode-terminal";
    case VMMode::info: return "vm-detail-mode-info";
    case VMMode::diff: return "vm-detail-mode-diff";
  }
  return "";
}

// Creates the parts that last as long as the bar. The title and the trailing controls are only
// given their places here; render() fills them and replaces them later.
VMDetailBar::VMDetailBar(VMDetailModel& model, VMDetailBarHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(std::move(host)) {
  setObjectName(QStringLiteral("mac-detail-bar"));
  setAccessibleName(QStringLiteral("mac-detail-bar"));
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  row_ = new QHBoxLayout(this);
  row_->setSpacing(Metrics::regular);
  row_->setContentsMargins(inDeck() ? 4 : 12, 0, inDeck() ? 0 : 12, 0);

  titleSlot_ = new QWidget(this);
  auto* titleLayout = new QHBoxLayout(titleSlot_);
  titleLayout->setContentsMargins(Metrics::noMargins);
  // With its hint ignored and a stretch of 1, the title takes whatever the other parts leave,
  // however long its text is, but no less than the minimum below.
  titleSlot_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titleSlot_->setMinimumWidth(40);
  row_->addWidget(titleSlot_, 1);

  // The mode switch: the way between the panes of a screen that is not a window tab's (one Tab stop, its checked
  // button; the arrow keys move within it).
  modeSwitch_ = new QWidget(this);
  modeSwitch_->setObjectName(QStringLiteral("vm-detail-modes"));
  auto* modesLayout = new QHBoxLayout(modeSwitch_);
  modesLayout->setContentsMargins(Metrics::noMargins);
  modesLayout->setSpacing(Metrics::tight);
  auto* group = new QButtonGroup(this);
  // Exclusive, so checking one mode unchecks the last, and the arrow keys move between the buttons
  // of the group.
  group->setExclusive(true);
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto* button = new QToolButton(modeSwitch_);
    button->setObjectName(QString::fromLatin1(VMDetailBar::modeObjectName(mode)));
    button->setText(VMDetailBar::modeTitle(mode));
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Tab focus only: a mouse click does not move the keyboard into the switch, and the click
    // handler goes by where the focus is.
    button->setFocusPolicy(Qt::TabFocus);
    setAppFont(button, AppFont::subheadline());
    group->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, mode] {
      // While the VM is being created only its info can be opened. render() disables the other
      // buttons as well; this check also holds for a click that comes before it has run.
      if (model_.isVMBeingCreated() && mode != VMMode::info) return;
      // A click takes the keyboard to the chat's message field; the arrow keys keep it in the switch.
      QWidget* focused = QApplication::focusWidget();
      model_.selectMode(mode, !(focused && modeSwitch_->isAncestorOf(focused)));
    });
    // Stored under the mode's numeric value. A new mode needs a slot here and in modeActions_, and
    // a place in each loop that lists the modes.
    modes_[static_cast<std::size_t>(mode)] = button;
    modesLayout->addWidget(button);
  }
  modeMenu_ = new QToolButton(modeSwitch_);
  modeMenu_->setObjectName(QStringLiteral("vm-detail-mode-menu"));
  modeMenu_->setAccessibleName(tr("Mode"));
  modeMenu_->setAutoRaise(true);
  modeMenu_->setFocusPolicy(Qt::TabFocus);
  modeMenu_->setPopupMode(QToolButton::InstantPopup);
  setAppFont(modeMenu_, AppFont::subheadline());
  auto* modeMenu = new QMenu(modeMenu_);
  // The folded switch's menu marks the mode shown, as the switch's selected button does.
  auto* modeGroup = new QActionGroup(modeMenu);
  modeGroup->setExclusive(true);
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    QAction* action = modeMenu->addAction(VMDetailBar::modeTitle(mode));
    action->setObjectName(QString::fromLatin1(VMDetailBar::modeObjectName(mode)) + QStringLiteral("-item"));
    action->setCheckable(true);
    modeGroup->addAction(action);
    modeActions_[static_cast<std::size_t>(mode)] = action;
    connect(action, &QAction::triggered, this, [this, mode] {
      if (model_.isVMBeingCreated() && mode != VMMode::info) return;
      model_.selectMode(mode, false);
    });
  }
  modeMenu_->setMenu(modeMenu);
  modesLayout->addWidget(modeMenu_);
  row_->addWidget(modeSwitch_, 0);
  balance_ = new VMDetailBarBalance(this);
  balance_->setObjectName(QStringLiteral("vm-detail-modes-balance"));
  row_->addWidget(balance_, 0);

  trailing_ = new QWidget(this);
  trailing_->setObjectName(QStringLiteral("mac-detail-bar-trailing"));
  new QHBoxLayout(trailing_);
  row_->addWidget(trailing_, 0);

  // Kept by the bar itself: the view put in it survives the trailing controls' rebuilds.
  callSlot_ = new LiveCallSlotHost(QStringLiteral("vm-detail-call-button-slot"), this);
  // The size of the bar's icon buttons, so the slot takes the same room when nothing is in it.
  callSlot_->setMinimumSize(28, 24);
  callSlot_->hide();

  // Subscribes last, since render() uses every part made above.
  platform::observeRendering(this, [this] { render(); });
}

VMDetailBar::~VMDetailBar() = default;


bool VMDetailBar::inDeck() const { return host_.deckSlot != nullptr; }

bool VMDetailBar::hasDrevanUpdate() const { return model_.agentUpgradeWanted(); }

bool VMDetailBar::upgradeShown() const {
  // Either reason is enough: the host says the agent is unsupported, or the model wants an
  // upgrade. The host's function may be unset, which counts as supported.
  return (host_.agentUnsupported && host_.agentUnsupported()) || hasDrevanUpdate();
}

int VMDetailBar::expandedModeSwitchWidth() const {
  const int spacing = modeSwitch_->layout()->spacing();
  // Starts one spacing below zero because the loop adds a spacing after every button, one more
  // than there are gaps: five buttons of 50 with a spacing of 2 give -2 + 5 * 52 = 258. Size hints
  // are used because the buttons may be hidden at the time.
  int width = -spacing;
  for (const QAbstractButton* button : modes_) width += button->sizeHint().width() + spacing;
  return width;
}


BarTitleInputs VMDetailBar::titleInputs(bool tracked) const {
  BarTitleInputs in;
  in.mode = model_.scope().selectedMode;
  in.vmName = model_.vmName();
  if (const auto& channel = host_.channel) {
    // render() asks for the tracked read, so a new slug draws the title again; titleWidth() only
    // measures and must not subscribe whoever calls it.
    in.slug = tracked ? channel->selection().conversationSlug.get() : channel->selection().conversationSlug.peek();
  }
  if (const auto& tab = model_.inputs().tabTitle) in.tabTitle.emplace(tab->title, tab->subtitle);
  return in;
}

double VMDetailBar::titleWidth() const {
  const VMScope scope = model_.scope();
  const BarTitleInputs in = titleInputs(false);
  QFont titleFont = font();
  titleFont.setPointSizeF(13);
  titleFont.setWeight(QFont::DemiBold);
  QFont subtitleFont = font();
  subtitleFont.setPointSizeF(11);
  const double title = QFontMetricsF(titleFont).horizontalAdvance(QString::fromStdString(barTitle(in)));
  const double subtitle = QFontMetricsF(subtitleFont).horizontalAdvance(QString::fromStdString(barSubtitle(in)));
  // The wider of the two lines decides, rounded up so that the text is not cut by a fraction, plus
  // 32 when an emoji stands before it: lines of 120.4 and 80 with an emoji give 153.
  double width = std::ceil(std::max(title, subtitle));
  if (!barVMEmoji(scope.currentVM).empty()) width += 32;
  return width;
}

// Runs after any observed change and also straight from refit(), so it must be cheap to repeat:
// the title and the trailing controls are rebuilt only when their keys differ from those they were
// built with.
void VMDetailBar::render() {
  // The results of these two reads are dropped; they are there to subscribe, so that a change in
  // the model's scopes or inputs runs render() again.
  model_.scopes.get();
  model_.inputsVersion.get();
  const VMScope scope = model_.scope();
  std::string key;
  if (const auto& channel = host_.channel) {
    // Read with get() for the subscription and put in the key for the rebuild. The token count
    // belongs here because the More button's glyph is drawn from it once, when the button is made.
    key += channel->drevanURL.get().value_or("") + "|" + channel->selection().conversationID().get().value_or("") + "|" +
           std::to_string(channel->sideData().contextTokensUsed.get()) + "|";
  }
  const bool offersCall = model_.startCallRequest().has_value();
  const bool callActiveHere = model_.isCallActiveHere();
  const bool creating = model_.isVMBeingCreated();
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto* button = modes_[static_cast<std::size_t>(mode)];
    button->setChecked(!creating && mode == scope.selectedMode);
    button->setEnabled(!creating || mode == VMMode::info);
    // Only one of the five buttons can be reached by Tab, the selected one, or VM Info during
    // creation, when the others are disabled.
    const bool stop = creating ? mode == VMMode::info : mode == scope.selectedMode;
    button->setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
    QAction* item = modeActions_[static_cast<std::size_t>(mode)];
    item->setChecked(!creating && mode == scope.selectedMode);
    item->setEnabled(!creating || mode == VMMode::info);
  }
  modeMenu_->setText(VMDetailBar::modeTitle(scope.selectedMode));
  // The keyboard stays on the switch's one stop: a button the user pressed before the mode changed would otherwise
  // keep its focus frame beside the selected one.
  if (QWidget* focused = QApplication::focusWidget(); focused && modeSwitch_->isAncestorOf(focused)) {
    QAbstractButton* stop = modes_[static_cast<std::size_t>(creating ? VMMode::info : scope.selectedMode)];
    // The focus stays where it is on the folded switch's menu button, and it is not moved to a
    // mode button that is hidden.
    if (focused != stop && focused != modeMenu_ && stop->isVisible()) stop->setFocus(Qt::OtherFocusReason);
  }

  // The title block.
  const BarTitleInputs titleIn = titleInputs(true);
  DetailBarTitle::Inputs in;
  // In terminal mode, when no tab supplies a title, the title block gets a function instead of a
  // fixed text. It looks up the active terminal each time it is called, so switching terminals
  // needs no new title block, and it gives nothing when no terminal is active.
  if (scope.selectedMode == VMMode::terminal && !model_.inputs().tabTitle) {
    if (auto sessions = model_.terminalSessions()) {
      in.terminalTitle = [sessions]() -> std::optional<std::string> {
        const auto tab = sessions->activeTab();
        return tab ? tab->viewModel->title.get() : std::nullopt;
      };
    }
  }
  in.title = barTitle(titleIn);
  in.subtitle = barSubtitle(titleIn);
  in.vmName = model_.vmName();
  in.vmEmoji = barVMEmoji(scope.currentVM);
  in.vmRunning = scope.currentVM.status == "running";
  // With the window's tabs the feed lists the VM's chats; without them the conversation list opens here.
  if (model_.inputs().tabActions) {
    in.showVMChats = [this] { model_.showChats(); };
  } else {
    in.showVMChats = [this] { model_.sheet.present({presentations::vmConversations}); };
  }
  in.deckSlot = host_.deckSlot;
  // Made before `in` is moved into the title block. "|r" and "|t" record whether the VM runs and
  // whether a live terminal title was given, which the texts alone do not show.
  const std::string titleKey = in.title + "|" + in.subtitle + "|" + in.vmEmoji + (in.vmRunning ? "|r" : "|") +
                               (in.terminalTitle ? "|t" : "");
  if (!title_ || title_->property("titleKey").toString().toStdString() != titleKey) {
    // Deleting the old block also takes it out of the slot's layout; on the first run the pointer
    // is null and nothing happens.
    delete title_;
    title_ = new DetailBarTitle(std::move(in), titleSlot_);
    title_->setProperty("titleKey", QString::fromStdString(titleKey));
    titleSlot_->layout()->addWidget(title_);
  }

  // Everything the trailing controls are built from has to be part of this key, or they would keep
  // showing the old state. The fit is in it, so a folded bar and an unfolded one never share a
  // key.
  key += std::to_string(static_cast<int>(scope.selectedMode)) + "|" + std::to_string(static_cast<int>(latch_.fit)) +
         "|" + (upgradeShown() ? "u" : "") + (hasDrevanUpdate() ? "d" : "") + "|" +
         model_.openInBrowserURL().value_or(QUrl()).toString().toStdString() + "|" +
         scope.currentVM.emoji.value_or("") + (offersCall ? "|call" : "|") + (callActiveHere ? "|active" : "|");
  if (key != builtKey_) {
    // Stored before the rebuild, not after: rebuildTrailing() may reach render() again through
    // refit(), and that inner run stores the key of the newer fit, which a later assignment here
    // would overwrite.
    builtKey_ = key;
    rebuildTrailing();
  }
  // Needs the final trailing controls and title, whose widths it reads. The Tab order comes after
  // it, once every button of this round exists.
  unfoldModeSwitch();
  fixTabOrder();
}

void VMDetailBar::unfoldModeSwitch() {
  // The five buttons need room beside the whole title and the trailing controls; otherwise the switch is one menu
  // button, and where even that leaves the title short the title still comes first (the switch is what gives way).
  const QMargins margins = row_->contentsMargins();
  // What is left of the row once the title and the trailing controls have their full widths. In a
  // bar 900 wide with margins of 12, a spacing of 10, controls of 200 and a title of 180, that is
  // 900 - 24 - 20 - 200 - 180 = 476.
  const int free = width() - margins.left() - margins.right() - 2 * row_->spacing() - trailing_->sizeHint().width() -
                   (title_ ? title_->sizeHint().width() : 0);
  const int switchWidth = expandedModeSwitchWidth();
  // The five buttons come with the room after them (and its spacing).
  const bool unfolded = latch_.fit != ToolbarFit::minimal && free - row_->spacing() >= switchWidth;
  for (QAbstractButton* button : modes_) button->setVisible(unfolded);
  modeMenu_->setVisible(!unfolded);
  // The switch at the middle of the bar, where the title and the trailing controls each keep their whole width on
  // their side: then it stands still while the title and the controls change with the mode.
  // Where the trailing controls of one mode need more than their half, the switch stands left of the middle by the
  // widest controls seen at this fit, the same in every mode.
  int balance = 0;
  const int trailing = trailing_->sizeHint().width();
  int& widest = widestTrailing_[static_cast<std::size_t>(latch_.fit)];
  // Kept separately for each fit and never lowered, so the switch does not move back when a mode
  // with fewer controls follows one with more.
  widest = std::max(widest, trailing);
  if (unfolded) {
    const int spacing = row_->spacing();
    // The middle, unless the widest controls need more than their half. At 900 wide with a switch
    // of 258 the middle starts at 321. Controls of 200 would allow up to 410, so 321 stands; if
    // 400 has been seen, the limit is 210 and the switch starts there in every mode.
    const int left = std::min((width() - switchWidth) / 2,
                              width() - margins.right() - widest - 2 * spacing - switchWidth);
    const int titleRoom = left - margins.left() - spacing;
    const int rightRoom = width() - margins.right() - left - switchWidth - 2 * spacing;
    const int title = title_ ? title_->sizeHint().width() : 0;
    // The balance fills the gap between the switch and the controls actually shown. In the first
    // example the right side has 289, so 89 is filled and the switch starts at 321. When the title
    // or the controls lack room, the balance stays 0 and the switch moves up to the controls.
    if (titleRoom >= title && rightRoom >= trailing) balance = rightRoom - trailing;
  }
  balance_->setWanted(balance);
  // With the menu button it takes no room, not even the row's spacing.
  balance_->setVisible(unfolded);
}

// Qt puts new widgets at the end of the window's focus chain, so after each rebuild the title and
// the trailing controls would be reached after everything else. This links the bar's stops again
// in the order they are seen: title, switch, controls.
void VMDetailBar::fixTabOrder() {
  std::vector<QWidget*> stops;
  for (QWidget* root : {title_, modeSwitch_, trailing_}) {
    if (!root) continue;
    for (QWidget* child : root->findChildren<QWidget*>()) {
      if (child->focusPolicy() & Qt::TabFocus) stops.push_back(child);
    }
  }
  if (stops.empty()) return;
  // What comes before the bar in the window's chain.
  QWidget* anchor = modes_[0]->previousInFocusChain();
  // The nearest Tab stop before the mode switch that is not the bar's own.
  for (int guard = 0; anchor && guard < 2000; ++guard) {
    // The chain is a ring. If nothing outside the bar takes Tab, no widget ever matches, and the
    // count in the loop is what ends the walk.
    if (anchor != this && !isAncestorOf(anchor) && (anchor->focusPolicy() & Qt::TabFocus)) break;
    anchor = anchor->previousInFocusChain();
  }
  // Checked again because the loop may have ended by its count, on a widget of the bar itself; Qt
  // also links only widgets of the same window.
  if (anchor && anchor->window() == window() && anchor != this && !isAncestorOf(anchor)) {
    QWidget::setTabOrder(anchor, stops.front());
  }
  // Each call puts one stop right after the one before, so A, B and C become anchor, A, B, C. The
  // pairs have to be linked from front to back.
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QToolButton* VMDetailBar::makeIconButton(const QString& title, const std::optional<QString>& shortcut,
                                         const char* symbol, const QString& identifier, bool opensTab,
                                         std::function<void()> action) {
  auto tabs = model_.inputs().tabActions;
  // The button belongs to trailing_ and is destroyed with it at the next rebuild, so a pointer to
  // it must not be kept beyond that.
  return new BarIconButton({title, shortcut, QString::fromLatin1(symbol), identifier, opensTab}, tabs, host_.barMenus,
                           std::move(action), trailing_);
}

// Makes one control as a child of trailing_ and leaves its place in the layout to
// rebuildTrailing(), which also sets the enabled state of all but the upgrade button. The actions
// hold a plain pointer to the model, so the model has to outlive the bar.
QWidget* VMDetailBar::makeControl(BarControl control, const BarControlsInputs& in) {
  VMDetailModel* model = &model_;
  switch (control) {
    case BarControl::diff:
      return makeIconButton(tr("Diff"), barShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_D), "plus.forwardslash.minus",
                            QStringLiteral("mac-bar-diff"), true, [model] { model->openGit(TabKind::diff); });
    case BarControl::gitGraph:
      return makeIconButton(tr("Git Graph"), barShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_G), "custom.git.graph",
                            QStringLiteral("mac-bar-git-graph"), true, [model] { model->openGit(TabKind::gitGraph); });
    case BarControl::terminal:
      return makeIconButton(tr("Terminal"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_T), "apple.terminal",
                            QStringLiteral("mac-bar-terminal"), true, [model] { model->showMode(VMMode::terminal); });
    case BarControl::web:
      return makeIconButton(tr("Web"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_W), "globe",
                            QStringLiteral("mac-bar-web"), true, [model] { model->showMode(VMMode::web); });
    case BarControl::drevanWeb:
      return makeIconButton(tr("Open in Drevan on the Web"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_O),
                            "arrow.up.right.square", QStringLiteral("mac-bar-drevan-web"), false, [this] {
                              // The address is asked for at the click, so it is the current one;
                              // without an address or a way to open it, the click does nothing.
                              if (auto url = model_.drevanWebURL(); url && host_.openInBrowser) host_.openInBrowser(*url);
                            });
    case BarControl::divider: return barDivider(trailing_);
    case BarControl::info: {
      auto* button = makeIconButton(tr("VM Info"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_I), "desktopcomputer",
                                    QStringLiteral("mac-bar-vm-info"), true, [model] { model->showMode(VMMode::info); });
      const std::string emoji = barVMEmoji(model_.scope().currentVM);
      // The VM's emoji takes the place of the symbol, and the text-only style hides the icon the
      // button was made with. The emoji is part of render()'s key, so a new one leads to a new
      // button.
      if (!emoji.empty()) {
        button->setText(QString::fromStdString(emoji));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
      }
      return button;
    }
    case BarControl::upgrade: {
      auto* button = new QToolButton(trailing_);
      button->setObjectName(QStringLiteral("toolbar-upgrade-drevan"));
      button->setAccessibleName(tr("Upgrade Drevan"));
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::TabFocus);
      button->setMinimumSize(28, 24);
      // Only the full fit has room for the words; the others show a symbol alone, and the tooltip
      // explains it.
      if (in.fit == ToolbarFit::full) {
        button->setText(tr("Upgrade Drevan"));
        button->setIcon(Icons::icon("circle.fill", FixedColor::statusYellow));
        button->setIconSize(QSize(7, 7));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setAppFont(button, AppFont::callout());
      } else {
        button->setIcon(Icons::icon("arrow.up.circle.fill", FixedColor::statusYellow));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      }
      const bool unsupported = host_.agentUnsupported && host_.agentUnsupported();
      button->setToolTip(QString::fromStdString(upgradeHelp(unsupported)));
      // Set here because rebuildTrailing() leaves this control out when it enables the others:
      // without a known agent address the button is shown but cannot be pressed.
      button->setEnabled(in.hasAgent);
      connect(button, &QToolButton::clicked, this, [model] { model->sheet.present({presentations::drevanUpgrade}); });
      return button;
    }
    case BarControl::liveCall:
      // The place of the call's button; while this chat's call runs it stays an empty placeholder of the same size.
      callSlot_->setParent(trailing_);
      callSlot_->setAccessibleName(in.offersCall ? tr("Live Call") : QString());
      // Changing a widget's parent hides it, so the slot has to be shown again.
      callSlot_->show();
      return callSlot_;
    case BarControl::newChat: {
      auto* button = makeIconButton(tr("New Chat"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_N), "square.and.pencil",
                                    QStringLiteral("new-conversation"), true, [model] { model->newChat(); });
      button->setAccessibleName(tr("New Conversation"));
      return button;
    }
    case BarControl::more: {
      auto* button = new QToolButton(trailing_);
      button->setObjectName(QStringLiteral("top-bar-more"));
      button->setAccessibleName(tr("More"));
      button->setToolTip(tr("More: context, model, chats on this VM, archive"));
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::TabFocus);
      button->setMinimumSize(28, 24);
      button->setPopupMode(QToolButton::InstantPopup);
      // Removes the small arrow Qt draws on a button with a menu, which would cover part of the
      // glyph.
      button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
      // An untracked read is enough, since render() has subscribed to the count and put it in the
      // key that leads here.
      const auto tokens = host_.channel ? host_.channel->sideData().contextTokensUsed.peek() : 0;
      button->setIcon(QIcon(chatMenuGlyph(tokens, hasDrevanUpdate(), devicePixelRatioF())));
      button->setIconSize(QSize(28, 24));
      if (hasDrevanUpdate()) button->setProperty("updateDot", tr("Drevan update available"));
      auto* menu = new QMenu(button);
      menu->setObjectName(QStringLiteral("top-bar-more-menu"));
      // The menu is filled each time it opens, so its entries show the state of that moment even
      // if the button was built long before. It is cleared first, or every opening would add the
      // entries again.
      connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        addEntries(menu, moreMenuEntries(moreMenuInputs()));
      });
      button->setMenu(menu);
      return button;
    }
    case BarControl::webHome: {
      auto* button = makeIconButton(tr("Home"), std::nullopt, "house", QStringLiteral("web-home"), false,
                                    [model] { model->webGoHome(); });
      // The button gets no shortcut of its own, so its tooltip is replaced by one that names the
      // keys.
      button->setToolTip(tr("Go to the VM's home page (%1)").arg(barShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_H)));
      return button;
    }
    case BarControl::webOpenInBrowser:
      return makeIconButton(tr("Open in Browser"), barShortcut(Qt::CTRL | Qt::META | Qt::Key_O), "arrow.up.right.square",
                            QStringLiteral("vm-detail-web-open-browser"), false, [this] {
                              if (auto url = model_.openInBrowserURL(); url && host_.openInBrowser) host_.openInBrowser(*url);
                            });
    case BarControl::webReload:
      return makeIconButton(tr("Reload"), barShortcut(Qt::CTRL | Qt::Key_R), "arrow.clockwise",
                            QStringLiteral("web-reload"), false, [model] { model->webReload(); });
    case BarControl::terminalOptions: {
      auto* button = new QToolButton(trailing_);
      button->setObjectName(QStringLiteral("vm-detail-terminal-options"));
      button->setAccessibleName(tr("Terminal Options"));
      button->setToolTip(tr("Terminal Options"));
      // changeEvent() looks for this property to redraw the symbol in the new palette's colour;
      // without it the icon would keep the old one.
      button->setProperty("barSymbol", QStringLiteral("textformat.size"));
      button->setIcon(Icons::icon("textformat.size", palette().color(QPalette::ButtonText)));
      button->setIconSize(QSize(16, 16));
      button->setMinimumSize(28, 24);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::TabFocus);
      button->setPopupMode(QToolButton::InstantPopup);
      auto* menu = new QMenu(button);
      terminalMenu_ = menu;
      menu->setObjectName(QStringLiteral("vm-detail-terminal-menu"));
      // Reads the stored size when a row is chosen, not when the menu opens, and saves what the
      // given function makes of it, so two steps in a row build on each other.
      const auto step = [this](double (*next)(double)) {
        auto& defaults = host_.app.standardDefaults();
        TerminalAppearanceSettings::setTerminalFontSize(next(defaults.doubleForKey(TerminalAppearanceSettings::kFontSizeKey)), defaults,
                            host_.app.notificationCenter());
      };
      connect(menu, &QMenu::aboutToShow, this, [this, menu, step] {
        menu->clear();
        const double stored = host_.app.standardDefaults().doubleForKey(TerminalAppearanceSettings::kFontSizeKey);
        menu->addSection(QString::fromStdString(TerminalFontSteps::header(stored)));
        // Each row pairs its texts with a function from the present size to the next. Reset
        // ignores the present size and returns a fixed one.
        const struct {
          const char* title;
          const char* symbol;
          const char* identifier;
          double (*next)(double);
        } rows[] = {{"Smaller", "textformat.size.smaller", "vm-detail-terminal-font-smaller", &TerminalFontSteps::smaller},
                    {"Larger", "textformat.size.larger", "vm-detail-terminal-font-larger", &TerminalFontSteps::larger},
                    {"Reset", "arrow.counterclockwise", "vm-detail-terminal-font-reset",
                     [](double) { return TerminalFontSteps::reset; }}};
        for (const auto& row : rows) {
          QAction* action = menu->addAction(Icons::icon(row.symbol), tr(row.title));
          action->setObjectName(QString::fromLatin1(row.identifier));
          // The function pointer and the helper are copied into the connection, because the table
          // and this scope are gone by the time the action fires.
          connect(action, &QAction::triggered, this, [step, next = row.next] { step(next); });
        }
      });
      button->setMenu(menu);
      return button;
    }
  }
  // Reached only by a value outside the cases above; rebuildTrailing() skips a null control.
  return nullptr;
}

void VMDetailBar::rebuildTrailing() {
  // The terminal menu is destroyed with its button below, so the pointer is cleared first and set
  // again only if the new controls include that menu.
  terminalMenu_ = nullptr;
  callSlot_->hide();
  // Has to happen before the delete: the slot may be a child of trailing_, and it would be
  // destroyed along with the call view inside it.
  callSlot_->setParent(this);
  delete trailing_;
  trailing_ = new QWidget(this);
  trailing_->setObjectName(QStringLiteral("mac-detail-bar-trailing"));
  auto* layout = new QHBoxLayout(trailing_);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::small);
  const VMScope scope = model_.scope();
  BarControlsInputs in;
  in.mode = scope.selectedMode;
  in.fit = latch_.fit;
  in.hasAgent = host_.channel && host_.channel->drevanURL.peek().has_value();
  in.hasDrevanWebURL = model_.drevanWebURL().has_value();
  in.hasBrowserAddress = model_.openInBrowserURL().has_value();
  in.upgradeShown = upgradeShown();
  in.offersCall = model_.startCallRequest().has_value();
  in.callActiveHere = model_.isCallActiveHere();
  for (BarControl control : barControls(in)) {
    QWidget* widget = makeControl(control, in);
    if (!widget) continue;
    // The upgrade button has set its own state in makeControl(), which this would overwrite.
    if (control != BarControl::upgrade) widget->setEnabled(barControlEnabled(control, in));
    layout->addWidget(widget, 0, Qt::AlignVCenter);
  }
  row_->addWidget(trailing_, 0);
  trailing_->show();
  // The mode switch between the title and the trailing controls is not counted: it gives way to the title instead
  // (unfoldModeSwitch), so the fit stays the one the controls alone call for.
  double measured = trailing_->sizeHint().width();
  ToolbarFit measuredAs = latch_.fit;
  if (latch_.fit == ToolbarFit::minimal) {
    // The view buttons the minimal fit leaves out count as if shown: the room then does not grow by folding, which
    // would otherwise unfold the bar again and again as it widens.
    BarControlsInputs wide = in;
    wide.fit = ToolbarFit::compact;
    std::vector<BarControl> shown = barControls(in);
    for (BarControl control : barControls(wide)) {
      // Each match is struck off the list, so a control that occurs more than once, as a divider
      // may, is matched one for one and the surplus is still counted.
      const auto found = std::find(shown.begin(), shown.end(), control);
      if (found != shown.end()) {
        shown.erase(found);
        continue;
      }
      // Uses the fixed widths of a divider and an icon button. With a spacing of 6, controls
      // measured at 120 that lack three buttons and a divider count as 120 + 3 * 34 + 15 = 237.
      measured += control == BarControl::divider ? 9 + layout->spacing() : 28 + layout->spacing();
    }
    measuredAs = ToolbarFit::compact;
  }
  trailingWidth_ = ToolbarFitLatch::trailingWidth(measured, in.mode, measuredAs, in.upgradeShown);
  // May lead back into render() and a second rebuild, so nothing that relies on the controls made
  // here may follow this call.
  refit();
}

// Works out the fit that suits the present width and hands it to the latch. It is called on every
// resize and after every rebuild, since either the room or the need may have changed.
void VMDetailBar::refit() {
  // Before the bar has been laid out there is no width to judge by.
  if (width() <= 0) return;
  const auto proposal = ToolbarFitLatch::proposal(width(), inDeck(), titleWidth(), trailingWidth_);
  // Proposals compare by fit: a fit the latch already shows changes nothing. One it held back is offered again as
  // the bar widens, so it is taken 40 points past where the bar folded rather than only at the next threshold.
  if (proposal.fit == latch_.fit) {
    lastProposal_ = proposal;
    return;
  }
  lastProposal_ = proposal;
  if (latch_.update(proposal)) {
    // Emptying the key makes the render() below rebuild the controls for the new fit. That rebuild
    // calls refit() again, and the chain ends when the proposed fit is the one shown or the latch
    // does not take it.
    builtKey_.clear();
    render();
  }
}

void VMDetailBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refit();
  // Called here as well because refit() renders only when the fit changes, while the room for the
  // mode buttons changes with every width. It comes second because it reads the latch's fit.
  unfoldModeSwitch();
}

void VMDetailBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The symbols are drawn in the scheme's colours (the bar icon buttons redraw their own).
  if (event->type() == QEvent::PaletteChange) {
    for (auto* button : findChildren<QToolButton*>()) {
      const QString symbol = button->property("barSymbol").toString();
      // Buttons without the property, such as the mode buttons, are passed over.
      if (!symbol.isEmpty()) button->setIcon(Icons::icon(symbol.toStdString(), palette().color(QPalette::ButtonText)));
    }
  }
}

void VMDetailBar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // In a deck the bar draws no bottom line.
  if (inDeck()) return;
  // The divider along the bottom edge.
  QPainter painter(this);
  painter.setPen(color(ColorRole::separator, this));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

// Takes a picture of the state for one opening of the menu. The channel's values are read with
// peek(), as nothing here should cause a render; without a channel those fields keep their
// defaults.
MoreMenuInputs VMDetailBar::moreMenuInputs() const {
  MoreMenuInputs in;
  const VMScope scope = model_.scope();
  in.hasDrevanUpdate = hasDrevanUpdate();
  in.latestTag = scope.drevanLatestTag;
  in.fit = latch_.fit;
  in.hasDrevanWebURL = model_.drevanWebURL().has_value();
  in.hasRecentDrawer = host_.hasRecentDrawer;
  if (const auto& c = host_.channel) {
    in.drevanURL = c->drevanURL.peek();
    in.conversationID = c->selection().conversationID().peek();
    in.contextTokensUsed = c->sideData().contextTokensUsed.peek();
    in.activeCwd = c->settings().activeCwd.peek();
    in.isArchived = c->selection().isArchived.peek();
    in.messageUserEnabled = c->transcript().messageUserEnabled.peek();
    in.messageUserBrief = c->transcript().messageUserViewMode.peek() == MessageUserViewMode::brief;
    in.subagents = c->sideData().subagentEntries.peek();
    in.activeModel = c->settings().activeModel.peek();
    in.models = c->settings().availableModels.peek();
    in.hostSupportsThinkingLevels = c->settings().hostSupportsThinkingLevels.peek();
    in.activeThinkingLevel = c->settings().activeThinkingLevel.peek();
  }
  return in;
}

// Gives the same entries as the More button's menu, but filled once, at the call, and not again on
// opening. The menu is a child of the bar, which destroys it at the latest with itself.
QMenu* VMDetailBar::buildMoreMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("top-bar-more-menu"));
  addEntries(menu, moreMenuEntries(moreMenuInputs()));
  return menu;
}

// Adds the entries in order and calls itself for the children of a submenu, so nesting may go to
// any depth.
void VMDetailBar::addEntries(QMenu* menu, const std::vector<MoreMenuEntry>& entries) {
  // The scheme is judged by the window colour's lightness, which runs from 0 to 255: below the
  // middle counts as dark.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case MoreMenuEntry::Kind::divider: menu->addSeparator(); break;
      case MoreMenuEntry::Kind::section: menu->addSection(QString::fromStdString(entry.title)); break;
      case MoreMenuEntry::Kind::submenu: {
        QMenu* sub = menu->addMenu(Icons::icon(entry.symbol), QString::fromStdString(entry.title));
        sub->setObjectName(QString::fromStdString(entry.identifier));
        sub->menuAction()->setObjectName(QString::fromStdString(entry.identifier));
        sub->setEnabled(entry.enabled);
        addEntries(sub, entry.children);
        break;
      }
      case MoreMenuEntry::Kind::item: {
        QAction* action = nullptr;
        // Only the context entry uses the sparkline; without a channel or without data it falls
        // through to an ordinary row.
        const auto sparkline = host_.channel ? host_.channel->sideData().contextSparkline.peek() : std::nullopt;
        if (entry.identifier == "vm-detail-context" && sparkline) {
          // The context row with its sparkline, drawn into the row's icon.
          const auto label = contextSparklineLabel(QString::fromStdString(entry.title),
                                                   QString::fromStdString(entry.symbol), sparkline, dark,
                                                   color(ColorRole::accent, this), color(ColorRole::primaryText, this));
          // When no picture could be made, the entry becomes a normal action with a symbol and
          // text.
          if (label.row.isNull()) {
            action = menu->addAction(Icons::icon(entry.symbol), label.text);
          } else {
            // The picture shows no text to Qt, so the action carries the accessible name as its
            // text. The row widget gets the same action, which it triggers when chosen.
            auto* row = new QWidgetAction(menu);
            row->setText(label.accessibleName);
            row->setDefaultWidget(new MenuPictureRow(label.row, row, menu));
            menu->addAction(row);
            action = row;
          }
          action->setToolTip(plainToolTip(label.accessibleName));
          action->setData(label.accessibleName);
        } else if (entry.symbol.empty()) {
          action = menu->addAction(QString::fromStdString(entry.title));
        } else {
          action = menu->addAction(Icons::icon(entry.symbol), QString::fromStdString(entry.title));
        }
        action->setObjectName(QString::fromStdString(entry.identifier));
        action->setEnabled(entry.enabled);
        if (entry.checkable) {
          action->setCheckable(true);
          action->setChecked(entry.checked);
        }
        if (!entry.tooltip.empty()) action->setToolTip(plainToolTip(QString::fromStdString(entry.tooltip)));
        if (entry.destructive) {
          QFont font = action->font();
          action->setFont(font);
          // Replaces the plain icon set above with one in the destructive colour.
          action->setIcon(Icons::icon(entry.symbol, color(ColorRole::destructive, this)));
        }
        // The entry is copied into the connection, because the list it comes from is a temporary
        // that is gone before the user chooses anything.
        connect(action, &QAction::triggered, this, [this, entry] { runMoreAction(entry); });
        break;
      }
    }
  }
}

// Carries out a chosen entry by passing it to the model, or to the host for a web address. An
// entry that should present a sheet but names none does nothing.
void VMDetailBar::runMoreAction(const MoreMenuEntry& entry) {
  switch (entry.action) {
    case MoreAction::none: break;
    case MoreAction::presentSheet:
      if (entry.sheet) model_.sheet.present({*entry.sheet});
      break;
    case MoreAction::contextUsage: model_.showContextUsage(); break;
    case MoreAction::compact: model_.compactCurrentConversation(); break;
    // The model and the thinking level are changed separately: each call passes only its own value
    // and leaves the other empty.
    case MoreAction::chooseModel: model_.switchModel(entry.argument, std::nullopt); break;
    case MoreAction::chooseLevel: model_.switchModel(std::nullopt, DrevanWire::thinkingLevel(entry.argument)); break;
    case MoreAction::showChats: model_.showChats(); break;
    case MoreAction::recentDrawer: model_.openRecentDrawer(); break;
    case MoreAction::diff: model_.openGit(TabKind::diff); break;
    case MoreAction::gitGraph: model_.openGit(TabKind::gitGraph); break;
    case MoreAction::terminal: model_.showMode(VMMode::terminal); break;
    case MoreAction::web: model_.showMode(VMMode::web); break;
    case MoreAction::drevanWeb:
      if (auto url = model_.drevanWebURL(); url && host_.openInBrowser) host_.openInBrowser(*url);
      break;
    case MoreAction::info: model_.showMode(VMMode::info); break;
    case MoreAction::archive: model_.archiveCurrentConversation(); break;
    case MoreAction::unarchive: model_.unarchiveCurrent(); break;
    // Only the argument "brief" turns the brief view on; any other turns it off.
    case MoreAction::messageUserMode: model_.setMessageUserBrief(entry.argument == "brief"); break;
    case MoreAction::subagent: model_.openSubagent(entry.argument); break;
  }
}

}  // namespace orvek

#include "moc_VMDetailBar.cpp"
