/*
 * Turns message groups into list rows, redoing only the tail that may have changed. The restart
 * group h first moves back for changed tool results, a new calendar or a changed working state,
 * then to the start of a work block the change can reach. The placed entry of that group holds the
 * row count, minute and day from before its unit, so rows and running state are cut back there and
 * the loop resumes from it. Callers must pass the same rows vector each time, since placed
 * describes its contents.
 */
#include "Transcript/TranscriptRowLayout.h"

#include <algorithm>
#include <utility>

#include "Platform/Numeric.h"

namespace orvek {

namespace {

using Case = ChannelMessageGroupKind::Case;

std::int64_t minuteOf(platform::Instant date) {
  return platform::saturatingInt64(date.unixSeconds() / 60.0);
}

bool hasOwnTimeRows(const ChannelMessageGroupKind& kind) {
  switch (kind.value) {
    case Case::user:
    case Case::conversationMessage:
    case Case::notice:
    case Case::agentText:
    case Case::agentThinking:
    case Case::tools:
    case Case::error:
    case Case::distilledHandoff:
    case Case::compactionSummary:
    case Case::messageUser:
    case Case::slackEvent:
    case Case::mcpApp:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<platform::Instant> ChannelMessageRow::date() const {
  if (const auto* d = std::get_if<DaySeparator>(&payload)) return d->date;
  if (const auto* t = std::get_if<Timestamp>(&payload)) return t->date;
  return std::nullopt;
}

void TranscriptRowLayout::appendTimeRows(platform::Instant date, const std::string& groupID,
                                         const TranscriptCalendar& calendar, std::vector<ChannelMessageRow>& rows) {
  const std::int64_t m = minuteOf(date);
  const DayComponents comps = calendar.dayComponents(date);
  if (minute && *minute == m && day == comps) return;
  if (day != comps) {
    // The group ID keeps separators apart when the same calendar day comes up more than once.
    std::string id = "day-" + std::to_string(comps.year.value_or(0)) + "-" + std::to_string(comps.month.value_or(0)) +
                     "-" + std::to_string(comps.day.value_or(0)) + "-" + groupID;
    rows.push_back(ChannelMessageRow{std::move(id), ChannelMessageRow::DaySeparator{date}});
  }
  rows.push_back(ChannelMessageRow{"ts-" + groupID, ChannelMessageRow::Timestamp{date}});
  minute = m;
  day = comps;
}

void TranscriptRowLayout::logToolUses(const ChannelMessageGroup& group, std::size_t index, bool inWorkBlock) {
  // A work block's end time reads the results of every tool use in its groups, also of the agent message behind a
  // reasoning group; a group shown by itself depends on results only as a tools group.
  if (group.kind != Case::tools && !inWorkBlock) return;
  for (const auto& m : group.messages) {
    if (m.isToolUse()) groupsOfToolUse.append(true, m.messageID(), static_cast<std::int64_t>(index));
  }
}

bool TranscriptRowLayout::layout(std::vector<ChannelMessageRow>& rows, const std::vector<ChannelMessageGroup>& groups,
                                 std::size_t from, const ToolResults& toolResults,
                                 const std::unordered_set<std::string>& changedToolUses, bool isWorking,
                                 const TranscriptCalendar& calendar) {
  keptRows = rows.size();
  std::size_t h = std::min(from, placed.size());
  for (const auto& id : changedToolUses) {
    // A changed result can alter an earlier block's end time or whether its group folds at all, so
    // the restart moves back to the first group using it.
    if (auto first = groupsOfToolUse.first(id)) h = std::min(h, static_cast<std::size_t>(first->position));
  }
  if (!laidOutCalendar || !(*laidOutCalendar == calendar)) {
    laidOutCalendar = calendar;
    h = 0;
  }
  // The working state decides only whether a run at the very end is open, so at most the last step
  // needs another look.
  if (isWorking != laidOutWorking && !placed.empty() && placed.back().isStep) h = std::min(h, placed.size() - 1);
  laidOutWorking = isWorking;

  if (h >= placed.size() && placed.size() == groups.size()) return false;

  // A new or changed step can join the work block before it, and a block that now reaches the last group can open.
  if (h >= 1 && h - 1 < placed.size() && placed[h - 1].isStep) {
    // With a text group at 0 and steps at 1 and 2 already placed, a step appended at 3 gives h =
    // 3, and placed[2].unit moves it to 1, so the block is rebuilt with three steps.
    const bool joins = h >= placed.size() || placed[h].isStep || h >= groups.size() ||
                       WorkBlock::isFoldable(groups[h], toolResults);
    if (joins) h = placed[h - 1].unit;
  }

  if (h < placed.size()) {
    const Placed& cut = placed[h];
    // rowsBefore was taken before the unit's time rows were added, so its day separator and
    // timestamp go too and are decided afresh from the restored minute and day.
    keptRows = std::min(cut.rowsBefore, rows.size());
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keptRows), rows.end());
    minute = cut.minute;
    day = cut.day;
    groupsOfToolUse.truncate(static_cast<std::int64_t>(h));
    placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(h), placed.end());
  }

  const std::size_t n = groups.size();
  while (h < n) {
    const std::size_t rowsBefore = rows.size();
    const std::optional<std::int64_t> minuteBefore = minute;
    const std::optional<DayComponents> dayBefore = day;
    const bool foldable = WorkBlock::isFoldable(groups[h], toolResults);
    if (foldable) {
      std::size_t x = h + 1;
      bool hasTools = groups[h].kind == Case::tools;
      while (x < n && WorkBlock::isFoldable(groups[x], toolResults)) {
        hasTools = hasTools || groups[x].kind == Case::tools;
        ++x;
      }
      const bool open = x == n && isWorking;
      // A lone reasoning group gets a plain row unless it is the last group while the agent works;
      // a single tools group or two reasoning groups are enough for a block.
      if (hasTools || x - h >= 2 || open) {
        WorkBlock block(std::vector<ChannelMessageGroup>(groups.begin() + static_cast<std::ptrdiff_t>(h),
                                                         groups.begin() + static_cast<std::ptrdiff_t>(x)),
                        open, toolResults);
        appendTimeRows(groups[h].timestamp, groups[h].id, calendar, rows);
        std::string id = block.id;
        rows.push_back(ChannelMessageRow{std::move(id), std::move(block)});
        for (std::size_t i = h; i < x; ++i) {
          logToolUses(groups[i], i, true);
          // Each group of the block stores the block's first index and the state before it, so a
          // restart at a later step can find the whole unit.
          placed.push_back(Placed{h, true, rowsBefore, minuteBefore, dayBefore});
        }
        h = x;
        continue;
      }
    }
    const ChannelMessageGroup& group = groups[h];
    logToolUses(group, h, false);
    // A lone reasoning group is still marked as a step, so that a step arriving after it can draw
    // it into a block.
    placed.push_back(Placed{h, foldable, rowsBefore, minuteBefore, dayBefore});
    if (hasOwnTimeRows(group.kind)) appendTimeRows(group.timestamp, group.id, calendar, rows);
    rows.push_back(ChannelMessageRow{"g-" + group.id, group});
    ++h;
  }
  return true;
}

}  // namespace orvek
