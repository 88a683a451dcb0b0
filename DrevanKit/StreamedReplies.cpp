/*
 * Keeps one text buffer per VM and conversation, all under one mutex. Pieces extend the open reply
 * until it is finished, and the next piece replaces it under a fresh number. Readers pass back the
 * number and length they hold and get only the remainder.
 */
#include "DrevanKit/StreamedReplies.h"

namespace DrevanKit {

void StreamedReplies::append(const std::string& vmName, const std::string& conversationID, std::string_view piece) {
  if (piece.empty()) return;
  std::lock_guard guard(lock_);
  Reply& reply = replies_[Key{vmName, conversationID}];
  if (reply.id == 0 || reply.finished) reply = Reply{nextID_++, std::string(), false};
  reply.text.append(piece);
}

void StreamedReplies::finish(const std::string& vmName, const std::string& conversationID) {
  std::lock_guard guard(lock_);
  Key key{vmName, conversationID};
  auto it = replies_.find(key);
  if (it == replies_.end() || it->second.finished) return;
  it->second.finished = true;
  // The number is queued with the key because a conversation may finish several replies, leaving
  // older entries that must not evict its current one.
  finishedOrder_.emplace_back(std::move(key), it->second.id);
  while (finishedOrder_.size() > kFinishedKept) {
    const auto& [oldest, id] = finishedOrder_.front();
    // Only the reply that finished then goes; a newer reply of the same conversation stays.
    if (auto found = replies_.find(oldest); found != replies_.end() && found->second.id == id) replies_.erase(found);
    finishedOrder_.pop_front();
  }
}

std::optional<StreamedReplies::Read> StreamedReplies::readSince(const std::string& vmName,
                                                                const std::string& conversationID,
                                                                std::uint64_t knownID, std::size_t knownLength) const {
  std::lock_guard guard(lock_);
  auto it = replies_.find(Key{vmName, conversationID});
  if (it == replies_.end()) return std::nullopt;
  const Reply& reply = it->second;
  // With "Debounce" stored, known length 3 yields from 3 and "ounce"; length 8 yields empty text
  // but still reports `finished`.
  const std::size_t from = reply.id == knownID && knownLength <= reply.text.size() ? knownLength : 0;
  return Read{reply.id, from, reply.text.substr(from), reply.finished};
}

void StreamedReplies::clear() {
  std::lock_guard guard(lock_);
  // `nextID_` keeps counting, so a number held from before the wipe cannot match a later reply.
  replies_.clear();
  finishedOrder_.clear();
}

}  // namespace DrevanKit
