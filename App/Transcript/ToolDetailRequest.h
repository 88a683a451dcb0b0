#pragma once

// A request to open the tool detail sheet: the tool-use messages to show and their results. Every request has a
// fresh id, which is the sheet's identity.

#include <QtCore/QUuid>

#include <string>
#include <unordered_map>
#include <vector>

#include "ChatModel/MessageSnapshot.h"

namespace orvek {

struct ToolDetailRequest {
  QUuid id;
  std::vector<MessageSnapshot> messages;
  // Tool-result messages keyed by the messageID of the tool-use message each answers.
  std::unordered_map<std::string, MessageSnapshot> toolResults;

  friend bool operator==(const ToolDetailRequest& a, const ToolDetailRequest& b) { return a.id == b.id; }
};

}  // namespace orvek
