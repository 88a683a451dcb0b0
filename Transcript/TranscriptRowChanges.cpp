/*
 * Logs how many leading rows survived each change and answers a reader that lags behind with the
 * smallest count among the changes it missed. An identity drawn from one process-wide counter ties
 * revision numbers to their record. Construction, assignment from another record and restart all
 * draw a new identity, so revisions remembered under the old one match nothing.
 */
#include "Transcript/TranscriptRowChanges.h"

#include <algorithm>
#include <atomic>

namespace orvek {

namespace {

std::uint64_t nextRowChangesIdentity() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

TranscriptRowChanges::TranscriptRowChanges() : identity_(nextRowChangesIdentity()) {}

TranscriptRowChanges::TranscriptRowChanges(const TranscriptRowChanges&) : identity_(nextRowChangesIdentity()) {}

TranscriptRowChanges::TranscriptRowChanges(TranscriptRowChanges&& other) noexcept
    : identity_(nextRowChangesIdentity()) {
  other.restart();
}

TranscriptRowChanges& TranscriptRowChanges::operator=(const TranscriptRowChanges& other) {
  if (this != &other) restart();
  return *this;
}

TranscriptRowChanges& TranscriptRowChanges::operator=(TranscriptRowChanges&& other) noexcept {
  if (this != &other) {
    restart();
    other.restart();
  }
  return *this;
}

void TranscriptRowChanges::restart() noexcept {
  identity_ = nextRowChangesIdentity();
  revision_ = 0;
  kept_.clear();
}

void TranscriptRowChanges::record(std::size_t keptRows) {
  ++revision_;
  kept_.push_back(keptRows);
  if (kept_.size() > depth) kept_.pop_front();
}

std::size_t TranscriptRowChanges::keptSince(std::uint64_t identity, std::uint64_t revision) const noexcept {
  if (identity != identity_ || revision > revision_) return 0;
  const std::uint64_t behind = revision_ - revision;
  if (behind == 0) return allRows;
  if (behind > kept_.size()) return 0;
  // A row must survive each missed change: with counts 5, 3 and 8 for revisions 1 to 3, a reader
  // at revision 1 gets min(3, 8) = 3.
  return *std::min_element(kept_.end() - static_cast<std::ptrdiff_t>(behind), kept_.end());
}

}  // namespace orvek
