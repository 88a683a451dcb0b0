#pragma once

// The home feed's conversation tags sheet: shown while the feed model's `convEditingTags` is set.
//
//   presentConversationTagsSheet(model, homeFeedView);
//
// The sheet is opened for the conversation with its title (or "Untitled"), its tags in canonical form without
// repeats, the tag lists of every conversation row of the feed as suggestions, and HomeFeedModel::saveConversationTags
// as its save function. Closing the sheet by any means clears the request; clearing the request closes the sheet.

#include <vector>

class QDialog;
class QWidget;

namespace orvek {

class HomeFeedModel;
struct TaggingTarget;

// The sheet for one target, saving through the model ("conversation-tags-sheet", minimum width 460, width 480).
QDialog* makeConversationTagsSheet(HomeFeedModel& model, const TaggingTarget& target, QWidget* parent);

// Shows the sheet, with `host` as its parent, while the model asks for it. Lives as long as `host`.
void presentConversationTagsSheet(HomeFeedModel& model, QWidget* host);

}  // namespace orvek
