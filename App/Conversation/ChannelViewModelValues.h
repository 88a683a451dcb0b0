#pragma once

// Small values the conversation model shares with the screens around it: the own-send scroll request of the
// transcript list, the first-send presentation of the composer, the subagent entries of the composer bar and the
// context sparkline of the VM detail screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "Platform/Instant.h"

namespace orvek {

// Asks the transcript list to scroll to the message the user just sent.
struct OwnSendScrollRequest {
  std::int64_t tick = 0;
  std::optional<std::string> conversationID;
  std::string text;
  std::int64_t afterSequenceID = 0;
  std::optional<std::string> rowID;

  friend bool operator==(const OwnSendScrollRequest&, const OwnSendScrollRequest&) = default;
};

// The first message of a new conversation while it is being sent.
struct FirstSendPresentation {
  QUuid sessionID;                   // the composer session that sent
  OwnSendScrollRequest correlation;  // conversation id filled once the server answered
  bool isAccepted = false;

  friend bool operator==(const FirstSendPresentation&, const FirstSendPresentation&) = default;
};

// A subagent conversation of a conversation, as the composer bar lists it; the roster always fills `slug`.
struct SubagentEntry {
  std::string conversationID;
  std::optional<std::string> slug;
  bool working = false;
  std::optional<platform::Instant> updatedAt;

  friend bool operator==(const SubagentEntry&, const SubagentEntry&) = default;
};

// A stored child conversation, the other source of the subagent list.
struct SubagentRosterRow {
  std::string conversationID;
  std::optional<std::string> slug;
  bool working = false;
  std::optional<platform::Instant> updatedAt;

  friend bool operator==(const SubagentRosterRow&, const SubagentRosterRow&) = default;
};

// The context-usage sparkline: each value is a share of the peak (0...1).
struct ContextSparkline {
  std::vector<double> values;
  std::uint64_t peak = 0;

  friend bool operator==(const ContextSparkline&, const ContextSparkline&) = default;
};

// The subagent roster from the subagents the transcript mentions (newest mention first, each id once) and the stored
// child conversations: one entry per stored row (its working flag and date, the mentioned slug before its own,
// "subagent" when both are blank), then the mentioned ones not stored yet (idle, undated). Working entries come
// first, then newer updates, dated before undated, then the more recent mention, then the id.
std::vector<SubagentEntry> mergeSubagentEntries(const std::vector<SubagentRosterRow>& mentioned,
                                                const std::vector<SubagentRosterRow>& stored);

}  // namespace orvek
