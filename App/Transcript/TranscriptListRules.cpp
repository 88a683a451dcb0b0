/*
 * Does the arithmetic behind the transcript list: row heights, scroll targets, the meaning of a
 * change of bounds, the scroll knob and the rows to measure ahead. Nothing is kept between calls:
 * the caller passes in the geometry and carries out the decision it gets back. An estimate serves
 * resolveHeight only when no committed or measured height fits, and classifyBounds leaves it to
 * isJump to tell a sudden move from an ordinary one.
 */
#include "App/Transcript/TranscriptListRules.h"

#include <algorithm>
#include <cmath>

#include "App/Transcript/GroupKindTable.h"

namespace orvek::TranscriptListRules {

// A width of 100 or less is replaced by kUnknownWidth, and so is NaN, which fails the comparison.
double resolutionWidth(double tableWidth) { return tableWidth > 100 ? tableWidth : kUnknownWidth; }

RowClass rowClass(const ChannelMessageRow* row) {
  if (!row) return {};
  if (row->kind() == ChannelMessageRow::Kind::workBlock) return {true, false};
  const ChannelMessageGroup* group = row->group();
  if (!group) return {};
  const GroupRowSizing& sizing = groupKind(group->kind).row;
  // A kind marked withApprovalTokens is volatile only while its group holds such tokens, so the
  // class of a row can change with its content.
  const bool isVolatile = sizing.volatility == GroupRowSizing::Volatility::always ||
                          (sizing.volatility == GroupRowSizing::Volatility::withApprovalTokens &&
                           !group->approvalTokens.empty());
  return {isVolatile, sizing.scalesWithWidth};
}

namespace {

std::size_t summedText(const ChannelMessageGroup& group) {
  std::size_t count = 0;
  for (const auto& message : group.messages) count += message.displayText().size();
  return count;
}

}  // namespace

double estimatedHeight(const TranscriptItem& item, const ChannelMessageRow* row, double width) {
  switch (item.kind) {
    case TranscriptItem::Kind::header:
      return 64;
    case TranscriptItem::Kind::footer:
      return 8;
    case TranscriptItem::Kind::row:
      break;
  }
  if (!row) return 24;
  switch (row->kind()) {
    case ChannelMessageRow::Kind::daySeparator:
      return 36;
    case ChannelMessageRow::Kind::timestamp:
      return 22;
    case ChannelMessageRow::Kind::workBlock:
      return row->workBlock()->isOpen ? 54 : 32;
    case ChannelMessageRow::Kind::group:
      break;
  }
  // Only a group row gets past the switch, so the group is used without a null test.
  const ChannelMessageGroup& group = *row->group();
  const double text = width - kCellPadding;
  const GroupRowSizing& sizing = groupKind(group.kind).row;
  switch (sizing.estimate) {
    case GroupRowSizing::Estimate::fixed:
      return sizing.fixedHeight;
    case GroupRowSizing::Estimate::text:
      return TranscriptItem::estimatedHeight(summedText(group), text);
    case GroupRowSizing::Estimate::bubbleText:
      // The text width stops at 520, so a wider table no longer lowers the estimate.
      return TranscriptItem::estimatedHeight(summedText(group), std::min(text, 520.0));
    case GroupRowSizing::Estimate::slackBubbleText:
      return TranscriptItem::estimatedHeight(group.slackEvent ? group.slackEvent->text.size() : 0,
                                             std::min(text, 520.0));
  }
  return sizing.fixedHeight;
}

double resolveHeight(std::optional<double> committedHeight, const TranscriptHeights::Entry* entry, std::int64_t version,
                     double width, bool scalesWithWidth, double estimate) {
  // A committed height wins over a measured one, whatever the entry's version or width.
  if (committedHeight) return *committedHeight + kCommittedSlack;
  if (entry && entry->version == version) {
    // An entry with width 0 is accepted at any width.
    if (std::abs(entry->width - width) < kWidthTolerance || entry->width == 0) return std::max(entry->height, 1.0);
    if (scalesWithWidth) {
      const double oldText = entry->width - kCellPadding;
      const double newText = width - kCellPadding;
      if (oldText > 1 && newText > 1 && std::abs(oldText - newText) > 1 && entry->height - 24 > 0) {
        // Takes the height as 24 fixed plus 20 per line and rewraps the lines. A height of 104 at
        // a text width of 600 has 80 of text; at 400 that becomes 120, or 6 lines, and the result
        // is 144.
        const double lines = std::max(std::ceil((entry->height - 24) * oldText / newText / 20), 1.0);
        return lines * 20 + 24;
      }
      return entry->height;
    }
    return std::max(entry->height, 1.0);
  }
  return estimate;
}

bool animatesTopOrBottom(double distance, double viewport) {
  // Both rules give 600 at a viewport of 200, so the limit has no step there.
  if (viewport <= 200) return distance <= 600;
  return distance <= 3 * viewport;
}

double pageTarget(TranscriptScrollCommand command, double base, double viewport, double bottomOffset) {
  // A page keeps 40 points of the old view in sight: a viewport of 600 moves by 560. A very low
  // viewport still moves by 40.
  double step = std::max(viewport - 40, 40.0);
  if (command == TranscriptScrollCommand::pageUp) step = -step;
  // std::clamp needs its upper bound not below the lower one, so a negative bottom offset is
  // raised to 0.
  return std::clamp(base + step, 0.0, std::max(bottomOffset, 0.0));
}

PageMove pageMove(double target, double bottomOffset) {
  // The bottom is tested first: when everything fits and the offset is 0, a target of 0 means the
  // bottom, not the header.
  if (target >= bottomOffset - 0.5) return {PageMove::Kind::bottom};
  if (target <= 0.5) return {PageMove::Kind::header};
  return {PageMove::Kind::anchorAtTarget};
}

bool isJump(const std::string& cause, bool stayedAtBottom, double top, double prevTop, double viewport) {
  if (cause == "explicit" || cause == "open" || stayedAtBottom || viewport <= 1) return false;
  // With a viewport of 600, going from 400 to 0 is a jump because it lands at the top from over
  // half a viewport away; going from 700 to 300 is not.
  return (top < 1 && prevTop > 0.5 * viewport) || std::abs(top - prevTop) > viewport;
}

BoundsDecision classifyBounds(const BoundsInput& in) {
  BoundsDecision out;
  out.atBottom = in.top + in.viewport >= in.document - kBottomSlack;
  if (in.openWaiting) return out;
  // A list that was at the bottom and still is may move far as its content grows, and that must
  // not count as a jump.
  const bool stayedAtBottom = out.atBottom && in.prevViewport + in.prevTop >= in.prevDocument - kBottomSlack;
  if (in.programmatic) {
    const std::string cause = in.scrollCause.value_or("programmatic");
    if (cause != "explicit") {
      out.cause = cause;
      out.jump = isJump(cause, stayedAtBottom, in.top, in.prevTop, in.viewport);
    }
    out.updateSettledAnchor = true;
    return out;
  }
  if (in.userDriven) {
    out.userScroll = true;
    // Moving up by more than half a point ends tailing at once, even within the bottom slack. It
    // returns only at the bottom with the live scroll over; otherwise setTailing is left as it
    // was.
    if (in.top < in.prevTop - 0.5) {
      out.setTailing = false;
    } else if (out.atBottom && !in.isLiveScrolling) {
      out.setTailing = true;
    }
    out.updateSettledAnchor = true;
    return out;
  }
  std::string cause;
  // The viewport is compared first, so a resize that also changes the document's height is
  // reported as a resize.
  if (std::abs(in.viewport - in.prevViewport) > 0.5) {
    cause = "viewportResize";
  } else if (std::abs(in.document - in.prevDocument) > 0.5) {
    cause = "docFrameChange";
  } else {
    cause = "appkit(scrollToVisible?)";
  }
  out.cause = cause;
  out.restored = !in.tailing && in.viewport > 1 && in.top < 1 && in.prevTop > in.viewport;
  out.jump = isJump(cause, stayedAtBottom, in.top, in.prevTop, in.viewport);
  // The settled anchor is left alone while a follow or an undo is queued, so the undo still has
  // the earlier position to return to.
  if (in.tailing && !out.atBottom) {
    out.queueFollow = true;
  } else if (out.restored && in.hasSettledAnchor) {
    out.queueUndo = true;
  } else if (!in.tailing) {
    out.updateSettledAnchor = true;
  }
  return out;
}

std::optional<KnobLanding> knobLanding(const std::vector<double>& tops, long itemCount, double viewport, double value) {
  if (tops.size() < 2) return std::nullopt;
  if (value >= 1) return KnobLanding{true, 0, 0};
  // The last element of tops is the end of the last row, so there is one row fewer than elements.
  const long rows = std::min(itemCount, static_cast<long>(tops.size()) - 1);
  if (rows <= 0) return std::nullopt;
  const double target = value * std::max(tops.back() - viewport, 0.0);
  long low = 0;
  long high = rows - 1;
  long found = 0;
  if (tops[0] <= target) {
    while (low < high) {
      // Finds the last row whose top is not past the target. The middle is rounded up, or low =
      // mid would never advance with two rows left. With tops 0, 100, 300, 600, a viewport of 200
      // and a value of 0.5, the target is 200: row 1, fraction 0.5.
      const long mid = (low + high + 1) / 2;
      if (tops[static_cast<std::size_t>(mid)] <= target) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    found = low;
  }
  const double span = tops[static_cast<std::size_t>(found) + 1] - tops[static_cast<std::size_t>(found)];
  double fraction = span > 0 ? std::min((target - tops[static_cast<std::size_t>(found)]) / span, 1.0) : 0;
  if (fraction < 0 || std::isnan(fraction)) fraction = 0;
  return KnobLanding{false, found, fraction};
}

double knobValue(double knobTop, double slotTop, double travel) {
  double fraction = travel > 0 ? (knobTop - slotTop) / travel : 0;
  if (std::isnan(fraction)) fraction = 0;
  return std::clamp(fraction, 0.0, 1.0);
}

std::vector<long> premeasureCandidates(long first, long end, long count, long limit,
                                       const std::function<bool(long)>& eligible) {
  std::vector<long> out;
  if (limit <= 0 || count <= 0) return out;
  const long lower = std::max(first - 120, 0L);
  const long upper = std::min(end + 120, count);
  if (upper <= lower) return out;
  const long start = std::min(upper - 1, std::max(first + (end - first) / 2, lower));
  const auto take = [&](long g) {
    if (g >= lower && g < upper && (!eligible || eligible(g))) out.push_back(g);
  };
  take(start);
  for (long d = 1; static_cast<long>(out.size()) < limit; ++d) {
    // Needed when eligible turns down so many rows that the limit is never reached: the search
    // ends once both sides are used up.
    if (start - d < lower && start + d >= upper) break;
    take(start - d);
    // Tested between the two sides so the limit is not passed by one. For rows 10 to 20 of 100 and
    // a limit of 4, the order is 15, 14, 16, 13.
    if (static_cast<long>(out.size()) >= limit) break;
    take(start + d);
  }
  return out;
}

std::string premeasureKey(const std::string& id, std::int64_t version, double width) {
  // Widths share a key in steps of 8: 400 and 407 both give 50, and 408 gives 51.
  return id + "|" + std::to_string(version) + "|" + std::to_string(static_cast<long>(width * 0.125));
}

}  // namespace orvek::TranscriptListRules
