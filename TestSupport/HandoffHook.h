// A hook on every identity element's "handoff" signal for as long as it lives, by which a test holds up the streaming
// thread of a named identity in a pipeline it does not build itself.
//
//   testsupport::HandoffHook hold(holdTheSpeaker);   // gboolean holdTheSpeaker(GSignalInvocationHint*, guint, ...)
//   ASSERT_TRUE(hold.installed());
#pragma once

#include <gst/gst.h>

namespace testsupport {

class HandoffHook {
 public:
  explicit HandoffHook(GSignalEmissionHook hook) {
    gst_init(nullptr, nullptr);
    GstElement* identity = gst_element_factory_make("identity", nullptr);
    if (!identity) return;
    signal_ = g_signal_lookup("handoff", G_OBJECT_TYPE(identity));
    gst_object_unref(gst_object_ref_sink(identity));
    hook_ = g_signal_add_emission_hook(signal_, 0, hook, nullptr, nullptr);
  }
  ~HandoffHook() {
    if (hook_) g_signal_remove_emission_hook(signal_, hook_);
  }
  HandoffHook(const HandoffHook&) = delete;
  HandoffHook& operator=(const HandoffHook&) = delete;
  bool installed() const { return hook_ != 0; }

 private:
  guint signal_ = 0;
  gulong hook_ = 0;
};

}  // namespace testsupport
