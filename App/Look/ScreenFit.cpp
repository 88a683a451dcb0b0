#include "App/Look/ScreenFit.h"

#include <QtCore/QList>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace orvek {

namespace {

// The title bar and borders a desktop adds to a decorated window that has not been mapped yet (its frame is not
// known before): room for a title bar above it.
constexpr QMargins kAssumedFrame{0, 32, 0, 0};

bool isDecorated(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) return false;
  return !window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// Whether `margins` can be a frame's: a frame holds its client area. Read from the window tree while the window
// manager is still making the frame (before it says how large the frame is), they can be anything (a frame made
// 1×1 and not yet grown gives margins that shrink the client area to a pixel).
bool isFrame(const QMargins& margins) {
  return !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
         margins.bottom() >= 0;
}

// The frame a desktop put around a decorated window, as the window system last told it; none before it is framed.
// The widget's own idea of its frame is brought up to date only as the widget is moved or resized, which a window
// framed where it stood never is.
QMargins knownFrame(const QWidget* window) {
  if (!isDecorated(window)) return {};
  if (const QWindow* handle = window->windowHandle(); handle && handle->handle()) {
    if (const QMargins margins = handle->frameMargins(); isFrame(margins)) return margins;
  }
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  return isFrame(margins) ? margins : QMargins();
}

// A window's frame (its client area alone before it is framed), in global coordinates.
QRect frameRect(const QWidget* window) { return window->geometry().marginsAdded(knownFrame(window)); }

QMargins frameOf(const QWidget* window) {
  if (!isDecorated(window)) return {};
  const QMargins known = knownFrame(window);
  return known.isNull() ? kAssumedFrame : known;
}

// How deep screen fit is in placing a window itself: the moves and resizes Qt sends meanwhile are its own, never the
// user's drag nor the window's own growth.
int ownPlacement = 0;
struct OwnPlacement {
  OwnPlacement() { ++ownPlacement; }
  ~OwnPlacement() { --ownPlacement; }
  OwnPlacement(const OwnPlacement&) = delete;
  OwnPlacement& operator=(const OwnPlacement&) = delete;
};

// The places (its frame's and its client area's top left corners) a window stood at before screen fit last placed it,
// and those it asked for since it showed. A window manager tells of each place it gives a window in its own time: on
// a busy desktop the word of an earlier place can come after screen fit placed the window again.
constexpr const char* kPlacesProperty = "orvek.screenFit.places";
constexpr qsizetype kPlacesKept = 16;

// Adds `value` to the list a window keeps under `property` unless it is there, dropping the oldest at the bound.
void noteOnce(QWidget* window, const char* property, const QVariant& value) {
  QList<QVariant> kept = window->property(property).toList();
  if (kept.contains(value)) return;
  if (kept.size() >= kPlacesKept) kept.removeFirst();
  kept.append(value);
  window->setProperty(property, kept);
}

void notePlace(QWidget* window, QPoint place) { noteOnce(window, kPlacesProperty, place); }

// Whether the window's frame now stands where it stood or was asked to stand before screen fit last placed it, or
// where such a place gives with the frame at its size now kept inside `area` (a window manager keeps a window it
// resizes on the screen).
bool atAnEarlierPlace(const QWidget* window, const QRect& frame, const QRect& area) {
  const QPoint client = window->geometry().topLeft();
  const QPoint clientOffset = client - frame.topLeft();
  for (const QVariant& place : window->property(kPlacesProperty).toList()) {
    const QPoint at = place.toPoint();
    if (at == frame.topLeft() || at == client) return true;
    if (area.isEmpty()) continue;
    // The place taken as the frame's, and as the client area's.
    for (const QPoint frameAt : {at, at - clientOffset}) {
      if (ScreenFit::fitInside(QRect(frameAt, frame.size()), area).topLeft() == frame.topLeft()) return true;
    }
  }
  return false;
}

// The same for a centred dialog's sizes: those it had before it last changed its size itself, and the size it gave
// itself last (or the user gave it since). Qt takes each size a window manager tells of as the window's, and asks
// for it again with each move, so a late word of an earlier size would undo the dialog's growth for good.
constexpr const char* kSizesProperty = "orvek.screenFit.sizes";
constexpr const char* kWantedSizeProperty = "orvek.screenFit.wantedSize";

// Asks the window system for a window's client area at `clientTopLeft` with the widget's own size where the native
// window holds another. Qt moves a window that keeps its size by asking for the new place with the size of its native
// window, which takes each place and size the window manager tells of. A late word of a size the window had before it
// last resized itself, told when Qt's previous word was that size too, reaches the native window alone (Qt sends the
// widget a move and no resize): the move would give the window that size on the screen for good, and the window
// manager's answer to it would not tell the widget either, whose content stays laid out for a size it does not have.
// Asked for at the place the move goes to, the move that follows asks for nothing more. So too for a window as it
// shows, before its native window does: a native window made before the widget had its size still has its first one
// (a child widget's 100 x 30), and the move that places the window would ask the server for that size; the server's
// word of it, read late on a busy desktop, would give the widget that size after it showed.
void askForOwnSize(QWidget* window, QPoint clientTopLeft) {
  QWindow* handle = window->windowHandle();
  if (!handle || !handle->handle() || !window->isVisible() || window->testAttribute(Qt::WA_DontShowOnScreen)) return;
  if (handle->size() != window->size()) handle->setGeometry(QRect(clientTopLeft, window->size()));
}

// Puts a window's frame's top left corner at `frameTopLeft`: by its client area where the frame is known (a widget
// whose own idea of its frame is out of date would put its client area there), else as the widget places itself.
void placeFrame(QWidget* window, QPoint frameTopLeft, QSize clientSize) {
  const OwnPlacement own;
  notePlace(window, window->geometry().topLeft());
  notePlace(window, frameRect(window).topLeft());
  notePlace(window, frameTopLeft);
  if (const QMargins frame = knownFrame(window); !frame.isNull()) {
    const QPoint clientTopLeft = frameTopLeft + QPoint(frame.left(), frame.top());
    if (clientSize == window->size()) askForOwnSize(window, clientTopLeft);
    window->setGeometry(QRect(clientTopLeft, clientSize));
    return;
  }
  if (clientSize != window->size()) {
    window->resize(clientSize);
  } else {
    // Where the widget's move puts its client area: the frame's corner moved by the widget's idea of its frame.
    askForOwnSize(window, frameTopLeft + (window->geometry().topLeft() - window->pos()));
  }
  window->move(frameTopLeft);
}

// Set on a decorated window from its show until its window manager has framed it: the frame is then known, and the
// window is kept inside the area once more with it. The place asked for before the window was mapped may have been
// taken as the client's (the title bar above the screen), and the assumed frame is not the desktop's.
constexpr const char* kAwaitingFrameProperty = "orvek.screenFit.awaitingFrame";

// Set on a dialog that screen fit centred over its window as it showed, until the dialog is moved from where screen
// fit put it: the window. A dialog that changes its size meanwhile (a message box sizes itself as it shows and again
// once styled) is centred again.
constexpr const char* kCentredOverProperty = "orvek.screenFit.centredOver";
// Where screen fit last put such a dialog, and whether it has been put there since it was framed (moves before that
// are the window manager's).
constexpr const char* kCentredAtProperty = "orvek.screenFit.centredAt";
constexpr const char* kCentredSettledProperty = "orvek.screenFit.centredSettled";
// The frame size such a dialog was last centred with, and whether a centring is on its way.
constexpr const char* kCentredSizeProperty = "orvek.screenFit.centredSize";
constexpr const char* kRecentreProperty = "orvek.screenFit.recentre";
// Whether the place and size above were taken with the dialog's frame known (else they are its client area's, and
// are no measure of a drag).
constexpr const char* kCentredFramedProperty = "orvek.screenFit.centredFramed";
// How much a dialog's frame adds to its client area, as last seen.
constexpr const char* kFrameGrowthProperty = "orvek.screenFit.frameGrowth";

// Records where a centred dialog now stands as where screen fit put it.
void recordCentred(QWidget* window) {
  window->setProperty(kCentredAtProperty, frameRect(window).topLeft());
  window->setProperty(kCentredSizeProperty, frameRect(window).size());
  window->setProperty(kCentredFramedProperty, !knownFrame(window).isNull());
}

// Moves a window so that its frame's centre is the centre of `owner`'s frame.
void centreOver(QWidget* window, const QWidget* owner) {
  const QRect over = frameRect(owner);
  QSize frame = frameRect(window).size();
  const QSize client = window->geometry().size();
  if (frame != client) {
    // The frame's own size, kept for a time Qt does not know it (a window manager may remake a frame).
    window->setProperty(kFrameGrowthProperty, QSize(frame.width() - client.width(), frame.height() - client.height()));
  } else if (const QSize growth = window->property(kFrameGrowthProperty).toSize(); growth.isValid()) {
    frame = client + growth;
  }
  placeFrame(window, over.center() - QPoint(frame.width() / 2, frame.height() / 2), client);
  recordCentred(window);
}

// The window a centred dialog stands over while it is still where screen fit put it; null otherwise.
QWidget* centredOwner(const QWidget* dialog) {
  return qobject_cast<QWidget*>(dialog->property(kCentredOverProperty).value<QObject*>());
}

// The window a dialog without a parent belongs to: the window the user was in when it opened.
QWidget* ownerOf(const QWidget* dialog) {
  if (QWidget* active = QApplication::activeWindow(); active && active != dialog && active->isVisible()) return active;
  QWidget* best = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == dialog || !top->isVisible() || !isDecorated(top) || qobject_cast<const QDialog*>(top)) continue;
    if (!best || top->width() * top->height() > best->width() * best->height()) best = top;
  }
  return best;
}

// What a desktop's title bar holds beside the title: an icon and the close, maximise and minimise buttons.
constexpr int kTitleBarControlsWidth = 3 * 32 + 24;

// A message box sizes itself to its texts as it shows, and allows its title only a little room: a longer title is
// cut in the title bar ("Stop …evan?"). Its text takes at least the width the whole title needs.
void widenForTitle(QMessageBox* box, const QRect& area) {
  auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!text || box->windowTitle().isEmpty()) return;
  QFont titleFont = box->font();
  titleFont.setBold(true);
  const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarControlsWidth;
  // The box's own margins and its icon beside the text.
  int besideText = 0;
  if (const QLayout* layout = box->layout()) {
    const QMargins margins = layout->contentsMargins();
    besideText = margins.left() + margins.right();
  }
  if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")); icon && !icon->isHidden()) {
    besideText += icon->sizeHint().width() + 12;
  }
  int wanted = titleWidth - besideText;
  if (!area.isEmpty()) wanted = std::min(wanted, area.width() - besideText);
  if (wanted > text->minimumWidth()) text->setMinimumWidth(wanted);
}

// Centres a framed dialog over its window again on the next turn (not inside the window's own event), with its
// frame known (a window whose frame is being remade would be placed as if it had none).
void recentre(QWidget* dialog) {
  dialog->setProperty(kRecentreProperty, true);
  QTimer::singleShot(0, dialog, [dialog] {
    dialog->setProperty(kRecentreProperty, QVariant());
    if (knownFrame(dialog).isNull() && !dialog->property(kFrameGrowthProperty).toSize().isValid()) {
      return;  // the next event with its frame does it
    }
    if (QWidget* owner = centredOwner(dialog)) {
      centreOver(dialog, owner);
      ScreenFit::keepInside(dialog);
      recordCentred(dialog);
    }
  });
}

}  // namespace

ScreenFit* ScreenFit::install(QApplication& app) {
  if (auto* existing = app.findChild<ScreenFit*>(QStringLiteral("screen-fit"), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  auto* fit = new ScreenFit(&app);
  app.installEventFilter(fit);
  return fit;
}

ScreenFit::ScreenFit(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("screen-fit")); }

QRect ScreenFit::availableAreaAt(QPoint global) {
  if (QScreen* screen = QGuiApplication::screenAt(global)) return screen->availableGeometry();
  if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->availableGeometry();
  return {};
}

QRect ScreenFit::availableArea(const QWidget* widget) {
  if (!widget) return availableAreaAt(QPoint());
  const QWidget* window = widget->window();
  const QRect rect = window->isVisible() ? window->frameGeometry() : QRect();
  // The screen holding most of the window, as the desktop decides which screen a window is on.
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  if (rect.isValid()) {
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect overlap = screen->geometry().intersected(rect);
      const qint64 area = static_cast<qint64>(overlap.width()) * overlap.height();
      if (overlap.isValid() && area > bestArea) {
        best = screen;
        bestArea = area;
      }
    }
  }
  if (!best) best = window->screen();
  if (best) return best->availableGeometry();
  return availableAreaAt(widget->mapToGlobal(QPoint(0, 0)));
}

QRect ScreenFit::fitInside(const QRect& wanted, const QRect& area) {
  if (area.isEmpty()) return wanted;
  QRect out = wanted;
  out.setWidth(std::min(out.width(), area.width()));
  out.setHeight(std::min(out.height(), area.height()));
  if (out.right() > area.right()) out.moveRight(area.right());
  if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
  if (out.left() < area.left()) out.moveLeft(area.left());
  if (out.top() < area.top()) out.moveTop(area.top());
  return out;
}

QRect ScreenFit::popupGeometry(QSize size, const QRect& anchor, const QRect& area, Side preferred, int gap,
                               bool alignRight) {
  const int x = alignRight ? anchor.right() + 1 - size.width() : anchor.left();
  const int belowTop = anchor.bottom() + 1 + gap;
  const int aboveTop = anchor.top() - gap - size.height();
  int y = preferred == Side::below ? belowTop : aboveTop;
  if (!area.isEmpty()) {
    const int roomBelow = area.bottom() + 1 - belowTop;
    const int roomAbove = anchor.top() - gap - area.top();
    const bool fitsBelow = roomBelow >= size.height();
    const bool fitsAbove = roomAbove >= size.height();
    if (preferred == Side::below && !fitsBelow && (fitsAbove || roomAbove > roomBelow)) y = aboveTop;
    if (preferred == Side::above && !fitsAbove && (fitsBelow || roomBelow > roomAbove)) y = belowTop;
    // A popup that fits on neither side takes the roomier one, cut to it.
    if (!fitsBelow && !fitsAbove) {
      if (y == belowTop) {
        size.setHeight(std::max(roomBelow, 0));
      } else {
        size.setHeight(std::max(roomAbove, 0));
        y = anchor.top() - gap - size.height();
      }
    }
  }
  return fitInside(QRect(QPoint(x, y), size), area);
}

namespace {
// What a placed popup remembers, so it stays next to its anchor when its content later changes its size.
constexpr const char* kAnchorProperty = "orvekPopupAnchor";
constexpr const char* kPlacementProperty = "orvekPopupPlacement";
}  // namespace

void ScreenFit::placePopup(QWidget* popup, const QRect& globalAnchor, Side preferred, int gap, bool alignRight) {
  if (!popup) return;
  popup->setProperty(kAnchorProperty, globalAnchor);
  popup->setProperty(kPlacementProperty,
                     QList<QVariant>{static_cast<int>(preferred), gap, alignRight});
  QSize size = popup->size();
  if (!popup->testAttribute(Qt::WA_Resized)) size = popup->sizeHint();
  const QRect area = availableAreaAt(globalAnchor.center());
  const QRect placed = popupGeometry(size.expandedTo(popup->minimumSize()), globalAnchor, area, preferred, gap,
                                     alignRight);
  if (placed.size() != popup->size()) popup->resize(placed.size());
  popup->move(placed.topLeft());
}

void ScreenFit::placePopup(QWidget* popup, const QWidget* anchor, Side preferred, int gap, bool alignRight) {
  if (!popup || !anchor) return;
  placePopup(popup, QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), preferred, gap, alignRight);
}

QRect ScreenFit::windowGeometry(QPoint frameTopLeft, QSize size, const QMargins& frame, const QRect& area) {
  const QRect framed(frameTopLeft, size.grownBy(frame));
  const QRect inside = fitInside(framed, area);
  return inside.marginsRemoved(frame);
}

void ScreenFit::keepInside(QWidget* window) {
  if (!window || !window->isWindow()) return;
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QRect area = availableArea(window);
  if (area.isEmpty()) return;
  const QMargins frame = frameOf(window);
  const QRect client = window->geometry();
  const QRect placed = windowGeometry(client.topLeft() - QPoint(frame.left(), frame.top()), client.size(), frame, area);
  if (placed == client) return;
  // A minimum the area cannot hold gives way down to what the content itself needs (a sheet's body scrolls); below
  // that, a window that cannot be as small as the area keeps its title bar on it.
  const QSize least = window->minimumSizeHint().isValid() ? window->minimumSizeHint() : QSize(0, 0);
  const QSize minimum = window->minimumSize();
  const QSize fitting = minimum.boundedTo(placed.size().expandedTo(least));
  if (fitting != minimum) window->setMinimumSize(fitting);
  const QSize size = placed.size().expandedTo(fitting);
  if (isDecorated(window)) {
    placeFrame(window, placed.topLeft() - QPoint(frame.left(), frame.top()), size);
  } else {
    const OwnPlacement own;
    if (size != client.size()) window->resize(size);
    window->move(placed.topLeft());
  }
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched->isWidgetType() && !replacing_) {
    auto* popup = static_cast<QWidget*>(watched);
    const QVariant anchor = popup->property(kAnchorProperty);
    if (popup->isWindow() && popup->isVisible() && anchor.isValid()) {
      // A popup whose content grew or shrank is placed again by its anchor: it never grows off the screen.
      const QList<QVariant> placement = popup->property(kPlacementProperty).toList();
      if (placement.size() == 3) {
        replacing_ = true;
        placePopup(popup, anchor.toRect(), static_cast<Side>(placement[0].toInt()), placement[1].toInt(),
                   placement[2].toBool());
        replacing_ = false;
      }
    }
  }
  if (event->type() == QEvent::Resize && watched->isWidgetType() && ownPlacement == 0) {
    auto* resized = static_cast<QWidget*>(watched);
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resized->isWindow() && resized->isVisible() && centredOwner(resized)) {
      const QSize wanted = resized->property(kWantedSizeProperty).toSize();
      if (!event->spontaneous()) {
        if (resize->oldSize().isValid()) noteOnce(resized, kSizesProperty, resize->oldSize());
        resized->setProperty(kWantedSizeProperty, resize->size());
      } else if (wanted.isValid() && resize->size() != wanted &&
                 resized->property(kSizesProperty).toList().contains(QVariant(resize->size()))) {
        // The window manager's late word of a size the dialog had before it last sized itself: asked for again.
        QTimer::singleShot(0, resized, [resized] {
          const QSize size = resized->property(kWantedSizeProperty).toSize();
          if (centredOwner(resized) && size.isValid() && resized->size() != size) resized->resize(size);
        });
      } else {
        resized->setProperty(kWantedSizeProperty, resize->size());
      }
    }
  }
  if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // Menus and tooltips place themselves on the screen already.
    if (widget->isWindow() && widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::Desktop &&
        !qobject_cast<QMenu*>(widget)) {
      if (auto* box = qobject_cast<QMessageBox*>(widget)) widenForTitle(box, availableArea(box));
      // A dialog nothing placed stands over the window it belongs to (its parent's, else the one it was opened from),
      // not where the desktop puts new windows: some desktops leave the place to the window manager, which would
      // take the corner it was asked for.
      if (qobject_cast<QDialog*>(widget) && !widget->testAttribute(Qt::WA_Moved)) {
        QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : ownerOf(widget);
        if (owner && owner != widget) {
          widget->setProperty(kCentredOverProperty, QVariant::fromValue(static_cast<QObject*>(owner)));
          widget->setProperty(kCentredSettledProperty, QVariant());
          centreOver(widget, owner);
        }
      }
      keepInside(widget);
      if (isDecorated(widget)) widget->setProperty(kAwaitingFrameProperty, true);
    }
  }
  // A dialog that sizes itself as it shows (a message box does, after its show event) is centred again with that
  // size at once, before its frame is known: on a busy desktop the frame can come too late to tell, so it would stay
  // where its first size put it.
  if (event->type() == QEvent::Resize && watched->isWidgetType()) {
    auto* resized = static_cast<QWidget*>(watched);
    if (resized->isWindow() && resized->isVisible() && resized->property(kAwaitingFrameProperty).toBool() &&
        centredOwner(resized) && !resized->property(kRecentreProperty).toBool()) {
      resized->setProperty(kRecentreProperty, true);
      QTimer::singleShot(0, resized, [resized] {
        resized->setProperty(kRecentreProperty, QVariant());
        if (!resized->property(kAwaitingFrameProperty).toBool()) return;  // framed meanwhile: centred there
        if (QWidget* owner = centredOwner(resized)) {
          centreOver(resized, owner);
          keepInside(resized);
        }
      });
    }
  }
  // A window manager may frame a window without moving its client (static gravity): the window's first expose, its
  // activation and its paints are where the frame is known in any case (the window manager may say how large the
  // frame is only after the window showed).
  QWidget* framed = nullptr;
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType()) {
    framed = static_cast<QWidget*>(watched);
  } else if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::Paint) && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->isWindow() &&
             static_cast<QWidget*>(watched)->property(kAwaitingFrameProperty).toBool()) {
    framed = static_cast<QWidget*>(watched);
  } else if (event->type() == QEvent::Expose && watched->isWindowType()) {
    framed = QWidget::find(static_cast<QWindow*>(watched)->winId());
  }
  if (framed && framed->isWindow() && framed->isVisible() && framed->property(kAwaitingFrameProperty).toBool() &&
      !knownFrame(framed).isNull()) {
    // Framed now: placed again with the desktop's own frame, on the next turn (not inside the window's own event).
    framed->setProperty(kAwaitingFrameProperty, QVariant());
    QTimer::singleShot(0, framed, [framed] {
      // A dialog centred before it had its size (a message box sizes itself as it shows) is centred again.
      if (QWidget* owner = centredOwner(framed)) centreOver(framed, owner);
      keepInside(framed);
      if (centredOwner(framed)) {
        recordCentred(framed);
        framed->setProperty(kCentredSettledProperty, true);
      }
    });
  } else if (framed && framed->isWindow() && framed->isVisible() && centredOwner(framed) &&
             !framed->property(kAwaitingFrameProperty).toBool() && ownPlacement == 0) {
    const bool frameKnown = !knownFrame(framed).isNull() || framed->property(kFrameGrowthProperty).toSize().isValid();
    const bool recordedUnframed =
        !knownFrame(framed).isNull() && !framed->property(kCentredFramedProperty).toBool();
    if (frameKnown &&
        (frameRect(framed).size() != framed->property(kCentredSizeProperty).toSize() || recordedUnframed) &&
        !framed->property(kRecentreProperty).toBool()) {
      // Framed, still where it was put, and not the size it was centred with (it sized itself after it showed, or
      // its frame came late), or centred while its frame was not known: centred again.
      recentre(framed);
    } else if (event->type() == QEvent::Move && framed->property(kCentredSettledProperty).toBool() &&
               frameRect(framed).topLeft() != framed->property(kCentredAtProperty).toPoint() &&
               !framed->property(kRecentreProperty).toBool() &&
               frameRect(framed).size() == framed->property(kCentredSizeProperty).toSize()) {
      if (atAnEarlierPlace(framed, frameRect(framed), availableArea(framed))) {
        // Back where it stood or was asked to stand before it was last put where it is (or kept inside the screen
        // from there): the window manager's late word of an earlier place, not a drag. Put where it belongs again.
        recentre(framed);
      } else {
        // Moved from where it was put at the size it was put there with (the user dragged it): it stays where it is
        // from now on. A move while it changes its size is the window manager keeping its frame's gravity; the
        // centring on its way puts it back.
        framed->setProperty(kCentredOverProperty, QVariant());
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_ScreenFit.cpp"
