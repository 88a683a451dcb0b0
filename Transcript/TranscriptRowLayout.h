#pragma once

// The flat list of rows the transcript list shows: a day separator when the calendar day changes, a timestamp when
// the minute changes, one row per group, and work blocks for runs of reasoning and tool groups. Laid out
// incrementally from the first group that may have changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Platform/PositionLog.h"
#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/TranscriptCalendar.h"
#include "Transcript/WorkBlock.h"

namespace orvek {

struct ChannelMessageRow {
  enum class Kind { daySeparator, timestamp, group, workBlock };
  struct DaySeparator {
    platform::Instant date;
  };
  struct Timestamp {
    platform::Instant date;
  };

  std::string id;
  std::variant<DaySeparator, Timestamp, ChannelMessageGroup, WorkBlock> payload;

  Kind kind() const noexcept { return static_cast<Kind>(payload.index()); }
  // The date of a day-separator or timestamp row.
  std::optional<platform::Instant> date() const;
  const ChannelMessageGroup* group() const noexcept { return std::get_if<ChannelMessageGroup>(&payload); }
  const WorkBlock* workBlock() const noexcept { return std::get_if<WorkBlock>(&payload); }
};

class TranscriptRowLayout {
 public:
  using ToolResults = std::unordered_map<std::string, MessageSnapshot>;

  struct Placed {
    std::size_t unit = 0;  // index of the first group of the row unit
    bool isStep = false;
    std::size_t rowsBefore = 0;
    std::optional<std::int64_t> minute;
    std::optional<DayComponents> day;
    friend bool operator==(const Placed&, const Placed&) = default;
  };

  std::vector<Placed> placed;
  std::optional<std::int64_t> minute;
  std::optional<DayComponents> day;
  bool laidOutWorking = false;
  std::optional<TranscriptCalendar> laidOutCalendar;
  // tool-use message id -> index of its group: the tool uses of tools groups and of every group in a work block
  platform::KeyedPositionLog<std::string, bool> groupsOfToolUse;
  // How many leading rows the last layout left as they were (all of them when nothing needed doing).
  std::size_t keptRows = 0;

  // Lays the rows out again from the first group that may differ; false when nothing needed doing.
  bool layout(std::vector<ChannelMessageRow>& rows, const std::vector<ChannelMessageGroup>& groups, std::size_t from,
              const ToolResults& toolResults, const std::unordered_set<std::string>& changedToolUses, bool isWorking,
              const TranscriptCalendar& calendar);

  // The time rows of one unit: a day separator when the day changed, a timestamp when the minute or day changed.
  void appendTimeRows(platform::Instant date, const std::string& groupID, const TranscriptCalendar& calendar,
                      std::vector<ChannelMessageRow>& rows);

 private:
  void logToolUses(const ChannelMessageGroup& group, std::size_t index, bool inWorkBlock);
};

}  // namespace orvek
