/*
 * Builds a fresh set of labels each time the hints turn visible and discards it when they turn
 * off. The observation set up in the constructor drives show, which collects the controls in view,
 * makes a hidden label for each to learn its size, and passes rectangles and sizes to place. That
 * function is pure geometry and answers by index, so controls, labels and places must stay in
 * step. Labels that got a place are shown and remembered for the next call to remove.
 */
#include "App/Commands/ShortcutHintOverlay.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <algorithm>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Shell/MainWindow.h"

namespace orvek {

ShortcutHintOverlay::ShortcutHintOverlay(MainWindow& window) : QObject(window.window()), window_(&window) {
  setObjectName(QStringLiteral("shortcut-hints"));
  // The labels follow the window's hints, shown at once for the value now; the window may go first.
  tracking_ = platform::followObservation([this] { return !window_.isNull(); },
                                          [this] { (void)window_->hints().visible.get(); },
                                          [this] { show(window_->hints().visible.peek()); });
  show(window_->hints().visible.peek());
}

// The observation's callbacks capture this and read window_, so they are cancelled before the
// members are destroyed.
ShortcutHintOverlay::~ShortcutHintOverlay() { tracking_.cancel(); }

std::vector<QLabel*> ShortcutHintOverlay::labels() const {
  std::vector<QLabel*> out;
  for (const auto& label : labels_) {
    // A label may have been deleted with its parent widget, which leaves a null pointer in the
    // list.
    if (label) out.push_back(label);
  }
  return out;
}

QLabel* ShortcutHintOverlay::makeLabel(QWidget* control, QWidget* host) {
  auto* label = new QLabel(control->property(kShortcutHintProperty).toString(), host);
  label->setObjectName(QStringLiteral("shortcut-hint"));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = AppFont::points(10).font(appTextScale(control));
  font.setWeight(QFont::Medium);
  label->setFont(font);
  // Half the line height plus the 1 px of vertical padding rounds the ends: a font 15 px high gets
  // a radius of 8.
  setRoleStyleSheet(label, [radius = QFontMetrics(font).height() / 2 + 1](const QPalette& pal) {
    return QStringLiteral("QLabel { color: %1; background: %2; border: 0.5px solid %3; border-radius: %4px;"
                          " padding: 1px 4px; }")
        .arg(cssColor(color(ColorRole::primaryText, pal)), cssColor(pal.color(QPalette::Window)),
             cssColor(color(ColorRole::separator, pal)))
        .arg(radius);
  });
  // Must follow the font and the style sheet, since both change the size that place later works
  // with.
  label->adjustSize();
  return label;
}

std::vector<std::optional<QRect>> ShortcutHintOverlay::place(const std::vector<QRect>& controls,
                                                             const std::vector<QSize>& sizes, const QRect& host) {
  constexpr int kDrop = 15;  // from the control's bottom edge to the capsule's centre
  constexpr int kGap = 2;    // kept free around every capsule
  std::vector<std::optional<QRect>> out(controls.size());
  std::vector<std::size_t> order(controls.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Centres in the same 8 px band count as one row and go left to right: y 41 and 46 share band 5,
  // while 49 falls in band 6 and comes later. Earlier controls get first choice of place.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const QRect& l = controls[a];
    const QRect& r = controls[b];
    if (l.center().y() / 8 != r.center().y() / 8) return l.center().y() < r.center().y();
    return l.left() < r.left();
  });
  std::vector<QRect> placed;
  const auto isFree = [&](const QRect& rect) {
    const QRect spaced = rect.adjusted(-kGap, -kGap, kGap, kGap);
    return std::none_of(placed.begin(), placed.end(), [&](const QRect& p) { return p.intersects(spaced); });
  };
  for (const std::size_t i : order) {
    const QRect& control = controls[i];
    const QSize size = sizes[i];
    if (size.isEmpty() || size.width() > host.width() || size.height() > host.height()) continue;
    // The width check above keeps the upper bound from falling below the lower one, which
    // std::clamp requires.
    const int x = std::clamp(control.center().x() - size.width() / 2, host.left(), host.right() + 1 - size.width());
    // Rows below the control, nearest first; at the foot of the host, rows above it instead.
    std::optional<QRect> chosen;
    for (int row = 0; row < 2 && !chosen; ++row) {
      // QRect's bottom() is the last row inside, hence the + 1. With bottom() 39 and a capsule 16
      // high, row 0 starts at 47, so its middle lies at 55, 15 below the edge at 40. Row 1 starts
      // at 65, just clear of a capsule ending at 62 with the 2 px gap.
      const int below = control.bottom() + 1 + kDrop - size.height() / 2 + row * (size.height() + kGap);
      QRect rect(QPoint(x, below), size);
      if (rect.bottom() > host.bottom()) {
        rect.moveBottom(control.top() - 1 - kDrop + size.height() / 2 - row * (size.height() + kGap));
      }
      if (host.contains(rect) && isFree(rect)) chosen = rect;
    }
    if (!chosen) continue;
    placed.push_back(*chosen);
    // Stored under the control's own index, not its rank in the sorted order, so callers can pair
    // it with their input.
    out[i] = chosen;
  }
  return out;
}

void ShortcutHintOverlay::show(bool visible) {
  // Off the screen at once; deleted once the event that hid them is over.
  for (auto& label : labels_) {
    if (!label) continue;
    label->hide();
    label->deleteLater();
  }
  labels_.clear();
  shown_ = visible;
  if (!visible || !window_ || !window_->window()) return;
  QMainWindow* host = window_->window();
  QWidget* top = host->centralWidget() ? host->centralWidget() : host;
  std::vector<QRect> controls;
  std::vector<QLabel*> made;
  for (QWidget* control : top->findChildren<QWidget*>()) {
    const QString text = control->property(kShortcutHintProperty).toString();
    if (text.isEmpty() || !control->isVisibleTo(top) || !control->isVisible()) continue;
    // A control scrolled or clipped out of sight, or covered by what lies over it (a deck page kept behind the one
    // shown), gets no label.
    if (control->visibleRegion().isEmpty()) continue;
    const QRect rect(control->mapTo(top, QPoint(0, 0)), control->size());
    QWidget* atCentre = top->childAt(rect.center());
    // childAt gives the innermost widget, which may be a child of the control, such as an icon
    // inside a button; that still counts as uncovered. A null result fails both tests and skips
    // the control.
    if (atCentre != control && !control->isAncestorOf(atCentre)) continue;
    controls.push_back(rect);
    made.push_back(makeLabel(control, top));
  }
  std::vector<QSize> sizes;
  for (QLabel* label : made) sizes.push_back(label->size());
  const auto places = place(controls, sizes, top->rect());
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!places[i]) {
      // This label was never shown, so it can go at once instead of through deleteLater.
      delete made[i];
      continue;
    }
    made[i]->setGeometry(*places[i]);
    made[i]->show();
    made[i]->raise();
    labels_.emplace_back(made[i]);
  }
}

}  // namespace orvek

#include "moc_ShortcutHintOverlay.cpp"
