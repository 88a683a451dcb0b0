/*
 * Routes diff commands to the one handler registered in a main window and brings the focus back to
 * the diff after clicks on its inert parts. A handler counts only while the selected tab is a
 * diff, and both sending and click handling check that first. Clicks are seen through an
 * application-wide filter, installed with the first registration. The focus decision waits a turn,
 * so that the click's own focus change comes first.
 */
#include "App/Commands/DiffKeys.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "App/Shell/MainWindow.h"
#include "App/Look/ComposerTextView.h"
#include "App/Look/LineField.h"
#include "Platform/MainQueue.h"

namespace orvek {

DiffKeys::DiffKeys(CommandRouter& router, QObject* parent) : QObject(parent), router_(router) {
  setObjectName(QStringLiteral("diff-keys"));
  modalOpen = [] { return QApplication::activeModalWidget() != nullptr; };
}

DiffKeys& DiffKeys::of(MainWindow& window) {
  // Found as a direct child, so a window has one set of keys, owned and deleted by it.
  if (auto* existing = window.findChild<DiffKeys*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
  return *new DiffKeys(window.router(), &window);
}

void DiffKeys::registerHandler(const QUuid& token, Perform perform) {
  platform::assertMainThread();
  // The latest registrant replaces the earlier one.
  handler_ = std::make_pair(token, std::move(perform));
  registered_.set(true);
  if (!watchingClicks_ && qApp != nullptr) {
    // One watcher for as long as these keys live; it holds nothing and is removed with them.
    qApp->installEventFilter(this);
    watchingClicks_ = true;
  }
}

void DiffKeys::unregisterHandler(const QUuid& token) {
  platform::assertMainThread();
  // If A registers and then B, A's late removal carries the wrong token and leaves B in place.
  if (!handler_ || handler_->first != token) return;
  handler_.reset();
  registered_.set(false);
}

bool DiffKeys::isActive() const {
  // Observed, so callers that render from this follow registration changes.
  if (!registered_.get()) return false;
  const TabsModel* tabs = router_.tabs;
  if (tabs == nullptr) return false;
  const auto selected = tabs->selectedTab();
  return selected && selected->kind == TabKind::diff;
}

namespace {

// A field the user types text into: where a click may land to edit, and what the diff takes the focus from.
bool diffKeysIsTextView(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const LineField*>(widget) ||
         qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const ComposerTextView*>(widget);
}

// The part of a text view on screen, in global coordinates.
QRect diffKeysVisibleRect(const QWidget* widget) {
  const QWidget* area = widget;
  if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(widget)) area = scroll->viewport();
  // Leaves out scroll bars and parts clipped by ancestors. A hidden field gives an empty
  // rectangle, which contains no point.
  const QRect visible = area->visibleRegion().boundingRect();
  return QRect(area->mapToGlobal(visible.topLeft()), visible.size());
}

}  // namespace

void DiffKeys::setAnchor(DiffKeysAnchor* anchor) { anchor_ = anchor; }

DiffKeysAnchor* DiffKeys::anchor() const { return anchor_.data(); }

bool DiffKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && event != lastPress_) {
    // The same press reaches the filter again at each parent it propagates to; it counts once.
    lastPress_ = event;
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (mouse->button() == Qt::LeftButton && widget != nullptr) {
      handleMouseDown(widget->window(), mouse->globalPosition().toPoint());
    }
  }
  return QObject::eventFilter(watched, event);
}

void DiffKeys::handleMouseDown(QWidget* window, const QPoint& globalPos) {
  DiffKeysAnchor* current = anchor();
  if (!isActive() || current == nullptr || window == nullptr || current->window() != window) return;
  const QRect anchorArea(current->mapToGlobal(QPoint(0, 0)), current->size());
  if (!anchorArea.contains(globalPos)) return;
  QWidget* focused = window->focusWidget();
  // A click inside the focused field is for editing, so the focus stays there.
  if (focused != nullptr && diffKeysIsTextView(focused) && diffKeysVisibleRect(focused).contains(globalPos)) return;
  QPointer<DiffKeysAnchor> anchor(current);
  QPointer<QWidget> top(window);
  QPointer<QWidget> before(focused);
  platform::postToMain([anchor, top, before] {
    if (!anchor || !top || !before) return;
    // If the click moved the focus, say to another field or a button, that choice stands. Only a
    // text field that still holds the focus loses it to the diff.
    if (top->focusWidget() != before.data() || !diffKeysIsTextView(before)) return;
    anchor->takeFocus();
  });
}

// True means a handler was run, not that the command had an effect.
bool DiffKeys::send(DiffNavCommand command) {
  if (!isActive() || !handler_ || !handler_->second) return false;
  if (modalOpen && modalOpen()) return false;
  // Copied first, because the command may unregister or replace the handler while it runs.
  auto perform = handler_->second;
  perform(command);
  return true;
}

}  // namespace orvek

#include "moc_DiffKeys.cpp"
