#pragma once

// The window's Edit VM tags sheet: shown while the feed model holds a VM in `vmEditingTags`, for that VM, with the
// client of the VM's account and its tags in plain ascending order. Closing the sheet clears the request, clearing
// the request closes the sheet, and a save refreshes the account's VM list and reloads the feed.
//
//   presentVMTagsSheet(model, homeFeedView);

class QWidget;

namespace orvek {

class HomeFeedModel;

// Lives as long as `host`; the sheet is made on the main-queue turn after the request changes.
void presentVMTagsSheet(HomeFeedModel& model, QWidget* host);

}  // namespace orvek
