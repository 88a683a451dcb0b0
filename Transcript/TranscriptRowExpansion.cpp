/*
 * Holds only the IDs of expanded rows in a set, so an unknown row reads as collapsed and
 * collapsing it changes nothing.
 */
#include "Transcript/TranscriptRowExpansion.h"

#include "Platform/MainQueue.h"

namespace orvek {

bool TranscriptRowExpansion::isExpanded(const std::string& rowID) const {
  platform::assertMainThread();
  return rows_.contains(rowID);
}

void TranscriptRowExpansion::setExpanded(const std::string& rowID, bool expanded) {
  platform::assertMainThread();
  if (expanded) {
    rows_.insert(rowID);
  } else {
    rows_.erase(rowID);
  }
}

}  // namespace orvek
