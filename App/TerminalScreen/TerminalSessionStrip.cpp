/*
 * Shows a VM's sessions as a scrolling row of chips and keeps the row in step with the session
 * model. The render pass reads the model with get(), so that later changes run it again, while
 * event handlers and menus read with peek(). It matches chips to sessions by id, reuses those that
 * remain and hands each its label and flags. A queued step then runs after layout, decides whether
 * the All Sessions button is needed and scrolls to the active chip. Clicks and menu picks go out
 * through callbacks, which hold sessions weakly and do nothing once a session is gone.
 */
#include "App/TerminalScreen/TerminalSessionStrip.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Terminal/TerminalStatusIndicator.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

// ---- Chip ----

TerminalSessionChip::TerminalSessionChip(VMTerminalSessions::TabPtr tab, Actions actions, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("terminal-session-") + QString::fromStdString(tab_->name.peek()));
  // Focus by Tab and by click is what lets keyPressEvent() open the session or its menu from the
  // keyboard.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(22);
  setMinimumWidth(kLeastWidth);
  // The widest chip is also the reference for measuring: update() and sizeHint() take this width
  // less labelRoom() of it as the space that everything but the label needs.
  setMaximumWidth(180);
  auto* row = new QHBoxLayout(this);
  // The 9 on the left and the 9 on the right are the 18 that labelRoom() subtracts; the two must
  // change together.
  row->setContentsMargins(9, 0, 9, 0);
  row->setSpacing(Metrics::small);
  indicator_ = new TerminalStatusIndicator(10, this);
  label_ = new QLabel(this);
  // The chip decides how wide it is; the label shows what fits of the name (elideLabel).
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_->setMinimumWidth(0);
  QFont font = label_->font();
  font.setPixelSize(11);
  label_->setFont(font);
  mark_ = new QLabel(this);
  Icons::showSymbol(mark_, "macwindow", 9);
  mark_->hide();
  row->addWidget(indicator_);
  row->addWidget(label_, 1);
  row->addWidget(mark_);
}

QString TerminalSessionChip::label() const { return label_->text(); }
QString TerminalSessionChip::fullLabel() const { return fullLabel_; }
// Asks whether the mark was hidden explicitly, so the answer also holds while the chip itself is
// not on screen.
bool TerminalSessionChip::showsOtherTabMark() const { return !mark_->isHidden(); }

// Takes over the state from a render pass. The flags are stored first because labelRoom() and
// helpText() read them, and the font is set before measuring because bold text is wider. The width
// limits, the cut label and the tooltip then follow from these.
void TerminalSessionChip::update(const std::string& label, bool isActive, bool isInOtherTab, bool canOpenElsewhere) {
  active_ = isActive;
  inOtherTab_ = isInOtherTab;
  canOpenElsewhere_ = canOpenElsewhere;
  const QString text = QString::fromStdString(label);
  QFont font = label_->font();
  font.setBold(isActive);
  label_->setFont(font);
  mark_->setVisible(isInOtherTab);
  // Set before the widths are worked out, since labelRoom() leaves space for the glyph only while
  // it is not hidden. The peek() suffices because the strip's render pass has already subscribed
  // to the status.
  indicator_->setRecord(tab_->viewModel->programStatus.peek());
  fullLabel_ = text;
  // Never narrower than what shows a start of the name (its first two characters and "…", or all of a shorter one):
  // a strip short of room scrolls instead, with its All Sessions menu.
  const QFontMetrics metrics(font);
  const int least = std::min(metrics.horizontalAdvance(text),
                             metrics.horizontalAdvance(text.left(2) + QChar(0x2026)));
  // Everything but the label, plus the least text and one spare pixel. Without glyph or mark the
  // rest is 180 - 162 = 18, so a least text of 30 gives 18 + 30 + 1 = 49, while one of 20 gives 39
  // and is raised to 44.
  setMinimumWidth(std::clamp(maximumWidth() - labelRoom(maximumWidth()) + least + 1, kLeastWidth, maximumWidth()));
  elideLabel();
  updateGeometry();
  label_->setForegroundRole(isActive ? QPalette::WindowText : QPalette::PlaceholderText);
  setToolTip(plainToolTip(helpText()));
  setAccessibleName(text);
  // Set again on each update, so the object name follows a session whose name has changed.
  setObjectName(QStringLiteral("terminal-session-") + QString::fromStdString(tab_->name.peek()));
  // Named with its class because the chip's own four-argument update() hides the inherited repaint
  // call.
  QWidget::update();
}

// Starts from the width inside the margins and takes off each visible extra with its gap. At width
// 180 with a glyph 10 wide and the window mark, that is 162, then 148, then 135. A chip too narrow
// for its extras gives 0, not a negative width.
int TerminalSessionChip::labelRoom(int width) const {
  int room = width - 18;
  if (!indicator_->isHidden()) room -= indicator_->width() + 4;
  if (inOtherTab_) room -= 9 + 4;
  return std::max(0, room);
}

void TerminalSessionChip::elideLabel() {
  // The chip's width once laid out; before that, its widest.
  const int width = isVisible() ? this->width() : maximumWidth();
  // Cuts from the stored whole name, not from the text on show, so a chip that grows again gets
  // its letters back. Cutting in the middle keeps the end of the name, where numbered sessions
  // differ.
  label_->setText(label_->fontMetrics().elidedText(fullLabel_, Qt::ElideMiddle, labelRoom(std::min(width, maximumWidth()))));
}

void TerminalSessionChip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideLabel();
}

QSize TerminalSessionChip::sizeHint() const {
  // As wide as the whole label asks for, up to the chip's widest: the cut the chip shows never narrows its wish.
  const int labelWidth = label_->fontMetrics().horizontalAdvance(fullLabel_);
  // With a glyph 10 wide and no mark, the rest takes 32, so a label 100 wide asks for 133.
  const int wanted = maximumWidth() - labelRoom(maximumWidth()) + labelWidth + 1;
  // The clamp needs a minimum no greater than the maximum, which update() ensures by limiting the
  // minimum it sets.
  return QSize(std::clamp(wanted, minimumWidth(), maximumWidth()), height());
}

// The first line is the program's title, or the session name when there is none. A session "mac-2"
// titled "vim" gives "vim" and then a line naming the session; when both are equal, the second
// line is left out. The hint about another tab is for inactive chips, as the active one is already
// shown here.
QString TerminalSessionChip::helpText() const {
  const auto& title = tab_->viewModel->title.peek();
  const std::string name = tab_->name.peek();
  const std::string first = title ? *title : name;
  QStringList lines{QString::fromStdString(first)};
  if (first != name) lines << QStringLiteral("Session \u201c%1\u201d").arg(QString::fromStdString(name));
  if (inOtherTab_ && !active_) lines << QStringLiteral("Open in another tab: click to switch to it");
  return lines.join(QLatin1Char('\n'));
}

// Builds a new menu on each call, so its entries match the chip's state at that moment. The
// actions use the chip as their context and stop working when it is deleted. Unlike open, the
// other callbacks are called without a test, so whoever creates a chip must set them.
QMenu* TerminalSessionChip::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  if (canOpenElsewhere_) {
    auto* newTab = menu->addAction(QStringLiteral("Open in New Tab"), this, [this] { actions_.openInNewTab(); });
    newTab->setObjectName(QStringLiteral("terminal-session-open-new-tab"));
    auto* split = menu->addAction(QStringLiteral("Open in Split View"), this, [this] { actions_.openBeside(); });
    split->setObjectName(QStringLiteral("terminal-session-open-split"));
    menu->addSeparator();
  }
  menu->addAction(QStringLiteral("Copy Session Name"), this, [this] { copyToClipboard(tab_->name.peek()); });
  menu->addSeparator();
  struct Item {
    const char* title;
    const char* id;
    TerminalCloseScope scope;
  };
  for (const Item& item : {Item{"Close Session\u2026", "terminal-session-close", TerminalCloseScope::thisSession},
                           Item{"Close Other Sessions\u2026", "terminal-session-close-others",
                                TerminalCloseScope::others},
                           Item{"Close Sessions to the Right\u2026", "terminal-session-close-right",
                                TerminalCloseScope::toTheRight}}) {
    auto* action = menu->addAction(QString::fromUtf8(item.title), this,
                                   [this, scope = item.scope] { actions_.close(scope); });
    action->setObjectName(QString::fromLatin1(item.id));
    // Closing this session stays enabled, while the other scopes are greyed out when canClose says
    // they have nothing to close.
    if (item.scope != TerminalCloseScope::thisSession) action->setEnabled(actions_.canClose(item.scope));
  }
  return menu;
}

void TerminalSessionChip::mouseReleaseEvent(QMouseEvent* event) {
  // Opens on release and only inside the chip, so a press can be called off by dragging away
  // before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.open) {
    actions_.open();
  }
}

void TerminalSessionChip::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && actions_.open) {
    actions_.open();
    return;
  }
  // The menu key has no pointer position to go by, so the menu opens at the chip's lower left
  // corner.
  if (event->key() == Qt::Key_Menu) {
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(rect().bottomLeft()));
    return;
  }
  QWidget::keyPressEvent(event);
}

void TerminalSessionChip::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeMenu(this);
  // Each request makes its own menu, so it must delete itself on closing or they would pile up as
  // children of the chip.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void TerminalSessionChip::enterEvent(QEnterEvent*) {
  hovering_ = true;
  QWidget::update();
}

void TerminalSessionChip::leaveEvent(QEvent*) {
  hovering_ = false;
  QWidget::update();
}

void TerminalSessionChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a pixel inwards puts the one-pixel outline on pixel centres, which keeps it sharp and
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(box, 6, 6);
  const QColor accent = palette().color(QPalette::Highlight);
  // The active look wins over the hover look, so pointing at the active chip changes nothing.
  if (active_) {
    QColor fill = accent;
    fill.setAlphaF(0.18f);
    painter.fillPath(shape, fill);
    QColor stroke = accent;
    stroke.setAlphaF(0.6f);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
  } else if (hovering_) {
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.07f);
    painter.fillPath(shape, fill);
  }
  // Drawn last and apart from the other states, so the focus ring lies over the active outline and
  // shows on inactive chips too.
  if (hasFocus()) {
    painter.setPen(QPen(accent, 1.5));
    painter.drawPath(shape);
  }
}

// ---- Strip ----

TerminalSessionStrip::TerminalSessionStrip(VMTerminalSessions& sessions, std::string vmName,
                                           std::optional<TabActions> tabActions, Actions actions, QWidget* parent)
    : QWidget(parent),
      sessions_(sessions),
      vmName_(std::move(vmName)),
      tabActions_(std::move(tabActions)),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("terminal-session-strip"));
  setAccessibleName(QStringLiteral("Terminal Sessions"));
  setFixedHeight(30);
  setAutoFillBackground(true);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(Metrics::none, Metrics::none, Metrics::snug, Metrics::none);
  outer->setSpacing(Metrics::none);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  row_ = new QWidget(scroll_);
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
  rowLayout_->setSpacing(Metrics::small);
  // The stretch stays behind the chips, as render() inserts them by index from 0, and takes up the
  // spare width so that they gather at the left.
  rowLayout_->addStretch(1);
  scroll_->setWidget(row_);
  outer->addWidget(scroll_, 1);
  // While some chips lie outside the strip, a menu of every session reaches them by pointer and keyboard.
  allSessions_ = new QToolButton(this);
  allSessions_->setObjectName(QStringLiteral("terminal-strip-all-sessions"));
  allSessions_->setIcon(Icons::icon("chevron.down"));
  allSessions_->setAutoRaise(true);
  allSessions_->setFixedSize(26, 22);
  allSessions_->setToolTip(QStringLiteral("All Sessions"));
  allSessions_->setAccessibleName(QStringLiteral("All Sessions"));
  allSessions_->setFocusPolicy(Qt::TabFocus);
  allSessionsMenu_ = new QMenu(allSessions_);
  allSessionsMenu_->setObjectName(QStringLiteral("terminal-strip-all-sessions-menu"));
  allSessionsMenu_->setToolTipsVisible(true);
  // The menu is filled just before it opens, so it needs no upkeep while closed.
  connect(allSessions_, &QToolButton::clicked, this, [this] {
    fillAllSessionsMenu();
    allSessionsMenu_->popup(allSessions_->mapToGlobal(QPoint(0, allSessions_->height())));
  });
  allSessions_->hide();
  outer->addWidget(allSessions_);
  newSession_ = new QToolButton(this);
  newSession_->setObjectName(QStringLiteral("terminal-strip-new-session"));
  newSession_->setIcon(Icons::icon("plus"));
  newSession_->setAutoRaise(true);
  newSession_->setFixedSize(26, 22);
  newSession_->setToolTip(QStringLiteral("New Session (Ctrl-click: in a new tab)"));
  newSession_->setAccessibleName(QStringLiteral("New Session"));
  connect(newSession_, &QToolButton::clicked, this, [this] {
    if (actions_.newSession) actions_.newSession();
  });
  outer->addWidget(newSession_);
  // Comes last because render() uses the row and the step it queues uses the buttons, the menu and
  // the scroll area.
  platform::observeRendering(static_cast<QObject*>(this), [this] { render(); });
}

// The list may name a session more than once, one entry for each tab showing it, so one entry is
// removed before it becomes a set. With "mac-1" active, the list mac-1, mac-1, mac-2 still gives
// both names, while mac-1, mac-2 gives only mac-2. Without tab actions or their handler the result
// is empty.
std::set<std::string> TerminalSessionStrip::sessionsInOtherTabs() const {
  if (!tabActions_) return {};
  auto handlers = tabActions_->handlers();
  if (!handlers.terminalSessionsInTabs) return {};
  std::vector<std::string> shown = handlers.terminalSessionsInTabs(vmName_);
  if (auto active = sessions_.activeTab()) {
    if (auto it = std::find(shown.begin(), shown.end(), active->name.peek()); it != shown.end()) shown.erase(it);
  }
  return {shown.begin(), shown.end()};
}

void TerminalSessionStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The symbols are drawn in the palette's text colour: again after a switch between light and dark.
  if (event->type() == QEvent::PaletteChange) {
    newSession_->setIcon(Icons::icon("plus"));
    allSessions_->setIcon(Icons::icon("chevron.down"));
  }
}

void TerminalSessionStrip::fillAllSessionsMenu() {
  // Clearing also deletes the actions the menu owns, together with their connections, so refilling
  // leaves no old entries behind.
  allSessionsMenu_->clear();
  const auto activeID = sessions_.activeID.peek();
  const QFontMetrics metrics(allSessionsMenu_->font());
  for (auto* c : chips()) {
    const auto tab = c->tab();
    const QString title = c->fullLabel();
    // Names wider than 360 pixels are cut at the right, and only those get a tooltip with the
    // whole name.
    const QString shown = metrics.horizontalAdvance(title) <= 360 ? title : metrics.elidedText(title, Qt::ElideRight, 360);
    QAction* action = allSessionsMenu_->addAction(shown);
    action->setObjectName(QStringLiteral("terminal-strip-all-sessions-") + QString::fromStdString(tab->name.peek()));
    action->setCheckable(true);
    action->setChecked(activeID && tab->id == *activeID);
    if (shown != title) action->setToolTip(plainToolTip(title));
    // The entry does not keep its session alive; a pick made after the session is gone does
    // nothing.
    std::weak_ptr<TerminalSessionTab> weak = tab;
    connect(action, &QAction::triggered, this, [this, weak] {
      if (auto t = weak.lock(); t && actions_.open) actions_.open(t);
    });
  }
}

void TerminalSessionStrip::followOverflow() {
  // The chips' row wider than the strip's view: the menu of every session shows.
  const bool overflowing = row_->sizeHint().width() > scroll_->viewport()->width() + 1 && !chips_.empty();
  // Visibility is asked relative to the strip, so the comparison also holds while the strip itself
  // is hidden.
  if (allSessions_->isVisibleTo(this) != overflowing) allSessions_->setVisible(overflowing);
  // A menu that is open during a change is rebuilt in place, so it does not go on listing the
  // former sessions.
  if (allSessionsMenu_->isVisible()) fillAllSessionsMenu();
}

TerminalSessionChip* TerminalSessionStrip::chip(const QUuid& id) const {
  const auto it = chips_.find(id);
  return it == chips_.end() ? nullptr : it->second;
}

// Walks the model's tabs because the map is sorted by id, not by position. A tab that has no chip
// yet is skipped.
std::vector<TerminalSessionChip*> TerminalSessionStrip::chips() const {
  std::vector<TerminalSessionChip*> out;
  for (const auto& tab : sessions_.tabs.peek()) {
    if (auto* c = chip(tab->id)) out.push_back(c);
  }
  return out;
}

void TerminalSessionStrip::render() {
  const auto tabs = sessions_.tabs.get();
  const auto activeID = sessions_.activeID.get();
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> titles;
  // These get() calls subscribe the pass to each name, title and status. The status value is
  // dropped here because the chip reads it itself with peek(), which alone would not bring a new
  // pass when it changes.
  for (const auto& tab : tabs) {
    names.push_back(tab->name.get());
    titles.push_back(tab->viewModel->title.get());
    (void)tab->viewModel->programStatus.get();
  }
  // Labels are made from all sessions at once and share the index of the tabs, as do the names;
  // the loop below relies on that.
  const auto labels = TerminalSessionTab::labels(titles, names);
  const auto others = sessionsInOtherTabs();
  // Chips of tabs that are gone go; new tabs get chips; all take the model's order.
  for (auto it = chips_.begin(); it != chips_.end();) {
    const bool alive = std::any_of(tabs.begin(), tabs.end(), [&](const auto& t) { return t->id == it->first; });
    if (alive) {
      ++it;
      continue;
    }
    // Deletion waits for the event loop, because the chip may be the one whose click or menu led
    // to this pass and its handler could still be running.
    it->second->deleteLater();
    it = chips_.erase(it);
  }
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& tab = tabs[i];
    // A reference into the map: a new id starts as null, and assigning the new chip below stores
    // it under that id.
    auto*& chip = chips_[tab->id];
    if (!chip) {
      TerminalSessionChip::Actions a;
      std::weak_ptr<TerminalSessionTab> weak = tab;
      a.open = [this, weak] {
        if (auto t = weak.lock(); t && actions_.open) actions_.open(t);
      };
      // The session is opened inside the callback given to the opening handler, so showing it is
      // tied to the chosen place instead of happening at once. The handlers are fetched on each
      // use, not kept from when the chip was made.
      auto openAt = [this, weak](OpenPlace place) {
        if (!tabActions_) return;
        auto handlers = tabActions_->handlers();
        if (!handlers.opening) return;
        handlers.opening(place, [this, weak] {
          if (auto t = weak.lock(); t && actions_.open) actions_.open(t);
        });
      };
      a.openInNewTab = [openAt] { openAt(OpenPlace::newTab); };
      a.openBeside = [openAt] { openAt(OpenPlace::split); };
      // Reads the names when asked, so the answer follows sessions added, closed or renamed since
      // the chip was made.
      a.canClose = [this, weak](TerminalCloseScope scope) {
        auto t = weak.lock();
        if (!t) return false;
        std::vector<std::string> all;
        for (const auto& x : sessions_.tabs.peek()) all.push_back(x->name.peek());
        return !TerminalCloseRules::closeTargets(scope, t->name.peek(), all).empty();
      };
      a.close = [this, weak](TerminalCloseScope scope) {
        if (auto t = weak.lock(); t && actions_.close) actions_.close(t->name.peek(), scope);
      };
      chip = new TerminalSessionChip(tab, std::move(a), row_);
    }
    // Inserting a chip that is already in the row moves it. Going from left to right settles each
    // position in turn and pushes chips still awaiting deletion behind the live ones.
    rowLayout_->insertWidget(static_cast<int>(i), chip);
    chip->update(labels[i], activeID && tab->id == *activeID, others.contains(names[i]), tabActions_.has_value());
  }
  // Once the row has laid out its chips, the active one comes into view.
  QMetaObject::invokeMethod(this, [this] { scrollActiveIntoView(); }, Qt::QueuedConnection);
}

void TerminalSessionStrip::scrollActiveIntoView() {
  // Goes first because showing or hiding the All Sessions button changes the width left for the
  // chips, and the scroll position depends on it.
  followOverflow();
  const auto activeID = sessions_.activeID.peek();
  if (!activeID) return;
  // The margin of 8 keeps the active chip off the edge of the view.
  if (auto* active = chip(*activeID)) scroll_->ensureWidgetVisible(active, 8, 0);
}

void TerminalSessionStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Queued so that the inner layouts can take their new sizes first; the call is dropped if the
  // strip is destroyed before it runs.
  QMetaObject::invokeMethod(this, [this] { scrollActiveIntoView(); }, Qt::QueuedConnection);
}

}  // namespace orvek

#include "moc_TerminalSessionStrip.cpp"
