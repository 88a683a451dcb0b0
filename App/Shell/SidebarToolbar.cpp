/*
 * Draws the sidebar's controls and reports what the user does with them, while the state behind
 * them stays with the owner. The owner pushes values in through setters and update() calls, and
 * presses and typing come back as signals or as calls to the closures it supplied. Bar frames are
 * first computed as plain rectangles and then applied to the widgets. Icons are drawn in a fixed
 * colour from a symbol name kept on the button, so changeEvent() handlers redraw them when the
 * palette changes. Menu entries are built from value descriptions at the moment the menu opens.
 */
#include "App/Shell/SidebarToolbar.h"

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/LineField.h"
#include "Platform/MainQueue.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QMenu>

#include <algorithm>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

constexpr int kBarIconSize = 20;       // a 17-point symbol drawn in its 20-point box
constexpr int kFilterIconSize = 16;    // a 13-point symbol
// The key under which a button carries its symbol name. tintBarButton() reads it back, so it has
// to be set before the first tint.
constexpr const char* kSymbolProperty = "orvekBarSymbol";

QColor barLabelColor(const QWidget* w) { return color(ColorRole::primaryText, w); }
QColor barSecondaryLabelColor(const QWidget* w) { return color(ColorRole::secondaryText, w); }
QColor barAccentColor(const QWidget* w) { return color(ColorRole::accent, w); }

// Equal frames are left alone, so a layout pass that changes nothing touches no widget.
void setBarFrameIfChanged(QWidget* w, const QRect& r) {
  if (w->geometry() != r) w->setGeometry(r);
}

}  // namespace

// ---- Bar buttons ----------------------------------------------------------------------------------------------------

QToolButton* makeBarButton(const QString& symbol, const QString& label, const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setFocusPolicy(Qt::TabFocus);
  button->setIconSize(QSize(kBarIconSize, kBarIconSize));
  button->setProperty(kSymbolProperty, symbol);
  // The colour is read once, here. A widget that owns bar buttons has to call tintBarButton()
  // again after a palette change.
  button->setIcon(Icons::icon(symbol.toStdString(), barLabelColor(button)));
  button->setToolTip(tooltip);
  button->setAccessibleName(label);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  return button;
}

void tintBarButton(QToolButton* button, const QColor& tint) {
  button->setIcon(Icons::icon(button->property(kSymbolProperty).toString().toStdString(), tint));
}

// ---- Mode switch -------------------------------------------------------------------------------------------------

namespace {
struct ModeSegmentSpec {
  const char* symbol;
  const char* label;
};
// Position in this array is the segment number used by the switch. The array's length also sets
// the switch's size hint and the widest mode group in SidebarBarGeometry::compute().
constexpr ModeSegmentSpec kModeSegments[] = {{"cpu", "VMs"}, {"text.bubble", "Conversations"}};
}  // namespace

ModeSwitch::ModeSwitch(QWidget* parent) : QWidget(parent) {
  platform::assertMainThread();
  for (int i = 0; i < static_cast<int>(std::size(kModeSegments)); ++i) {
    const QString label = QString::fromUtf8(kModeSegments[i].label);
    auto* button = makeBarButton(QString::fromUtf8(kModeSegments[i].symbol), label, label, this);
    // The label "VMs" gives the object name "home-mode-vms", so changing a label changes the name
    // as well.
    button->setObjectName(QStringLiteral("home-mode-") + label.toLower());
    connect(button, &QToolButton::clicked, this, [this, i] { tapped(i); });
    buttons_.push_back(button);
  }
  setToolTip(QStringLiteral("Conversations or VMs"));
  setObjectName(QStringLiteral("home-mode-toggle"));
  setAccessibleName(QStringLiteral("home-mode-toggle"));
  // makeBarButton() drew both symbols in the plain label colour; this gives them their selected
  // and unselected colours.
  applySelection();
}

// Does not emit `activated`, so the owner can push its mode in without being called back. A number
// that matches no button leaves every segment unselected.
void ModeSwitch::setSelectedSegment(int segment) {
  if (segment == selected_) return;
  selected_ = segment;
  layoutButtons();
  applySelection();
}

QSize ModeSwitch::sizeHint() const { return QSize(40 * static_cast<int>(buttons_.size()), 40); }

void ModeSwitch::tapped(int index) {
  platform::assertMainThread();
  // The selection changes before the signal goes out, because a handler reads selectedSegment() to
  // learn what was pressed.
  setSelectedSegment(index);
  Q_EMIT activated();
}

void ModeSwitch::applySelection() {
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
    const bool selected = i == selected_;
    tintBarButton(buttons_[i], selected ? barAccentColor(this) : barSecondaryLabelColor(this));
    // The accent colour alone tells a screen reader nothing, so the state is also given as text.
    buttons_[i]->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  }
}

void ModeSwitch::layoutButtons() {
  const int n = static_cast<int>(buttons_.size());
  if (n == 0) return;
  const int w = width();
  for (int i = 0; i < n; ++i) {
    // Both edges come from the same formula, so neighbours meet without a gap and the last one
    // ends exactly at the width. At width 85 with two segments the buttons cover 0 to 42 and 42 to
    // 85.
    const int x0 = i * w / n;
    const int x1 = (i + 1) * w / n;
    setBarFrameIfChanged(buttons_[i], QRect(x0, 0, x1 - x0, height()));
  }
}

void ModeSwitch::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutButtons();
}

void ModeSwitch::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applySelection();
}

// ---- Sidebar bar -------------------------------------------------------------------------------------------------

SidebarBarGeometry SidebarBarGeometry::compute(int width, int height, bool showsControls, int segments,
                                               const SidebarBarGeometry& previous) {
  // Starting from the previous frames is what lets the collapsed branch leave the hidden elements
  // untouched.
  SidebarBarGeometry g = previous;
  const int h = height - 8;
  if (showsControls) {
    g.voice = QRect(4, 4, 40, h);
    g.toggle = QRect(44, 4, 40, h);
    // The toggle group is placed from the right edge and the create group sits 8 to its left. At
    // width 200 they start at 112 and 56.
    g.toggleGroup = QRect(width - 88, 0, 88, height);
    g.create = QRect(4, 4, 40, h);
    g.createGroup = QRect(width - 144, 0, 48, height);
    // The 152 taken off is the toggle group (88), the create group (48) and two gaps of 8. With
    // two segments the group wants 88: width 240 gives all of it, width 200 leaves 48, and at 152
    // or less nothing remains.
    const int m = std::min(std::max(width - 152, 0), 40 * segments + 8);
    g.modeGroup = QRect(0, 0, m, height);
    g.mode = QRect(4, 4, std::max(m - 8, 0), h);
  } else {
    // This is the place the voice button has in the expanded layout, so the voice button must be
    // hidden while collapsed; setShowsControls() does that.
    g.toggle = QRect(4, 4, 40, h);
    g.toggleGroup = QRect(0, 0, 48, height);
  }
  return g;
}

BarGroup::BarGroup(std::optional<QColor> tint, QWidget* parent) : QWidget(parent), tint_(tint) {
  // paintEvent() fills only the capsule, so the corners outside it must let the background show
  // through.
  setAttribute(Qt::WA_TranslucentBackground);
}

void BarGroup::setTint(std::optional<QColor> tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

void BarGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-point inset keeps the 1-wide edge line wholly inside the widget and lined up with the
  // pixels.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = height() / 2.0;
  // A tinted capsule is filled without an edge line.
  if (tint_) {
    p.setPen(Qt::NoPen);
    p.setBrush(*tint_);
  } else {
    // Flat "glass": the button colour with a hairline edge.
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.5);
    p.setPen(QPen(edge, 1));
    p.setBrush(palette().color(QPalette::Button));
  }
  p.drawRoundedRect(r, radius, radius);
}

SidebarBarView::SidebarBarView(QWidget* parent) : QWidget(parent) {
  platform::assertMainThread();
  setObjectName(QStringLiteral("mac-sidebar-bar"));
  // The buttons and the switch start without a parent because their groups do not exist yet. The
  // setParent() calls below hand them to the groups, which the bar owns, and their frames are
  // relative to those groups from then on.
  toggle_ = makeBarButton(QStringLiteral("sidebar.left"), QStringLiteral("Toggle Sidebar"),
                          QStringLiteral("Show or hide the sidebar"));
  mode_ = new ModeSwitch();
  voice_ = makeBarButton(QStringLiteral("mic"), QStringLiteral("Voice Mode"), QStringLiteral("Voice Mode"));
  create_ = makeBarButton(QStringLiteral("square.and.pencil"), QStringLiteral("New Chat"), QStringLiteral("New Chat"));
  modeGroup_ = new BarGroup(std::nullopt, this);
  createGroup_ = new BarGroup(barAccentColor(this), this);
  toggleGroup_ = new BarGroup(std::nullopt, this);
  toggle_->setObjectName(QStringLiteral("home-sidebar-toggle"));
  voice_->setObjectName(QStringLiteral("home-voice-button"));
  create_->setObjectName(QStringLiteral("home-create-button"));
  // This button lies on the accent-filled group, so it needs the colour meant for drawing on the
  // accent instead of the label colour.
  tintBarButton(create_, color(ColorRole::onAccent, this));
  mode_->setParent(modeGroup_);
  create_->setParent(createGroup_);
  voice_->setParent(toggleGroup_);
  toggle_->setParent(toggleGroup_);
  setMinimumWidth(48);
  setMaximumWidth(10000);
  setFixedHeight(40);
  resize(200, 40);
  // Qt holds back the resize event of a widget that is not yet shown, so the first layout is done
  // by hand.
  relayout();
}

QSize SidebarBarView::sizeHint() const { return QSize(200, 40); }

void SidebarBarView::setShowsControls(bool shows) {
  if (shows == showsControls_) return;
  showsControls_ = shows;
  // Hiding the group hides the mode switch inside it. The voice button is hidden on its own
  // because its group also holds the toggle, which stays visible.
  modeGroup_->setVisible(shows);
  createGroup_->setVisible(shows);
  voice_->setVisible(shows);
  relayout();
}

void SidebarBarView::setCreate(const QString& title, const QString& symbol) {
  if (create_->toolTip() == title) return;
  create_->setToolTip(plainToolTip(title));
  create_->setAccessibleName(title);
  // The new symbol name must be stored before the tint, which draws whatever name the button
  // carries.
  create_->setProperty(kSymbolProperty, symbol);
  tintBarButton(create_, color(ColorRole::onAccent, this));
}

void SidebarBarView::relayout() {
  // The last result goes back in as `previous`, so frames of hidden elements survive any number of
  // resizes while collapsed.
  geometry_ = SidebarBarGeometry::compute(width(), height(), showsControls_,
                                          static_cast<int>(mode_->buttons().size()), geometry_);
  setBarFrameIfChanged(voice_, geometry_.voice);
  setBarFrameIfChanged(toggle_, geometry_.toggle);
  setBarFrameIfChanged(toggleGroup_, geometry_.toggleGroup);
  setBarFrameIfChanged(create_, geometry_.create);
  setBarFrameIfChanged(createGroup_, geometry_.createGroup);
  setBarFrameIfChanged(modeGroup_, geometry_.modeGroup);
  setBarFrameIfChanged(mode_, geometry_.mode);
}

void SidebarBarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// The mode switch is left out because it recolours itself in its own changeEvent().
void SidebarBarView::applyColors() {
  tintBarButton(toggle_, barLabelColor(this));
  tintBarButton(voice_, barLabelColor(this));
  tintBarButton(create_, color(ColorRole::onAccent, this));
  createGroup_->setTint(barAccentColor(this));
}

void SidebarBarView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColors();
}

// ---- Sidebar search field -----------------------------------------------------------------------------------------

SearchField::SearchField(SearchFieldConfig config, QWidget* parent) : LineField(parent) {
  setObjectName(QStringLiteral("home-search-field"));
  setAccessibleName(QStringLiteral("home-search-field"));
  setFrame(false);
  setClearButtonEnabled(false);
  setBackgroundVisible(false);
  // The first update always differs, so a newly shown field takes focus at once.
  handledFocusRequest_ = config.focusRequest - 1;
  connect(this, &LineField::textEdited, this, [this](const QString& value) {
    platform::assertMainThread();
    const std::string typed = value.toStdString();
    // Writing only a differing value spares the owner needless changes. If the write leads to an
    // update(), the field already shows that text and is left alone.
    if (config_.text.get && config_.text.set && config_.text.get() != typed) config_.text.set(typed);
  });
  update(std::move(config));
}

void SearchField::update(SearchFieldConfig config) {
  platform::assertMainThread();
  config_ = std::move(config);
  if (config_.text.get) {
    const QString wanted = QString::fromStdString(config_.text.get());
    // Setting the same text again could move the cursor under someone who is typing.
    if (text() != wanted) setText(wanted);
  }
  const QString prompt = QString::fromStdString(config_.prompt);
  // A null string compares equal to an empty one, so the second test is needed for an empty prompt
  // to be set the first time.
  if (placeholderText() != prompt || placeholderText().isNull()) setPlaceholderText(prompt);
  if (handledFocusRequest_ != config_.focusRequest) {
    // Marked as handled before the turn is queued, so further updates with the same number do not
    // queue another.
    handledFocusRequest_ = config_.focusRequest;
    QPointer<SearchField> self(this);
    // The constructor gets here before the owner can have placed the field in a window, so focus
    // waits for the next turn. The guarded pointer covers a field deleted by then; one that is
    // hidden by then takes no focus, and the same number is not tried again.
    platform::postToMain([self] {
      if (!self || !self->window() || !self->isVisible()) return;
      self->activateWindow();
      self->setFocus(Qt::OtherFocusReason);
    });
  }
}

void SearchField::keyPressEvent(QKeyEvent* event) {
  platform::assertMainThread();
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const std::string shown = text().toStdString();
    if (config_.text.get && config_.text.set && config_.text.get() != shown) config_.text.set(shown);
    if (config_.onSubmit) config_.onSubmit();
    // Return ends here with or without an `onSubmit`, and the base class does not see the key.
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    if (config_.onEscape) config_.onEscape();
    event->accept();
    return;
  }
  // Unlike Return and Escape, Down is taken only when a handler is set; otherwise the base class
  // gets it.
  if (event->key() == Qt::Key_Down && config_.onDown) {
    config_.onDown();
    event->accept();
    return;
  }
  LineField::keyPressEvent(event);
}

void SearchField::focusInEvent(QFocusEvent* event) {
  LineField::focusInEvent(event);
  // Editing here means having keyboard focus, so switching to another window and back reports
  // false and then true.
  if (config_.focusChanged) config_.focusChanged(true);
}

void SearchField::focusOutEvent(QFocusEvent* event) {
  LineField::focusOutEvent(event);
  if (config_.focusChanged) config_.focusChanged(false);
}

// ---- Described menus ----------------------------------------------------------------------------------------------

namespace {

QIcon describedMenuImage(const std::optional<std::string>& symbol, const QMenu& menu) {
  if (!symbol) return {};
  // The colour is that of the menu's text at this moment. As entries are rebuilt at each opening,
  // a palette change shows the next time the menu opens.
  return Icons::icon(*symbol, menu.palette().color(QPalette::Text));
}

}  // namespace

void MenuNode::addTo(QMenu& menu) const {
  // The branch is picked at compile time by the node's type. The last one takes whatever is not
  // named above it, so a new kind of node without its own branch would appear as a separator.
  std::visit(
      [&menu](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Action>) {
          auto* item = menu.addAction(QString::fromStdString(node.title));
          item->setIcon(describedMenuImage(node.image, menu));
          item->setIconVisibleInMenu(true);
          // Only ticked entries are checkable. A click on one may flip its tick, but the next
          // opening takes the state from the description again.
          item->setCheckable(node.checked);
          item->setChecked(node.checked);
          // The action owns its closure: it lives exactly as long as the item.
          QObject::connect(item, &QAction::triggered, item, [perform = node.perform] {
            platform::assertMainThread();
            // The closure is a copy because the node is gone by the time of a click: rebuild()
            // walks a temporary list.
            if (perform) perform();
          });
        } else if constexpr (std::is_same_v<T, Section>) {
          menu.addSection(QString::fromStdString(node.title));
          addAll(node.children, menu);
        } else if constexpr (std::is_same_v<T, Submenu>) {
          auto* sub = menu.addMenu(QString::fromStdString(node.title));
          sub->setIcon(describedMenuImage(node.image, menu));
          sub->setTitle(QString::fromStdString(node.title));
          // Nested descriptions recurse through here, and the children's icons take their colour
          // from the submenu's own palette.
          addAll(node.children, *sub);
        } else {
          menu.addSeparator();
        }
      },
      value);
}

void MenuNode::addAll(const std::vector<MenuNode>& nodes, QMenu& menu) {
  for (const auto& node : nodes) node.addTo(menu);
}

// The parent is a plain QObject and cannot own a widget, so the menu is made without one and
// deleted in the destructor.
DescribedMenu::DescribedMenu(QObject* parent)
    : QObject(parent), menu_(new QMenu()), describe_([] { return std::vector<MenuNode>{}; }) {
  // Qt emits this signal before it measures the menu, so the popup is sized for the new entries.
  connect(menu_, &QMenu::aboutToShow, this, &DescribedMenu::rebuild);
}

DescribedMenu::~DescribedMenu() { delete menu_; }

void DescribedMenu::rebuild() {
  platform::assertMainThread();
  // Submenus made by the previous opening are children of the menu: clear() removes the actions, these go too.
  menu_->clear();
  // Has to run before the new entries are added, or their submenus would be deleted too. Direct
  // children are enough, since deeper submenus belong to these and go with them.
  for (auto* child : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
  // An empty function is accepted and gives an empty menu.
  MenuNode::addAll(describe_ ? describe_() : std::vector<MenuNode>{}, *menu_);
}

// ---- Sort-and-filter button -----------------------------------------------------------------------------------------

SidebarFilterButton::SidebarFilterButton(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("home-filters"));
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setFocusPolicy(Qt::TabFocus);
  setIconSize(QSize(kFilterIconSize, kFilterIconSize));
  setFixedSize(28, 28);
  setToolTip(QStringLiteral("Sort and Filter"));
  setAccessibleName(QStringLiteral("Sort and Filter"));
  setProperty(kSymbolProperty, QStringLiteral("line.3.horizontal.decrease"));
  connect(this, &QToolButton::clicked, this, &SidebarFilterButton::open);
  applyTint();
}

void SidebarFilterButton::update(bool active, std::function<std::vector<MenuNode>()> describe) {
  platform::assertMainThread();
  // Stored now and called at each opening, so whatever the closure captures must stay valid until
  // it is replaced. A menu already open keeps its entries.
  menu_.setDescribe(std::move(describe));
  active_ = active;
  applyTint();
}

void SidebarFilterButton::applyTint() {
  const QColor tint = active_ ? barAccentColor(this) : barSecondaryLabelColor(this);
  // The icon test makes sure the symbol is drawn the first time; after that an unchanged colour
  // costs nothing.
  if (tint == tint_ && !icon().isNull()) return;
  tint_ = tint;
  tintBarButton(this, tint);
}

// The menu lines up with the button's left edge. The button is 28 high, so the local point is (0,
// 32).
QPoint SidebarFilterButton::menuPosition() const { return mapToGlobal(QPoint(0, height() + 4)); }

void SidebarFilterButton::open() {
  platform::assertMainThread();
  // popup() returns without waiting for a choice; on the way it triggers DescribedMenu::rebuild().
  menu_.menu()->popup(menuPosition());
}

void SidebarFilterButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // An invalid colour matches no real tint, so applyTint() redraws even if the new palette gives
    // the same colour.
    tint_ = QColor();
    applyTint();
  }
}

}  // namespace orvek

#include "moc_SidebarToolbar.cpp"
