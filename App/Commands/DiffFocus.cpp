/*
 * Moves the keyboard to a diff when it appears and ties the diff's command handler to its window.
 * The registration decides from slot activity and visibility whether the diff counts, then tells
 * its anchor and the window's diff keys. The anchor claims its place in those keys at once but
 * takes the focus a main-queue turn later. Both look up their main window at the time of use, so
 * content can move between windows.
 */
#include "App/Commands/DiffFocus.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>

#include "App/Shell/DetailDeck.h"
#include "App/Shell/MainWindow.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {
namespace {

const platform::Logger& diffKeysLog() {
  static const platform::Logger log("diff-keys");
  return log;
}

}  // namespace

// ---- DiffFocusAnchor ----

DiffFocusAnchor::DiffFocusAnchor(QWidget* content) : DiffKeysAnchor(content) {
  setObjectName(QStringLiteral("diff-focus-anchor"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  // Click focus keeps the anchor out of the Tab order, while code can still focus it.
  setFocusPolicy(Qt::ClickFocus);
  if (content) {
    setGeometry(content->rect());
    content->installEventFilter(this);
  }
  lower();
}

// Turning it off only blocks later attaching; it neither moves the focus nor withdraws the anchor.
void DiffFocusAnchor::setShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  if (shown_) attach();
}

bool DiffFocusAnchor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    // Lowered again, so that children added since then stay above it.
    lower();
  }
  return DiffKeysAnchor::eventFilter(watched, event);
}

void DiffFocusAnchor::showEvent(QShowEvent* event) {
  DiffKeysAnchor::showEvent(event);
  attach();
}

void DiffFocusAnchor::attach() {
  if (!shown_ || !isVisible()) return;
  MainWindow* main = MainWindow::of(this);
  if (main == nullptr) return;
  DiffKeys::of(*main).setAnchor(this);
  // The anchor may be deleted or switched off before the next turn, so both are checked again
  // there.
  QPointer<DiffFocusAnchor> self(this);
  platform::postToMain([self] {
    if (self && self->shown_) self->takeFocus();
  });
}

void DiffFocusAnchor::takeFocus() {
  QWidget* top = window();
  if (top == nullptr || !isVisible()) return;
  QWidget* previous = top->focusWidget();
  if (previous == this) return;
  setFocus(Qt::OtherFocusReason);
  // Asks the window rather than the application, so the answer also holds while the window is
  // inactive.
  const bool ok = top->focusWidget() == this;
  const QString from = previous ? QString::fromLatin1(previous->metaObject()->className()) + QStringLiteral(" \"") +
                                      previous->objectName() + QStringLiteral("\"")
                                : QStringLiteral("nil");
  // Logs, for example: diff takes focus from QLineEdit "find": 1, where 0 would mean the focus did
  // not move.
  diffKeysLog().info("diff takes focus from " + from.toStdString() + ": " + (ok ? "1" : "0"));
}

bool DiffFocusAnchor::covers(const QWidget* view) const {
  if (view == nullptr || window() == nullptr || view->window() != window()) return false;
  const QWidget* host = parentWidget() ? parentWidget() : this;
  if (view == host || host->isAncestorOf(view)) return false;
  const QPoint centre = view->mapTo(view->window(), view->rect().center());
  const QRect area(mapTo(window(), QPoint(0, 0)), size());
  // An area 600 high starting at y 40 holds centres from y 40 to 639; a centre at 640 is not
  // covered.
  return area.contains(centre);
}

// ---- DiffKeysRegistration ----

DiffKeysRegistration::DiffKeysRegistration(QWidget* content, DiffKeys::Perform perform, std::shared_ptr<DeckSlot> slot)
    : QObject(content), content_(content), perform_(std::move(perform)), slot_(std::move(slot)) {
  if (content_ == nullptr) return;
  // The content owns the anchor as its child and may delete it first, hence the guarded pointer.
  anchor_ = new DiffFocusAnchor(content_);
  content_->installEventFilter(this);
  // Follows the slot's activity (observed) and, through the filter, appearance.
  platform::observeRendering(this, [this] { sync(); });
}

DiffKeysRegistration::~DiffKeysRegistration() {
  if (registeredWith_) registeredWith_->unregisterHandler(token_);
}

DiffKeys* DiffKeysRegistration::keys() const {
  MainWindow* main = content_ ? MainWindow::of(content_) : nullptr;
  return main ? &DiffKeys::of(*main) : nullptr;
}

bool DiffKeysRegistration::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) sync();
  return QObject::eventFilter(watched, event);
}

void DiffKeysRegistration::sync() {
  // No slot counts as active. The observed read comes before any return, so each run subscribes to
  // the slot again.
  const bool slotActive = !slot_ || slot_->isActive.get();
  if (anchor_) anchor_->setShown(slotActive);
  const bool onScreen = content_ && content_->isVisible();
  if (!slotActive || !onScreen) {
    if (registeredWith_) registeredWith_->unregisterHandler(token_);
    registeredWith_ = nullptr;
    return;
  }
  DiffKeys* window = keys();
  if (window == nullptr) return;  // not in a main window: plain keys stay untouched
  if (registeredWith_ == window) return;  // registered already; a later registrant may have taken over since
  // The content has moved to another main window, so the old one must drop this handler first.
  if (registeredWith_) registeredWith_->unregisterHandler(token_);
  // Passes a copy, because the handler is registered again after each hide and show.
  window->registerHandler(token_, perform_);
  registeredWith_ = window;
}

}  // namespace orvek

#include "moc_DiffFocus.cpp"
