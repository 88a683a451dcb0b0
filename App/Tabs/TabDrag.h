#pragma once

// Dragging tab chips: the geometry that decides where a dragged tab lands, kept free of widgets so it can be
// checked over made-up window frames. Screen coordinates are Qt's (y grows downward).
//
// - The press zone of a strip is its chip track: 76 points cut at the leading end, 40 at the trailing end.
// - A drop lands on the strip of the frontmost window under the pointer when the pointer is within the strip's
//   width and between the window's top edge and 16 points below the strip; it goes in front of the first chip
//   (or split pair) whose middle lies right of the pointer, else at the end.
// - A drop outside every strip tears the tab off into a new window placed so that its first chip sits under the
//   pointer with the same grab offset.
// The pasteboard form of a dragged tab is its upper-case id under the private type "dev.orvek.mac-tab".

#include "App/Tabs/TabsModel.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QUuid>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace orvek::TabDrag {

inline constexpr const char* kMimeType = "dev.orvek.mac-tab";
inline constexpr double kStartDistance = 4;
inline constexpr double kDropBelowStrip = 16;
inline constexpr double kFirstChipOffset = 78;

// One main window as the drag sees it.
struct WindowFrames {
  TabsModel* model = nullptr;
  QRectF window;                        // the window's frame on screen
  std::optional<QRectF> strip;          // its tab strip on screen, when shown
  std::map<QUuid, QRectF> chips;        // its chips on screen, by tab id
};

struct Target {
  TabsModel* model = nullptr;
  std::optional<QUuid> before;  // none: the end of the strip
  friend bool operator==(const Target&, const Target&) = default;
};

// The strip's chip track, where a press may start a drag.
QRectF pressZone(const QRectF& strip);
// The tab to drop in front of for a pointer at screen x; a split pair counts as one unit.
std::optional<QUuid> beforeTab(const TabsModel& model, const std::map<QUuid, QRectF>& chips, double x);
// The drop target under a screen point; `frontToBack` lists the windows frontmost first.
std::optional<Target> target(const QPointF& point, const std::vector<WindowFrames>& frontToBack);

// What a drop does.
enum class Outcome { nothing, reorder, moveToOtherWindow, tearOff };
Outcome outcome(const TabsModel& source, const QUuid& tab, const std::optional<Target>& target);

// Whether a tear-off may be tried at all: a window keeps its last tab and its last split pair (no beep).
bool tearOffAllowed(const TabsModel& source, const QUuid& tab);

// The frame of the window a torn-off tab opens in.
QRectF tearOffFrame(const QPointF& end, double grabX, double grabFromTop, double firstChipX, const QSizeF& size);

// Applies a drop: reorders, moves into the target window or tears off (through the window opener, at
// `tearOffAt`). Beeps through the source model when the move is refused. Returns what was done.
Outcome drop(TabsModel& source, const QUuid& tab, const std::optional<Target>& target, const QRectF& tearOffAt,
             const std::function<void(TabsModel::Moving, QRectF)>& openWindow);

}  // namespace orvek::TabDrag
