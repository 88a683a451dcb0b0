#pragma once

// One frame of a VM's event stream as the client read it: the decoded frame, and whether some line of its event was
// not UTF-8 and had its ill-formed sequences replaced by U+FFFD before decoding.

#include "DrevanWire/StreamResponse.h"

namespace DrevanKit {

struct StreamFrame : DrevanWire::StreamResponse {
  bool repaired = false;
};

}  // namespace DrevanKit
