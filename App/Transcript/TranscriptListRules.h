#pragma once

// The decisions of the virtual transcript list, on plain numbers so they run without widgets: how tall each row is
// before and after it was measured, how far a page or a top/bottom command moves and whether it animates, what a
// change of the visible area means (the reader's scroll, the list's own, or a jump nobody asked for), where a knob
// position lands, and which rows to measure off screen next.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/TranscriptRowModel.h"
#include "AppCore/TranscriptKeyMap.h"

namespace orvek::TranscriptListRules {

// ---- Heights ----

inline constexpr double kCellPadding = 40;        // a row's content is inset 20 on each side
inline constexpr double kCommittedSlack = 2;      // reported height minus the committed cache's height
inline constexpr double kWidthTolerance = 8;      // a measured height stays valid within this width difference
inline constexpr double kHeightSlack = 0.5;       // height changes at most this much are ignored
inline constexpr double kUnknownWidth = 600;      // the width used while the table is 100 wide or less
inline constexpr double kBottomSlack = 8;         // "at bottom" within this much of the end

// The width heights are resolved at: the table's, or 600 while it is 100 or less.
double resolutionWidth(double tableWidth);

struct RowClass {
  bool isVolatile = false;       // never taken from or stored in the committed cache
  bool scalesWithWidth = false;  // a measured height may be rescaled by line count to another width
};
// The class of a row (none: an id the list does not know).
RowClass rowClass(const ChannelMessageRow* row);

// The estimate of an item before it was measured, at table width `width` (already the resolution width).
double estimatedHeight(const TranscriptItem& item, const ChannelMessageRow* row, double width);

// The best known height of one item: the committed size (+2) when there is one, else a stored measurement of its
// version (taken as is within 8 of the width, rescaled by line count for rows that scale, else as is), else the
// estimate.
double resolveHeight(std::optional<double> committedHeight, const TranscriptHeights::Entry* entry, std::int64_t version,
                     double width, bool scalesWithWidth, double estimate);

// ---- Commands ----

// Whether a top or bottom command moves with an animation (else it jumps).
bool animatesTopOrBottom(double distance, double viewport);

// Where a page command heads: the running animation's goal (or the top) plus one page, clamped to 0...bottom.
double pageTarget(TranscriptScrollCommand command, double base, double viewport, double bottomOffset);

// What a page command does with its target.
struct PageMove {
  enum class Kind { bottom, header, anchorAtTarget };
  Kind kind;
  friend bool operator==(const PageMove&, const PageMove&) = default;
};
PageMove pageMove(double target, double bottomOffset);

// ---- Bounds changes ----

struct BoundsInput {
  double top = 0, viewport = 0, document = 0;
  double prevTop = 0, prevViewport = 0, prevDocument = 0;
  bool openWaiting = false;
  bool programmatic = false;
  std::optional<std::string> scrollCause;
  bool userDriven = false;  // live scroll, a user-input handler running, or within 0.5 s of the last user input
  bool isLiveScrolling = false;
  bool tailing = false;
  bool hasSettledAnchor = false;
};

struct BoundsDecision {
  bool atBottom = false;
  // The cause a jump would be recorded under (none when no jump check ran).
  std::optional<std::string> cause;
  bool jump = false;
  bool restored = false;
  // User scroll: stop the animator, forget the requested anchor, settle, save the place.
  bool userScroll = false;
  std::optional<bool> setTailing;
  bool queueFollow = false;
  bool queueUndo = false;
  bool updateSettledAnchor = false;
};
BoundsDecision classifyBounds(const BoundsInput& in);

// The jump check alone.
bool isJump(const std::string& cause, bool stayedAtBottom, double top, double prevTop, double viewport);

// ---- Knob ----

struct KnobLanding {
  bool toBottom = false;
  long row = 0;
  double fraction = 0;
  friend bool operator==(const KnobLanding&, const KnobLanding&) = default;
};
// Where a knob value lands on row tops frozen when the drag began (tops of every row and, last, the bottom of the
// last); none when there is nothing to land on.
std::optional<KnobLanding> knobLanding(const std::vector<double>& tops, long itemCount, double viewport, double value);
// The knob value for a pointer position: the knob top's fraction of the travel, clamped (not a number counts as 0).
double knobValue(double knobTop, double slotTop, double travel);

// ---- Premeasurement ----

// Indices to measure next, nearest the middle of the visible rows [first, end) first, within 120 rows either way;
// `eligible` filters them.
std::vector<long> premeasureCandidates(long first, long end, long count, long limit,
                                       const std::function<bool(long)>& eligible);
std::string premeasureKey(const std::string& id, std::int64_t version, double width);

}  // namespace orvek::TranscriptListRules
