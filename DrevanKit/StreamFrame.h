#pragma once

// One frame of a VM's event stream as the client read it: the decoded frame, and whether some line of its event was
// not UTF-8 and had its ill-formed sequences replaced by U+FFFD before decoding.

#include <vector>

#include "DrevanKit/StoreRecords.h"
#include "DrevanWire/StreamResponse.h"

namespace DrevanKit {

struct StreamFrame : DrevanWire::StreamResponse {
  bool repaired = false;
  // The rows of its messages, one per message in order, once made (the stream coordinator makes them as a frame is
  // queued, on the queueing thread, so that the writer neither decodes each message's model text again nor copies
  // the message into its row).
  std::vector<PreparedMessageRow> rows;
};

}  // namespace DrevanKit
