/*
 * A drop is settled in two stages: pure geometry first, then changes to the tab models. target()
 * picks the window and asks beforeTab() for the insertion point, outcome() classifies the result,
 * and drop() carries it out. An empty target means tear-off, while an empty `before` inside a
 * target means the end of the strip.
 */
#include "App/Tabs/TabDrag.h"

#include <algorithm>

namespace orvek::TabDrag {

// A strip at x 0 that is 500 wide gives a zone from 76 to 460.
QRectF pressZone(const QRectF& strip) { return QRectF(strip.x() + 76, strip.y(), strip.width() - 116, strip.height()); }

std::optional<QUuid> beforeTab(const TabsModel& model, const std::map<QUuid, QRectF>& chips, double x) {
  const auto& tabs = model.tabs();
  std::size_t i = 0;
  while (i < tabs.size()) {
    const QUuid id = tabs[i].id;
    const auto split = model.split(id);
    // The pair is measured as one unit from its left tab, and only when both chips have frames;
    // otherwise its tabs are judged singly.
    if (split && split->left == id && chips.contains(split->left) && chips.contains(split->right)) {
      // With halves at 100 to 200 and 200 to 300 the middle is 200: a pointer at 150 lands before
      // the pair, one at 220 goes past it.
      const double middle = (chips.at(split->left).left() + chips.at(split->right).right()) * 0.5;
      if (middle > x) return id;
      // Stepping by two relies on the right half directly following the left in tabs().
      i += 2;
      continue;
    }
    // A tab without a known chip frame cannot be a landing place and is passed over.
    if (auto chip = chips.find(id); chip != chips.end() && chip->second.center().x() > x) return id;
    i += 1;
  }
  return std::nullopt;
}

std::optional<Target> target(const QPointF& point, const std::vector<WindowFrames>& frontToBack) {
  for (const auto& window : frontToBack) {
    if (!window.window.contains(point)) continue;
    // Only the frontmost window under the pointer counts.
    if (!window.model || !window.strip) return std::nullopt;
    const QRectF& r = *window.strip;
    if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
    if (point.x() < r.left() || point.x() > r.right()) return std::nullopt;
    // The band starts at the window's top edge, not the strip's, so the space above the chips also
    // accepts a drop.
    if (point.y() < window.window.top() || point.y() > r.bottom() + kDropBelowStrip) return std::nullopt;
    return Target{window.model, beforeTab(*window.model, window.chips, point.x())};
  }
  return std::nullopt;
}

Outcome outcome(const TabsModel& source, const QUuid& tab, const std::optional<Target>& target) {
  if (!target) return Outcome::tearOff;
  // An empty `before` never equals the tab, so a drop at the end counts as a reorder.
  if (target->model == &source) return target->before == tab ? Outcome::nothing : Outcome::reorder;
  return Outcome::moveToOtherWindow;
}

bool tearOffAllowed(const TabsModel& source, const QUuid& tab) {
  const auto n = source.tabs().size();
  // A split leaves as two tabs, so something remains only from three tabs up.
  return source.split(tab) ? n > 2 : n > 1;
}

QRectF tearOffFrame(const QPointF& end, double grabX, double grabFromTop, double firstChipX, const QSizeF& size) {
  // With the pointer at x 500, a grab 20 into the chip and a first chip at 78, the window starts
  // at 402 and its chip at 480, again 20 left of the pointer.
  return QRectF(end.x() - grabX - firstChipX, end.y() - grabFromTop, size.width(), size.height());
}

Outcome drop(TabsModel& source, const QUuid& tab, const std::optional<Target>& target, const QRectF& tearOffAt,
             const std::function<void(TabsModel::Moving, QRectF)>& openWindow) {
  // The tab may have been closed during the drag.
  const bool present = std::any_of(source.tabs().begin(), source.tabs().end(), [&](const Tab& t) { return t.id == tab; });
  if (!present) return Outcome::nothing;
  const Outcome what = outcome(source, tab, target);
  switch (what) {
    case Outcome::nothing:
      return what;
    case Outcome::reorder:
      source.moveTab(tab, target->before);
      return what;
    case Outcome::moveToOtherWindow: {
      // Detaching comes before inserting, so a refusal leaves the target window untouched.
      auto moving = source.detachForMove(tab, true);
      if (!moving) {
        source.beep();
        return Outcome::nothing;
      }
      target->model->insert(*moving, target->before);
      return what;
    }
    case Outcome::tearOff: {
      if (!tearOffAllowed(source, tab)) return Outcome::nothing;
      // This is asked before detaching, so a refused tab stays where it is.
      if (!source.canMoveOut(tab)) {
        source.beep();
        return Outcome::nothing;
      }
      auto moving = source.detachForMove(tab, true);
      if (!moving) {
        source.beep();
        return Outcome::nothing;
      }
      if (openWindow) openWindow(std::move(*moving), tearOffAt);
      return what;
    }
  }
  return Outcome::nothing;
}

}  // namespace orvek::TabDrag
