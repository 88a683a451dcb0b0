#pragma once

// Rows for the transcript list's tests: groups of a kind with a text, in the shape the derivation makes them.

#include <string>
#include <vector>

#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/TranscriptRowLayout.h"

namespace orvek::listfixtures {

inline MessageSnapshot textMessage(const std::string& id, const std::string& text, std::int64_t sequence = 1) {
  MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.vmName = "vm";
  f.sequenceID = sequence;
  f.type = "agent";
  f.displayText = text;
  return MessageSnapshot(std::move(f));
}

inline ChannelMessageGroup textGroup(const std::string& id, ChannelMessageGroupKind kind, const std::string& text) {
  ChannelMessageGroup g;
  g.id = id;
  g.kind = kind;
  g.messages.push_back(textMessage(id + "-m", text));
  g.fingerprints.emplace_back(g.messages.back());
  g.accessibilityLabel = text;
  return g;
}

inline ChannelMessageRow groupRow(const std::string& id, const std::string& text = "hello",
                                  ChannelMessageGroupKind kind = ChannelMessageGroupKind::Case::agentText) {
  return ChannelMessageRow{id, textGroup(id, kind, text)};
}

// `count` agent rows "r0".."r<count-1>" whose texts grow with their index modulo 7, so heights differ.
inline std::vector<ChannelMessageRow> manyRows(int count, int from = 0) {
  std::vector<ChannelMessageRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = from; i < from + count; ++i) {
    std::string text = "Message " + std::to_string(i) + ".";
    for (int k = 0; k < i % 7; ++k) text += " Some more words to make this paragraph wrap onto another line.";
    rows.push_back(groupRow("r" + std::to_string(i), text));
  }
  return rows;
}

}  // namespace orvek::listfixtures
