#pragma once

// The text of each reply the agent streams, as it has arrived: every text piece of a conversation's event stream is
// added here before its change is published, so a screen that opens, or comes back, in the middle of a reply reads
// the whole of it so far rather than only the pieces that reach it from then on.
//
//   replies.append("vm1", "c-1", "Deb");  replies.append("vm1", "c-1", "ounce");   // one reply: "Debounce"
//   auto read = replies.readSince("vm1", "c-1", shownID, shownText.size());       // the rest, or the whole of a new one
//   replies.finish("vm1", "c-1");            // its message came or the turn ended; the next piece starts a new reply
//
// Thread-safe. A finished reply stays readable (a screen that showed its beginning can complete it) until the
// conversation's next reply starts, or until the oldest of more than kFinishedKept finished replies goes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace DrevanKit {

class StreamedReplies {
 public:
  static constexpr std::size_t kFinishedKept = 32;

  struct Read {
    std::uint64_t id = 0;   // the reply's number, never 0 and never reused
    std::size_t from = 0;   // where `text` starts in the reply: the known length for the known reply, else 0
    std::string text;
    bool finished = false;
  };

  // Adds a piece to the conversation's reply, starting a new reply when none is open.
  void append(const std::string& vmName, const std::string& conversationID, std::string_view piece);
  // Ends the conversation's open reply, if any.
  void finish(const std::string& vmName, const std::string& conversationID);
  // The conversation's latest reply: from `knownLength` on when it is `knownID` and at least that long, else whole.
  // Nothing when no reply of the conversation is kept.
  std::optional<Read> readSince(const std::string& vmName, const std::string& conversationID, std::uint64_t knownID,
                                std::size_t knownLength) const;
  // Forgets every reply (the cache was wiped).
  void clear();

 private:
  using Key = std::pair<std::string, std::string>;
  struct Reply {
    std::uint64_t id = 0;
    std::string text;
    bool finished = false;
  };
  mutable std::mutex lock_;
  std::map<Key, Reply> replies_;
  std::deque<std::pair<Key, std::uint64_t>> finishedOrder_;
  std::uint64_t nextID_ = 1;
};

}  // namespace DrevanKit
