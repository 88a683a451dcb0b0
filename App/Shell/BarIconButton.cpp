/*
 * Builds a bar's icon button and routes its action to a place when tabs are on offer. The
 * constructor sets up the look, connects clicks to activate and, given a monitor, attaches an open
 * menu. Clicks and menu choices both ask opensTabs at the moment of use, because the tab actions
 * box is shared and can change while the button lives. changeEvent keeps the menu's enabled flag
 * and the icon's colour in step with the widget.
 */
#include "App/Shell/BarIconButton.h"

#include <QtCore/QEvent>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Shell/BarOpenMenu.h"

namespace orvek {

// Title "Diff" with label "Shift+Ctrl+D" and no tabs gives "Diff (Shift+Ctrl+D)"; a missing or
// empty label adds no brackets.
QString barHelp(const QString& title, const std::optional<QString>& shortcutLabel, bool opensTab) {
  QString text = title;
  if (shortcutLabel && !shortcutLabel->isEmpty()) text += QStringLiteral(" (") + *shortcutLabel + QStringLiteral(")");
  if (opensTab) text += QStringLiteral(" \u00b7 Ctrl-click for a new tab, Alt-click to split");
  return text;
}

BarIconButton::BarIconButton(Look look, std::shared_ptr<TabActions::Box> tabActions, BarOpenMenuMonitor* menus,
                             std::function<void()> action, QWidget* parent)
    : QToolButton(parent), look_(std::move(look)), tabActions_(std::move(tabActions)), action_(std::move(action)) {
  // The body reads look_ and tabActions_ because the parameters have already been moved from.
  setObjectName(look_.identifier);
  setAccessibleName(look_.title);
  setAutoRaise(true);
  setFocusPolicy(Qt::TabFocus);
  setMinimumSize(28, 24);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setIcon(Icons::icon(look_.symbol.toStdString(), palette().color(QPalette::ButtonText)));
  setIconSize(QSize(16, 16));
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setAppFont(this, AppFont::points(15));
  setToolTip(barHelp(look_.title, look_.shortcutLabel, opensTabs()));
  // The label shown under the button while Ctrl is held.
  if (look_.shortcutLabel) setProperty("shortcutHint", *look_.shortcutLabel);
  connect(this, &QToolButton::clicked, this, [this] { activate(); });
  if (menus) {
    BarOpenMenu menu;
    if (look_.shortcutLabel) menu.shortcut = QKeySequence(*look_.shortcutLabel);
    anchor_ = attachBarOpenMenu(*menus, this, menu, isEnabled() && opensTabs(), [this](OpenPlace place) {
      // The menu may still be open when the tab actions change, so the choice is checked again
      // here.
      if (!opensTabs()) return;
      TabActions(tabActions_).handlers().opening(place, action_);
    });
  }
}

bool BarIconButton::opensTabs() const {
  return look_.opensTab && tabActions_ && tabActions_->handlers && tabActions_->handlers->opening;
}

void BarIconButton::activate() {
  if (!action_) return;
  if (opensTabs()) {
    TabActions(tabActions_).openingFromCurrentEvent(action_);
    return;
  }
  action_();
}

void BarIconButton::updateMenu() {
  if (!anchor_) return;
  // menuSpec returns a reference to the anchor's own menu; update takes it by value, so it is
  // copied before being replaced.
  anchor_->update(anchor_->menuSpec(), isEnabled() && opensTabs(), [this](OpenPlace place) {
    if (!opensTabs()) return;
    TabActions(tabActions_).handlers().opening(place, action_);
  });
}

void BarIconButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // A disabled button offers no open menu.
  if (event->type() == QEvent::EnabledChange) updateMenu();
  // The symbol follows the scheme; a button showing text (an emoji) keeps it.
  if (event->type() == QEvent::PaletteChange && toolButtonStyle() == Qt::ToolButtonIconOnly) {
    setIcon(Icons::icon(look_.symbol.toStdString(), palette().color(QPalette::ButtonText)));
  }
}

}  // namespace orvek

#include "moc_BarIconButton.cpp"
