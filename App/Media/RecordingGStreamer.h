#pragma once

// GStreamer helpers of the recording's captures (module-internal).

#include <gst/gst.h>

#include <string>

namespace orvek {

// gst_init, once per process.
void initRecordingGStreamer();
// The first error message waiting on the pipeline's bus, as text; empty when there is none.
std::string pendingRecordingBusError(GstElement* pipeline);

}  // namespace orvek
