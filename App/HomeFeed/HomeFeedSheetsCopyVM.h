#pragma once

// The copy-VM sheet of the home feed.
//
//   presentCopyVMSheet(model, homeFeedView);   // shows the sheet while model.vmCopying holds a VM
//
// While `vmCopying` holds a VM the sheet for that VM is shown (the service client of the VM's own account, the VM's
// name as the source); a finished copy goes to HomeFeedModel::vmCopyCreated. Closing the sheet by any means clears
// `vmCopying`, and clearing it closes the sheet. A different VM asked for while a sheet is shown replaces it.

class QWidget;

namespace orvek {

class HomeFeedModel;

void presentCopyVMSheet(HomeFeedModel& model, QWidget* host);

}  // namespace orvek
