/*
 * Draws the bar of the selected tab: its title, then buttons that open related tools for the same
 * VM. render() rebuilds the whole row whenever an observed value it read changes, so no pointer to
 * a title or button may be kept across renders. A button remembers just its item; run() looks up
 * the selected tab when it is used and passes it to openTool() or openGitTool(). Clicks and the
 * open menu both end in run() and differ in how the place to open is given.
 */
#include "App/Shell/OverlayBar.h"

#include "App/Shell/DetailBarTitle.h"

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Shell/BarIconButton.h"
#include "App/Shell/BarOpenMenu.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// NativeText spells the keys as the platform shows them, for example Ctrl+Shift+D for the diff
// item.
QString overlayShortcutLabel(const QKeySequence& shortcut) { return shortcut.toString(QKeySequence::NativeText); }

// The icon buttons' look: the image at the app font's fixed 15 points, at least 28 × 24, flat.
QToolButton* makeOverlayIconButton(const QString& title, const QString& identifier, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(identifier);
  button->setAccessibleName(title);
  button->setAutoRaise(true);
  // Reachable with the Tab key, but a click does not take keyboard focus away from the tab's
  // content.
  button->setFocusPolicy(Qt::TabFocus);
  button->setMinimumSize(28, 24);
  button->setIconSize(QSize(16, 16));
  // Fixed in both directions, so spare width in the bar goes to the title and not to the buttons.
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

OverlayBar::OverlayBar(TabsModel& tabs, TitleBarModel& titleBar, const ShellServices& services, QWidget* parent)
    : QWidget(parent), services_(services), tabs_(tabs), titleBar_(titleBar) {
  platform::assertMainThread();
  setObjectName(QStringLiteral("mac-overlay-bar"));
  setAccessibleName(QStringLiteral("mac-overlay-bar"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(Metrics::small, Metrics::none, Metrics::none, Metrics::none);
  row_->setSpacing(Metrics::regular);
  // The first render runs from within this constructor, so row_ must already exist here.
  platform::observeRendering(this, [this] { render(); });
}

std::vector<OverlayBarItem> OverlayBar::items(const Tab& tab) {
  // The tools open on the tab's VM, so a tab without a VM name gets no buttons, whatever its kind.
  if (tab.vmName.empty()) return {};
  using I = OverlayBarItem;
  // A tab does not offer its own kind: a diff tab lists the git graph but not the diff, and a git
  // graph tab the reverse. A viewer tab gets neither git tool. Where info is listed it comes last,
  // which render() relies on to set it apart with the divider.
  switch (tab.kind) {
    case TabKind::viewer: return {I::terminal, I::web, I::info};
    case TabKind::diff: return {I::gitGraph, I::terminal, I::web, I::info};
    case TabKind::gitGraph: return {I::diff, I::terminal, I::web, I::info};
    case TabKind::chat:
    case TabKind::web:
    case TabKind::terminal:
    case TabKind::info: return {};
  }
  return {};
}

OverlayBarItemInfo OverlayBar::itemInfo(OverlayBarItem item) {
  // The fields are title, icon symbol, object name and shortcut, in that order. The shortcut given
  // here binds no key; makeItemButton() just turns it into the hint label.
  switch (item) {
    case OverlayBarItem::diff:
      return {QStringLiteral("Diff"), QStringLiteral("plus.forwardslash.minus"), QStringLiteral("mac-bar-diff"),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)};
    case OverlayBarItem::gitGraph:
      return {QStringLiteral("Git Graph"), QStringLiteral("custom.git.graph"), QStringLiteral("mac-bar-git-graph"),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)};
    case OverlayBarItem::terminal:
      return {QStringLiteral("Terminal"), QStringLiteral("apple.terminal"), QStringLiteral("mac-bar-terminal"),
              QKeySequence(Qt::CTRL | Qt::META | Qt::Key_T)};
    case OverlayBarItem::web:
      return {QStringLiteral("Web"), QStringLiteral("globe"), QStringLiteral("mac-bar-web"),
              QKeySequence(Qt::CTRL | Qt::META | Qt::Key_W)};
    case OverlayBarItem::info:
      return {QStringLiteral("VM Info"), QStringLiteral("desktopcomputer"), QStringLiteral("mac-bar-vm-info"),
              QKeySequence(Qt::CTRL | Qt::META | Qt::Key_I)};
  }
  return {};
}

QString OverlayBar::title(const Tab& tab) {
  switch (tab.kind) {
    case TabKind::chat: return QStringLiteral("Chat");
    case TabKind::web: return QStringLiteral("Web");
    case TabKind::terminal: return QStringLiteral("Terminal");
    case TabKind::info: return QStringLiteral("VM Info");
    case TabKind::viewer: return tab.title.empty() ? QStringLiteral("Viewer") : QString::fromStdString(tab.title);
    case TabKind::diff: return QStringLiteral("Diff");
    case TabKind::gitGraph: return QStringLiteral("Git Graph");
  }
  return {};
}

QString OverlayBar::helpText(const QString& title, const QKeySequence& shortcut, bool opensTab) {
  // An empty sequence becomes nullopt, not an empty label, so barHelp() can tell that there is no
  // shortcut. makeItemButton() takes this path, since it passes an empty QKeySequence.
  return barHelp(title, shortcut.isEmpty() ? std::nullopt : std::optional(overlayShortcutLabel(shortcut)), opensTab);
}

void OverlayBar::openTool(const TitleBarModel& titleBar, TabKind tool, const Tab& tab) {
  platform::assertMainThread();
  // Read with peek(), since this is an action and not a render and must not register an
  // observation. A window without tab actions opens nothing.
  const auto actions = titleBar.tabActions.peek();
  if (!actions) return;
  actions->runFromCurrentEvent([&] {
    // The handler is optional too; while it is unset the request has no effect.
    if (auto openKind = actions->handlers().openKind) openKind(tool, tab.vmName, tab.accountID, std::nullopt);
  });
}

void OverlayBar::openGitTool(const TitleBarModel& titleBar, TabKind tool, const Tab& tab) {
  platform::assertMainThread();
  const auto actions = titleBar.tabActions.peek();
  if (!actions) return;
  actions->runFromCurrentEvent([&] {
    if (auto openGit = actions->handlers().openGit) {
      // Git tools are addressed by VM and repository directory, where openTool() passes the VM and
      // the account.
      openGit(tool, tab.vmName, tab.repoCwd, std::nullopt, std::nullopt, std::nullopt);
    }
  });
}

void OverlayBar::showVMConversations(const Tab& tab) {
  platform::assertMainThread();
  // The VM name travels in the values under "object", while the sender argument stays null; an
  // observer has to read it from there.
  services_.notifications.post(kShowVMConversationsNotification, nullptr, {{"object", tab.vmName}});
}

void OverlayBar::run(OverlayBarItem item) {
  // Looked up at the time of the action, so neither a click nor a menu choice depends on a tab
  // copied during a render. With no tab selected, nothing opens.
  const auto tab = tabs_.selectedTab();
  if (!tab) return;
  switch (item) {
    case OverlayBarItem::diff: openGitTool(titleBar_, TabKind::diff, *tab); break;
    case OverlayBarItem::gitGraph: openGitTool(titleBar_, TabKind::gitGraph, *tab); break;
    case OverlayBarItem::terminal: openTool(titleBar_, TabKind::terminal, *tab); break;
    case OverlayBarItem::web: openTool(titleBar_, TabKind::web, *tab); break;
    case OverlayBarItem::info: openTool(titleBar_, TabKind::info, *tab); break;
  }
}

void OverlayBar::render() {
  // Tracked reads: the selected tab, the emojis and whether the window has tab actions.
  const auto tab = tabs_.selectedTab();
  (void)titleBar_.vmEmojis.get();
  const bool hasActions = titleBar_.tabActions.get().has_value();
  // Renders run from the main queue (or the constructor), never inside a handler of the widgets they replace.
  while (auto* item = row_->takeAt(0)) {
    // takeAt() removes just the layout item; the widget stays a child of the bar and would remain
    // on screen. It is deleted first because the item is what leads to it.
    delete item->widget();
    delete item;
  }
  if (!tab) return;
  // Stretch 1 against the buttons' 0 gives the title all the spare width and pushes the buttons to
  // the far end.
  row_->addWidget(makeTitle(*tab, hasActions), 1);
  const auto items = OverlayBar::items(*tab);
  // Without tab actions the bar shows the title alone, so hasActions is true for each button made
  // below.
  if (!hasActions || items.empty()) return;
  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("mac-overlay-bar-buttons"));
  buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(Metrics::none, Metrics::none, Metrics::small, Metrics::none);
  row->setSpacing(Metrics::small);
  for (const auto item : items) {
    if (item == OverlayBarItem::info) {
      auto* divider = new QFrame(buttons);
      divider->setObjectName(QStringLiteral("mac-overlay-bar-divider"));
      divider->setFrameShape(QFrame::VLine);
      divider->setFixedSize(9, 16);  // a hairline with 4 points of space on each side
      row->addWidget(divider, 0, Qt::AlignVCenter);
    }
    // The button is created as a child of the bar, and adding it to this layout moves it into
    // `buttons`. Deleting that container in the next render therefore deletes its buttons as well.
    row->addWidget(makeItemButton(item, *tab, hasActions), 0, Qt::AlignVCenter);
  }
  row_->addWidget(buttons, 0, Qt::AlignVCenter);
}

QWidget* OverlayBar::makeTitle(const Tab& tab, bool hasActions) {
  // peek() is enough because render() has already read the emojis with get(). Without that
  // seemingly unused read, an emoji change would no longer rebuild the bar.
  const auto emojis = titleBar_.vmEmojis.peek();
  const auto emoji = emojis.find(tab.vmName);
  DetailBarTitle::Inputs in;
  in.title = OverlayBar::title(tab).toStdString();
  in.subtitle = tab.vmName;
  in.vmName = tab.vmName;
  in.vmEmoji = emoji != emojis.end() ? emoji->second : std::string();
  // The tab is captured by value because the callback outlives the render that passed it in. It
  // stays unset when the window has no tab actions or the tab has no VM.
  if (hasActions && !tab.vmName.empty()) in.showVMChats = [this, tab] { showVMConversations(tab); };
  return new DetailBarTitle(std::move(in), this);
}

QWidget* OverlayBar::makeItemButton(OverlayBarItem item, const Tab& tab, bool hasActions) {
  const auto info = itemInfo(item);
  auto* button = makeOverlayIconButton(info.title, info.identifier, this);
  // No key opens a tool yet (the menu commands will bind `info.shortcut`): neither the tooltip nor the open menu
  // names one until then.
  button->setToolTip(plainToolTip(helpText(info.title, QKeySequence(), hasActions)));
  // The label shown under the button while Ctrl is held (the menu's key for the same command).
  button->setProperty("shortcutHint", overlayShortcutLabel(info.shortcut));
  const auto emojis = titleBar_.vmEmojis.peek();
  const auto emoji = emojis.find(tab.vmName);
  // The info button shows the VM's emoji as text in place of its icon. A VM with no entry, or with
  // an empty one, keeps the "desktopcomputer" icon.
  if (item == OverlayBarItem::info && emoji != emojis.end() && !emoji->second.empty()) {
    button->setText(QString::fromStdString(emoji->second));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAppFont(button, AppFont::points(15));
  } else {
    button->setIcon(Icons::icon(info.symbol.toStdString()));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  }
  // The tab actions are read again at the click. Capturing the item alone is enough, as run()
  // finds the tab itself.
  connect(button, &QToolButton::clicked, this, [this, item] {
    const auto actions = titleBar_.tabActions.peek();
    if (!actions) return;
    actions->openingFromCurrentEvent([this, item] { run(item); });
  });
  BarOpenMenu menu;
  // The menu hands over an explicit place, so it goes through the `opening` handler with that
  // place instead of deriving one from the current event as a click does. If the handler is unset,
  // choosing a place does nothing.
  attachBarOpenMenu(services_.barMenus, button, menu, hasActions, [this, item](OpenPlace place) {
    const auto actions = titleBar_.tabActions.peek();
    if (!actions) return;
    if (auto opening = actions->handlers().opening) {
      opening(place, [this, item] { run(item); });
    }
  });
  return button;
}

void OverlayBar::mousePressEvent(QMouseEvent* event) {
  // A press on empty parts of the bar drags the window (activating it as any press does).
  if (event->button() == Qt::LeftButton) {
    // windowHandle() is null until the native window exists; the press is then still accepted but
    // moves nothing. Otherwise the windowing system carries out the drag, so no move handler is
    // needed here.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    event->accept();
    return;
  }
  // Other mouse buttons get QWidget's default, which ignores the press so that it can pass on to
  // the parent widget.
  QWidget::mousePressEvent(event);
}

}  // namespace orvek

#include "moc_OverlayBar.cpp"
