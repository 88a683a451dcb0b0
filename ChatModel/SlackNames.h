#pragma once

// The user and channel names a transcript's Slack events carry, by Slack id; what the labels of the events
// (ChatModel/SlackEvent.h) and the mrkdwn renderer (ChatModel/SlackMrkdwn.h) look names up in. Defined with the events
// it is learned from (SlackEvent.cpp).

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct SlackEvent;

struct SlackNames {
  std::map<std::string, std::string> users;
  std::map<std::string, std::string> channels;
  std::optional<std::string> botID;

  SlackNames() = default;
  // The names learned from a transcript's events, in message order.
  explicit SlackNames(const std::vector<SlackEvent>& events);

  // A hash of all three fields, equal for equal tables within one run.
  std::size_t hashValue() const;

  friend bool operator==(const SlackNames&, const SlackNames&) = default;
};

}  // namespace orvek

template <>
struct std::hash<orvek::SlackNames> {
  std::size_t operator()(const orvek::SlackNames& n) const { return n.hashValue(); }
};
