#pragma once

// One frame of a VM's event stream as the client read it: the decoded frame, and whether some line of its event was
// not UTF-8 and had its ill-formed sequences replaced by U+FFFD before decoding.

#include <vector>

#include "DrevanWire/StreamResponse.h"

namespace DrevanKit {

struct StreamFrame : DrevanWire::StreamResponse {
  bool repaired = false;
  // The display columns of its messages, one per message in order, once made (the stream coordinator makes them as
  // a frame is queued, on the queueing thread, so that the writer does not decode each message's model text again).
  std::vector<DrevanWire::DrevanMessage::Derived> derived;
};

}  // namespace DrevanKit
