#pragma once

// A short record of how the rows of one derived transcript changed. Each change keeps some leading rows exactly
// as they were: the rows themselves and everything their look depends on (the tool-result fingerprints of their
// messages and the transcript facts they read). A reader that remembers the identity and revision it last read
// learns how many leading rows it may keep without comparing them.
//
//   changes.record(rows.size());                       // one row appended at the end
//   changes.keptSince(identity, revision);             // what a reader of `revision` may keep
//
// A copy or a move starts a record of its own (on both sides of a move), so that a reader never takes one
// transcript's record for another's.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

namespace orvek {

class TranscriptRowChanges {
 public:
  // Nothing changed: every row can be kept.
  static constexpr std::size_t allRows = std::numeric_limits<std::size_t>::max();
  // How many changes are remembered; a reader further behind keeps nothing.
  static constexpr std::size_t depth = 64;

  TranscriptRowChanges();
  TranscriptRowChanges(const TranscriptRowChanges&);
  TranscriptRowChanges(TranscriptRowChanges&& other) noexcept;
  TranscriptRowChanges& operator=(const TranscriptRowChanges&);
  TranscriptRowChanges& operator=(TranscriptRowChanges&& other) noexcept;
  ~TranscriptRowChanges() = default;

  std::uint64_t identity() const noexcept { return identity_; }
  std::uint64_t revision() const noexcept { return revision_; }

  // Records one change that left the first `keptRows` rows as they were.
  void record(std::size_t keptRows);
  // Forgets everything: readers of earlier revisions keep nothing.
  void restart() noexcept;
  // The number of leading rows unchanged since the reader read `revision` of the record `identity`: allRows when
  // nothing changed, 0 for another record, a revision not yet reached or one older than the record remembers.
  std::size_t keptSince(std::uint64_t identity, std::uint64_t revision) const noexcept;

 private:
  std::uint64_t identity_;
  std::uint64_t revision_ = 0;
  std::deque<std::size_t> kept_;  // the newest last: kept_.back() belongs to revision_
};

}  // namespace orvek
