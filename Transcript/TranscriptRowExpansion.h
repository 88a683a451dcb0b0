#pragma once

// The expanded state of transcript rows, kept outside the views that the virtual list creates and throws away, so a
// row made again opens as the user left it. One app keeps one (AppServices::conversations.rowExpansion) for the life
// of the app; a transcript given none keeps one of its own. Main thread only.
//
//   auto expansion = std::make_shared<TranscriptRowExpansion>();
//   expansion->setExpanded("tools:" + groupID, true);
//   expansion->isExpanded("tools:" + groupID);   // true

#include <string>
#include <unordered_set>

namespace orvek {

class TranscriptRowExpansion {
 public:
  bool isExpanded(const std::string& rowID) const;
  void setExpanded(const std::string& rowID, bool expanded);

 private:
  std::unordered_set<std::string> rows_;
};

}  // namespace orvek
