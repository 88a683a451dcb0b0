#include "Transcript/TranscriptRowExpansion.h"

#include <unordered_set>

#include "Platform/MainQueue.h"

namespace orvek::TranscriptRowExpansion {

namespace {
std::unordered_set<std::string>& expandedRows() {
  static std::unordered_set<std::string> rows;
  return rows;
}
}  // namespace

bool isExpanded(const std::string& rowID) {
  platform::assertMainThread();
  return expandedRows().count(rowID) > 0; }

void setExpanded(const std::string& rowID, bool expanded) {
  platform::assertMainThread();
  if (expanded) {
    expandedRows().insert(rowID);
  } else {
    expandedRows().erase(rowID);
  }
}

}  // namespace orvek::TranscriptRowExpansion
